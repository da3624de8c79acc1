#include "MainRegisterConfig.h"

#include "CredentialHash.h"
#include "ryException.h"
#include "ryFile.h"
#include "ryIni.h"
#include "ryIniTreePosition.h"
#include "ryStringList.h"

namespace {

const char* const kServer = "Server";
const char* const kLockout = "Lockout";
const char* const kEmployee = "Employee";

} // namespace

void MainRegisterConfig::Load(const char* path) {
    ryIni ini(path, nullptr, false);
    ryString directory = ryFile::GetDirectory(path);
    LoadServer(ini, directory.IsEmpty() ? ryString(".") : directory);
    lockout.maxFailures = ReadInt(ini, kLockout, "MaxFailures", 5, 1, 1000);
    lockout.windowSeconds = ReadInt(ini, kLockout, "WindowSeconds", 300, 1, 86400);
    lockout.lockSeconds = ReadInt(ini, kLockout, "LockSeconds", 300, 0, 86400);
    LoadEmployees(ini);
}

void MainRegisterConfig::LoadServer(ryIni& ini, const ryString& directory) {
    auto text = [&ini](const char* key, const char* fallback) {
        return ini.GetString(kServer, key, fallback, false, false);
    };
    bindAddress = text("BindAddress", "127.0.0.1");
    port = ReadInt(ini, kServer, "Port", 1799, 0, 65535);
    discoverBindAddress = text("DiscoverBindAddress", bindAddress.GetText());
    discoverPort = ReadInt(ini, kServer, "DiscoverPort", 33147, 0, 65535);
    filesFolder = text("FilesFolder", "files");
    if (!ryFile::IsAbsolutePath(filesFolder.GetText()))
        filesFolder.Format("%s/%s", directory.GetText(), ryString(filesFolder).GetText());
    idleSeconds = ReadInt(ini, kServer, "IdleSeconds", 60, 1, 86400);
    maxConnections = ReadInt(ini, kServer, "MaxConnections", 100, 1, 10000);
    logMask = uint32_t(ReadInt(ini, kServer, "LogMask", 1, 0, 0x7FFFFFFF));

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
    employees.Clear();
    for (const ryString* number : numbers) {
        ryString section = position.GetSectionName(number->GetText());
        Employee* employee = employees.AppendPtr(new Employee, true)->GetMember();
        employee->number = *number;
        employee->name = ini.GetString(section.GetText(), "Name", "", false, false);
        employee->pinHash = ini.GetString(section.GetText(), "PinHash", "", false, false);
        employee->permission =
            ini.GetString(section.GetText(), "Permission", "0", false, false) == "1";
    }
}

const Employee* MainRegisterConfig::FindEmployee(const ryString& number) const {
    if (number.IsEmpty())
        return nullptr;
    for (const Employee* employee : employees)
        if (employee->number == number)
            return employee;
    return nullptr;
}

int32_t MainRegisterConfig::ReadInt(ryIni& ini, const char* section, const char* key,
                                    int32_t fallback, int32_t minimum, int32_t maximum) {
    ryString value = ini.GetString(section, key, "", false, false);
    value.TrimLeft();
    value.TrimRight();
    if (value.IsEmpty())
        return fallback;
    long long number = value.ToLongLong();
    if (!value.IsInteger() || number < minimum || number > maximum) {
        ryString text;
        text.Format("[%s] %s = '%s' is not a number from %d to %d", section, key, value.GetText(),
                    minimum, maximum);
        ThrowException(-1, text.GetText(), "MainRegisterConfig::Load()");
    }
    return int32_t(number);
}
