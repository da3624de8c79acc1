/*
 * Reads the text of the tunnel server's configuration file, made of "key = value" lines, into
 * Settings. It can also copy those settings onto command-line settings, or list the ones that
 * differ from the running server's. Parse calls ReadLines, which splits the text into lines, skips
 * blank and '#' lines, and hands each remaining line to ReadLine. ReadLine finds the key in kKeys
 * and calls its reader, which fills a shared Reading. The Reading's firstLine map refuses repeats
 * of single-use keys and tells Parse whether port and allow appeared. The caller's Settings are
 * changed only when the whole file passes.
 */
#include "TunnelServiceConfig.h"

#include "TunnelServerValues.h"
#include "TunnelTargets.h"

#include <map>

namespace {

using Settings = TunnelServiceConfig::Settings;

// The file read so far: its settings, the table that finds a target allowed twice, and the
// line each key was first given on.
struct Reading {
    Settings settings;
    // Kept beside settings.allowed, so each allow entry is checked against the entries before it.
    TunnelTargets targets;
    std::map<std::string, int> firstLine;
};

bool ReadPort(const std::string& value, Reading& reading, std::string& why) {
    return TunnelServerValues::ParsePort(value, reading.settings.port, why);
}

bool ReadBind(const std::string& value, Reading& reading, std::string& why) {
    // Stored before the check. On failure Parse discards the whole Reading, so a refused value
    // never reaches the caller.
    reading.settings.bindAddress = value;
    return TunnelServerValues::CheckBindAddress(value, why);
}

bool ReadAllow(const std::string& value, Reading& reading, std::string& why) {
    if (!TunnelServerValues::AddAllowed(value, reading.targets, why))
        return false;
    // Only entries the table accepted are kept, in file order.
    reading.settings.allowed.push_back(value);
    return true;
}

bool ReadLinger(const std::string& value, Reading& reading, std::string& why) {
    return TunnelServerValues::ParseLinger(value, reading.settings.lingerMs, why);
}

// Absolute: a service's working directory is "/", where nothing may be written.
bool ReadJournal(const std::string& value, Reading& reading, std::string& why) {
    if (!TunnelServerValues::CheckJournalPath(value, why))
        return false;
    // CheckJournalPath has already refused an empty value, so value[0] exists.
    if (value[0] != '/') {
        why = "'" + value + "' is not an absolute path";
        return false;
    }
    reading.settings.journalPath = value;
    return true;
}

struct Key {
    const char* name;
    bool repeatable;
    bool (*read)(const std::string& value, Reading& reading, std::string& why);
};

// Only allow may repeat, and its entries accumulate. A second port, bind, linger or journal line
// is an error.
const Key kKeys[] = {
    {"port", false, &ReadPort},     {"bind", false, &ReadBind},       {"allow", true, &ReadAllow},
    {"linger", false, &ReadLinger}, {"journal", false, &ReadJournal},
};

const Key* FindKey(const std::string& name) {
    for (const Key& key : kKeys)
        if (name == key.name)
            return &key;
    return nullptr;
}

std::string Trim(const std::string& text) {
    const char* const blanks = " \t";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return "";
    // For example, " port\t" gives "port". Text made only of blanks gives "", which ReadLine
    // reports as a missing key or a missing value.
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Tabs are blanks; every other control character is refused before anything of the line is
// echoed into an error (and from there into the log).
bool HasControlCharacter(const std::string& line) {
    for (char c : line)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F)
            return true;
    return false;
}

// One line that is neither blank nor a comment; why names the fault without the line number.
bool ReadLine(const std::string& line, int number, Reading& reading, std::string& why) {
    if (HasControlCharacter(line)) {
        why = "a control character";
        return false;
    }
    size_t equals = line.find('=');
    if (equals == std::string::npos) {
        why = "no '=' (each line is \"key = value\")";
        return false;
    }
    const std::string name = Trim(line.substr(0, equals));
    const std::string value = Trim(line.substr(equals + 1));
    const Key* key = FindKey(name);
    if (!key) {
        why = name.empty()
                  ? "no key before '='"
                  : "unknown key '" + name + "' (known: port, bind, allow, linger, journal)";
        return false;
    }
    auto first = reading.firstLine.emplace(name, number).first;
    if (!key->repeatable && first->second != number) {
        why =
            name + " is given a second time (first on line " + std::to_string(first->second) + ")";
        return false;
    }
    if (value.empty()) {
        why = name + " has no value";
        return false;
    }
    // The reader's message gets the key as a prefix. For example, "linger = 9999" gives "linger:
    // '9999' is not a number of seconds from 0 to 3600".
    if (!key->read(value, reading, why)) {
        why = name + ": " + why;
        return false;
    }
    return true;
}

bool ReadLines(const std::string& text, Reading& reading, TunnelServiceConfig::Fault& fault) {
    int number = 0;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        // A final newline moves start to the end of the text, so no extra empty line is read. The
        // count includes blank and comment lines, so numbers match the file.
        start = end + 1;
        ++number;
        // A file written on Windows ends its lines with CR LF.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::string content = Trim(line);
        if (content.empty() || content[0] == '#')
            continue;
        // The untrimmed line is passed on, because ReadLine trims the name and the value itself.
        if (!ReadLine(line, number, reading, fault.what)) {
            fault.line = number;
            return false;
        }
    }
    return true;
}

