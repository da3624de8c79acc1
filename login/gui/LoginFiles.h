#pragma once

#include "ryFileLog.h"
#include "ryString.h"

#include <memory>

// Where the program keeps its files in the user's home, after the XDG base directories: an
// XDG_* value counts only when it is an absolute path, else the usual folder under the home
// (HOME, else the password entry's) is taken. Folders are made readable by the user alone.
class LoginFiles {
public:
    // xdgValue when it is absolute, else "<home>/<fallback>"; no trailing "/".
    static ryString BaseFolder(const char* xdgValue, const char* home, const char* fallback);
    // "<BaseFolder>/Morvana/".
    static ryString UserFolder(const char* xdgValue, const char* home, const char* fallback);

    // The settings: "$XDG_CONFIG_HOME/Morvana.ini", else "~/.config/Morvana.ini"; the folder
    // is made when missing.
    static ryString ConfigFile();
    // Downloaded programs of an installed program: "$XDG_DATA_HOME/Morvana/", else
    // "~/.local/share/Morvana/".
    static ryString DataFolder();
    // The log file: "$XDG_STATE_HOME/Morvana/", else "~/.local/state/Morvana/".
    static ryString StateFolder();
    // The running program's lock and socket: "$XDG_RUNTIME_DIR/Morvana/", else StateFolder.
    static ryString RuntimeFolder();

    // mkdir -p with mode 0700; true when the folder exists afterwards.
    static bool MakeFolder(const ryString& folder);
    // MakeFolder, and a folder of the user's that others may enter is closed to them (it
    // holds logs, downloads, the lock and the socket).
    static bool MakePrivateFolder(const ryString& folder);
    // The log file in StateFolder, one per weekday ("MorvanaLogin_<0..6>.txt", a week's old
    // file is overwritten) and at most kMaxLogSize bytes; null (with a line on standard error)
    // when the folder cannot be made.
    static std::unique_ptr<ryFileLog> OpenLog();

    static constexpr uint64_t kMaxLogSize = 10000000;
};
