/*
 * Load reads the common keys first, then the main register's [Server] keys, then one employee per
 * section under "Employee"; FindEmployee looks numbers up in that list.
 */
#include "MainRegisterConfig.h"

#include "ryIni.h"
#include "ryIniTreePosition.h"
#include "ryStringList.h"

namespace {

const char* const kServer = "Server";
const char* const kEmployee = "Employee";

} // namespace

MainRegisterConfig::MainRegisterConfig()
    : PeerServerConfig("MainRegisterConfig::Load()", ryWellKnownPorts::kMainRegister, 60) {}

void MainRegisterConfig::Load(const char* path) {
    ryIni ini(path, nullptr, false);
    // LoadCommon must come first, because LoadServer falls back to bindAddress for
    // DiscoverBindAddress and IpAddr.
    LoadCommon(ini, DirectoryOf(path));
    LoadServer(ini);
    LoadEmployees(ini);
}

void MainRegisterConfig::LoadServer(ryIni& ini) {
    auto text = [&ini](const char* key, const char* fallback) {
        return ReadText(ini, kServer, key, fallback);
    };
    discoverBindAddress = text("DiscoverBindAddress", bindAddress.GetText());
    discoverPort = ReadPort(ini, kServer, "DiscoverPort", ryWellKnownPorts::kDiscovery, 0);

    ipAddr = text("IpAddr", bindAddress.GetText());
    mask = text("Mask", "");
    instId = text("InstId", "");
    ipAdapter = text("IpAdapter", "");
    kasse = text("Kasse", "");

    version = text("Version", "");
    instName = text("InstName", "");
    user = text("User", "");
    passwd = text("Passwd", "");
    server = text("Server", "localhost");
    database = text("Database", "");
    type = text("Type", "");
}

void MainRegisterConfig::LoadEmployees(ryIni& ini) {
    ryIniTreePosition position(kEmployee);
    ryStringList numbers;
    ini.GetSectionNames(position, numbers);
    // Cleared first so that loading again does not append the employees twice.
    employees.Clear();
    for (const ryString* number : numbers) {
        ryString section = position.GetSectionName(number->GetText());
        Employee* employee = employees.AppendPtr(new Employee, true)->GetMember();
        employee->number = *number;
        employee->name = ReadText(ini, section.GetText(), "Name", "");
        employee->pinHash = ReadText(ini, section.GetText(), "PinHash", "");
        // Only the exact text "1" grants permission; anything else, "yes" or "true" included, does
        // not.
        employee->permission = ReadText(ini, section.GetText(), "Permission", "0") == "1";
    }
}

const Employee* MainRegisterConfig::FindEmployee(const ryString& number) const {
    // An empty number matches no employee; otherwise the first employee with an equal number is
    // returned.
    if (number.IsEmpty())
        return nullptr;
    for (const Employee* employee : employees)
        if (employee->number == number)
            return employee;
    return nullptr;
}