std::string LingerText(int ms) {
    // For example, 90000 gives "90" and -1 gives "unset".
    return ms < 0 ? "unset" : std::to_string(ms / 1000);
}

std::string PathText(const std::string& path) {
    return path.empty() ? "unset" : path;
}

} // namespace

bool TunnelServiceConfig::Parse(const std::string& text, Settings& settings, Fault& fault) {
    Reading reading;
    // Reset so that a fault from an earlier call does not carry over. The missing-line faults
    // below leave line at this reset value.
    fault = Fault();
    if (!ReadLines(text, reading, fault))
        return false;
    // Checked only after the whole file is read, through firstLine, because these keys may appear
    // on any line.
    if (!reading.firstLine.count("port")) {
        fault.what = "no port line";
        return false;
    }
    if (!reading.firstLine.count("allow")) {
        fault.what = "no allow line: the server would reach nothing";
        return false;
    }
    // The caller's settings change only at this point.
    settings = reading.settings;
    return true;
}

void TunnelServiceConfig::Apply(const Settings& file, TunnelCommandLine::Settings& command) {
    // Only these five fields are overwritten. The mode, the key and the other fields of command
    // keep their values.
    command.servePort = file.port;
    command.bindAddress = file.bindAddress;
    command.allowed = file.allowed;
    command.lingerMs = file.lingerMs;
    command.journalPath = file.journalPath;
}

std::vector<std::string>
TunnelServiceConfig::RestartNotes(const TunnelCommandLine::Settings& running,
                                  const Settings& file) {
    // Settings are compared as text, so each note shows values as they would be written. Allow
    // lists are not compared. For example, a running port of 4000 against 4001 in the file gives
    // "port 4001 takes effect at a restart (now 4000)".
    const struct {
        const char* name;
        std::string running;
        std::string file;
    } settings[] = {
        {"port", std::to_string(running.servePort), std::to_string(file.port)},
        {"bind", running.bindAddress, file.bindAddress},
        {"linger", LingerText(running.lingerMs), LingerText(file.lingerMs)},
        {"journal", PathText(running.journalPath), PathText(file.journalPath)},
    };
    std::vector<std::string> notes;
    for (const auto& setting : settings)
        if (setting.running != setting.file)
            notes.push_back(std::string(setting.name) + " " + setting.file +
                            " takes effect at a restart (now " + setting.running + ")");
    return notes;
}
