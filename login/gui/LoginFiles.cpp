/*
 * Works out the program's per-user folders and files from the XDG variables, or from folders under
 * the home directory when they are unset, and creates them with owner-only permissions. HomeFolder
 * supplies the home. BaseFolder and UserFolder build the paths that ConfigFile, DataFolder,
 * StateFolder and RuntimeFolder return. OpenLog chains StateFolder, MakePrivateFolder and
 * ryFileLog to produce the log.
 */
#include "LoginFiles.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int32_t kWeekdayRotation = 1;

// Uses HOME when it is set and non-empty, else the password entry's home for the real uid, else
// "/tmp" when there is neither an entry nor a directory.
ryString HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home && *home)
        return ryString(home);
    const passwd* entry = getpwuid(getuid());
    return ryString(entry && entry->pw_dir ? entry->pw_dir : "/tmp");
}

// For example, with XDG_DATA_HOME unset, HOME=/home/a and fallback ".local/share", the result is
// "/home/a/.local/share/Morvana/".
ryString FromEnvironment(const char* variable, const char* fallback) {
    return LoginFiles::UserFolder(std::getenv(variable), HomeFolder().GetText(), fallback);
}

} // namespace

ryString LoginFiles::BaseFolder(const char* xdgValue, const char* home, const char* fallback) {
    ryString folder;
    // A relative value such as "cfg" is ignored just like an unset one.
    if (xdgValue && xdgValue[0] == '/')
        folder = xdgValue;
    else
        folder.Format("%s/%s", home && *home ? home : ".", fallback);
    return folder;
}

ryString LoginFiles::UserFolder(const char* xdgValue, const char* home, const char* fallback) {
    ryString folder = BaseFolder(xdgValue, home, fallback);
    folder.Append("/Morvana/");
    return folder;
}

ryString LoginFiles::ConfigFile() {
    // Uses BaseFolder rather than UserFolder, so the ini file sits directly in the config folder,
    // without a Morvana subfolder.
    ryString folder = BaseFolder(std::getenv("XDG_CONFIG_HOME"), HomeFolder().GetText(), ".config");
    // Failures surface when the file is opened.
    MakeFolder(folder);
    folder.Append("/Morvana.ini");
    return folder;
}

ryString LoginFiles::DataFolder() {
    return FromEnvironment("XDG_DATA_HOME", ".local/share");
}

ryString LoginFiles::StateFolder() {
    return FromEnvironment("XDG_STATE_HOME", ".local/state");
}

ryString LoginFiles::RuntimeFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // An unset or relative runtime folder falls back to the state folder, which ends in "/" in the
    // same way.
    if (!runtime || runtime[0] != '/')
        return StateFolder();
    ryString folder(runtime);
    folder.Append("/Morvana/");
    return folder;
}

bool LoginFiles::MakeFolder(const ryString& folder) {
    // Searching from index 1 skips the root slash. For "/home/a/x/", the prefixes "/home",
    // "/home/a" and "/home/a/x" are made in turn, and the loop stops once Find finds no further
    // slash. Errors such as an existing folder are ignored.
    for (int32_t slash = folder.Find("/", 1); slash > 0; slash = folder.Find("/", slash + 1))
        mkdir(folder.Left(slash).GetText(), 0700);
    mkdir(folder.GetText(), 0700);
    struct stat info {};
    // The result comes only from this check that a directory exists, not from any mkdir call.
    return stat(folder.GetText(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool LoginFiles::MakePrivateFolder(const ryString& folder) {
    if (!MakeFolder(folder))
        return false;
    struct stat info {};
    // Only a folder owned by the effective user that has group or other bits set is tightened. The
    // chmod result is not checked, and true is returned either way.
    if (stat(folder.GetText(), &info) == 0 && info.st_uid == geteuid() && (info.st_mode & 077))
        chmod(folder.GetText(), 0700);
    return true;
}

std::unique_ptr<ryFileLog> LoginFiles::OpenLog() {
    ryString folder = StateFolder();
    if (!MakePrivateFolder(folder)) {
        std::fprintf(stderr, "MorvanaLogin: no log file, the folder %s cannot be made: %s\n",
                     folder.GetText(), std::strerror(errno));
        return nullptr;
    }
    // StateFolder ends in "/", so the name is appended directly as the log's base path.
    folder.Append("MorvanaLogin");
    auto log = std::make_unique<ryFileLog>(folder.GetText(), kWeekdayRotation);
    log->SetMaxFilesize(kMaxLogSize);
    return log;
}
