// Feeds arbitrary bytes to the INI reader as a configuration file: every section and key is
// read back, one value written and read again.
#include "ryException.h"
#include "ryIni.h"
#include "ryStringList.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

std::string ScratchPath() {
    return "/tmp/morvana-ini-fuzz-" + std::to_string(getpid()) + ".ini";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = ScratchPath();
    FILE* file = fopen(path.c_str(), "wb");
    if (!file)
        return 0;
    fwrite(data, 1, size, file);
    fclose(file);
    try {
        ryIni ini(path.c_str(), nullptr, false);
        ryStringList sections;
        ini.GetSectionNames(sections);
        for (const ryString* section : sections) {
            ryStringList keys;
            ini.GetKeyNames(section->GetText(), keys);
            for (const ryString* key : keys)
                ini.GetString(section->GetText(), key->GetText());
        }
        ini.SetString("Logon", "Mitarbeiter", "4711");
        // SetString matches keys without case, so read back the same way.
        if (ini.GetString("Logon", "Mitarbeiter", nullptr, false, false) != "4711")
            __builtin_trap();
    } catch (const ryException&) {
    }
    return 0;
}
