#include "LoginSettings.h"

#include "ryHostPort.h"
#include "ryTlsFingerprint.h"
#include "ryWellKnownPorts.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

namespace {

using Key = LoginSettings::Key;
using Kind = LoginSettings::Kind;

// Texts, not numbers, because the file holds them as written here.
const LoginSettings::Entry kEntries[] = {
    {Key::Debug, "Logon", "Debug", Kind::Number, "0", true},
    {Key::Employee, "Logon", "MitarbNr", Kind::Text, "1", true},
    {Key::Pin, "Logon", "PIN", Kind::Secret, "", false},
    {Key::MasterServer, "Logon", "MasterServer", Kind::Host, "", false},
    {Key::MasterPort, "Logon", "MasterPort", Kind::Port,
     ryWellKnownPorts::Text<ryWellKnownPorts::kMainRegister>(), true},
    {Key::Adapter, "Logon", "Adapter", Kind::Text, "", false},
    {Key::IpAddress, "Logon", "IP-Adresse", Kind::Text, "192.168.2.180", false},
    {Key::Netmask, "Logon", "Netzmaske", Kind::Text, "255.255.255.0", false},
    {Key::InstallId, "Logon", "InstId", Kind::Number, "0", false},
    {Key::AutoSearch, "Logon", "Auto", Kind::Flag, "1", false},
    {Key::ConnectAtStart, "Logon", "Vpn", Kind::Flag, "1", false},
    {Key::SearchId, "Logon", "Id", Kind::Text, "", false},
    {Key::DiscoverAddress, "Logon", "DiscoverAddress", Kind::Text, "255.255.255.255", false},
    {Key::DiscoverPort, "Logon", "DiscoverPort", Kind::Port,
     ryWellKnownPorts::Text<ryWellKnownPorts::kDiscovery>(), false},
    {Key::DiscoverAnswerPort, "Logon", "DiscoverAnswerPort", Kind::Port,
     ryWellKnownPorts::Text<ryWellKnownPorts::kDiscoveryAnswer>(), false},
    {Key::User, "Remote", "User", Kind::Text, "", false},
    {Key::Password, "Remote", "Password", Kind::Secret, "", false},
    {Key::Server, "Remote", "Server", Kind::Text, "localhost", false},
    {Key::Port, "Remote", "Port", Kind::Port,
     ryWellKnownPorts::Text<ryWellKnownPorts::kRemoteServer>(), false},
    {Key::PublicAddress, "Remote", "PublicAddress", Kind::Text, "", false},
    {Key::Fingerprint, "Remote", "Fingerprint", Kind::Fingerprint, "", false},
    {Key::CaFile, "Remote", "CAFile", Kind::Text, "", false},
    // A stock desktop's programs; the host-key alias keeps one known host key per
    // installation, whatever local port its tunnel has. morvana-keep-open (installed with the
    // program) keeps the terminal open when ssh or sftp fails, so that its last lines can be
    // read.
    {Key::ToolSsh, "Tools", "SSH", Kind::Text,
     "x-terminal-emulator -e morvana-keep-open ssh -p %d -o HostKeyAlias=morvana-%i root@%s",
     false},
    {Key::ToolFileCopy, "Tools", "FileCopy", Kind::Text,
     "x-terminal-emulator -e morvana-keep-open sftp -P %d -o HostKeyAlias=morvana-%i root@%s",
     false},
    {Key::ToolBrowser, "Tools", "Browser", Kind::Text, "xdg-open http://%s:%d", false},
    {Key::ToolVnc, "Tools", "VNC", Kind::Text, "vncviewer %s::%d", false},
    // A section of its own, so that older programs, which never ask for it, read the file as
    // before.
    {Key::Favourites, "Favoriten", "Installationen", Kind::Text, "", false},
    {Key::Recent, "Favoriten", "Zuletzt", Kind::Text, "", false},
};

// The hex length of a SHA-256 digest.
constexpr int32_t kFingerprintDigits = 64;

// The whole text as a decimal int: junk after the digits, leading blanks or an overflow make
// it bad (where atoi would quietly read "12x" as 12).
bool ParseNumber(const ryString& text, int& value) {
    const char* start = text.GetText();
    if (text.IsEmpty() || *start == ' ' || *start == '\t')
        return false;
    char* end = nullptr;
    errno = 0;
    long parsed = std::strtol(start, &end, 10);
    if (errno != 0 || end != start + text.GetLength() || parsed < INT_MIN || parsed > INT_MAX)
        return false;
    value = static_cast<int>(parsed);
    return true;
}

bool IsHostOrEmpty(const ryString& text) {
    return text.IsEmpty() || ryHostPort::IsHost(text);
}

// A SHA-256 in any form the socket code reads; hex, when given, gets its normal form.
bool IsFingerprint(const ryString& text, ryString* hex = nullptr) {
    ryString normal;
    // The connections' own rule, so that what is accepted here is exactly what one pins.
    bool valid =
        NormaliseFingerprint(text.GetText(), normal) && normal.GetLength() == kFingerprintDigits;
    if (hex)
        *hex = normal;
    return valid;
}

// An item of an id list without the blanks around it.
std::string TrimBlanks(const std::string& item) {
    size_t start = item.find_first_not_of(" \t");
    if (start == std::string::npos)
        return std::string();
    size_t end = item.find_last_not_of(" \t");
    return item.substr(start, end - start + 1);
}

std::vector<std::string> SplitItems(const char* text) {
    std::vector<std::string> items;
    std::string all(text);
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find(',', start);
        if (end == std::string::npos)
            end = all.size();
        std::string item = TrimBlanks(all.substr(start, end - start));
        if (!item.empty())
            items.push_back(item);
        start = end + 1;
    }
    return items;
}

} // namespace

// A list as read: the ids taken, and the items left unread as they stand, which a write keeps.
struct LoginSettings::IdList {
    std::vector<int> ids;
    std::vector<std::string> unread;
};

const LoginSettings::Entry& LoginSettings::Describe(Key key) {
    for (const Entry& entry : kEntries)
        if (entry.key == key)
            return entry;
    // Every key has its line: reaching this is a missing table line, caught by the tests.
    std::abort();
}

const char* LoginSettings::DefaultText(Key key) {
    return Describe(key).defaultText;
}

int LoginSettings::DefaultNumber(Key key) {
    return std::atoi(Describe(key).defaultText);
}

bool LoginSettings::Accepts(Key key, const ryString& text) {
    int number = 0;
    switch (Describe(key).kind) {
    case Kind::Number:
        return ParseNumber(text, number);
    case Kind::Port:
        return ryHostPort::ParsePort(text, number);
    case Kind::Host:
        return IsHostOrEmpty(text);
    case Kind::Flag:
        return text == "1" || text == "0";
    case Kind::Fingerprint:
        return text.IsEmpty() || IsFingerprint(text);
    case Kind::Text:
    case Kind::Secret:
        break;
    }
    return true;
}

void LoginSettings::Open(const char* path) {
    mIni.SetPrivate(true);
    mIni.Open(path, nullptr, true);
}

void LoginSettings::StoreMissingDefaults() {
    for (const Entry& entry : kEntries)
        if (entry.writeBack)
            Read(entry);
}

ryString LoginSettings::Read(const Entry& entry) {
    return mIni.GetString(entry.section, entry.name, entry.defaultText, entry.writeBack);
}

void LoginSettings::ReportBad(const Entry& entry, const ryString& text, const char* why) {
    Log("Settings: [%s] %s = \"%s\" is %s; using \"%s\"", entry.section, entry.name, text.GetText(),
        why, entry.defaultText);
}

ryString LoginSettings::GetText(Key key) {
    const Entry& entry = Describe(key);
    if (key == Key::PublicAddress)
        return mIni.GetString(entry.section, entry.name, GetText(Key::Server).GetText());
    ryString text = Read(entry);
    if (entry.kind == Kind::Host && !IsHostOrEmpty(text)) {
        ReportBad(entry, text, "no host name or IPv4 address");
        return ryString(entry.defaultText);
    }
    return text;
}

int LoginSettings::GetNumber(Key key) {
    const Entry& entry = Describe(key);
    ryString text = Read(entry);
    if (entry.kind == Kind::Port) {
        int port = 0;
        if (ryHostPort::ParsePort(text, port))
            return port;
        ReportBad(entry, text, "not a port (1-65535, digits only)");
        return DefaultNumber(key);
    }
    int value = 0;
    if (!ParseNumber(text, value)) {
        ReportBad(entry, text, "not a whole number");
        return DefaultNumber(key);
    }
    return value;
}

bool LoginSettings::GetFlag(Key key) {
    const Entry& entry = Describe(key);
    ryString text = Read(entry);
    // Anything but "1" has always meant off; only the unexpected is reported.
    if (text != "1" && text != "0")
        ReportBad(entry, text, "neither 1 nor 0, so off,");
    return text == "1";
}

ryString LoginSettings::GetFingerprint() {
    const Entry& entry = Describe(Key::Fingerprint);
    ryString text = Read(entry);
    ryString hex;
    if (text.IsEmpty())
        return hex;
    if (IsFingerprint(text, &hex))
        return hex;
    Log("Settings: [%s] %s = \"%s\" is no SHA-256 fingerprint (64 hex digits)", entry.section,
        entry.name, text.GetText());
    return text;
}

ryString LoginSettings::GetSecret(Key key, bool& saved) {
    ryString secret = Read(Describe(key));
    saved = !secret.IsEmpty();
    secret.Unscramble();
    return secret;
}

void LoginSettings::SetText(Key key, const char* value) {
    const Entry& entry = Describe(key);
    mIni.SetString(entry.section, entry.name, value);
}

void LoginSettings::SetNumber(Key key, int value) {
    const Entry& entry = Describe(key);
    mIni.SetInt(entry.section, entry.name, value);
}

void LoginSettings::SetFlag(Key key, bool value) {
    SetText(key, value ? "1" : "0");
}

ryString LoginSettings::StoreSecret(Key key, const ryString& plain, bool save) {
    ryString scrambled = plain;
    scrambled.Scramble(true);
    SetText(key, save ? scrambled.GetText() : "");
    return scrambled;
}

LoginSettings::IdList LoginSettings::ReadIds(Key key) {
    const Entry& entry = Describe(key);
    size_t limit = key == Key::Recent ? kRecentCount : kMaxFavourites;
    IdList list;
    size_t beyond = 0;
    for (const std::string& item : SplitItems(Read(entry).GetText())) {
        int id = 0;
        if (!ParseNumber(ryString(item.c_str()), id) || id <= 0) {
            Log("Settings: [%s] %s: \"%s\" is no installation id; skipped", entry.section,
                entry.name, item.c_str());
            list.unread.push_back(item);
        } else if (std::find(list.ids.begin(), list.ids.end(), id) != list.ids.end()) {
            continue; // a repeat says nothing new
        } else if (list.ids.size() >= limit) {
            // Older uses beyond the last few are history that may go; favourites are the
            // user's choice and stay.
            if (key == Key::Recent)
                continue;
            ++beyond;
            list.unread.push_back(item);
        } else {
            list.ids.push_back(id);
        }
    }
    if (beyond > 0)
        Log("Settings: [%s] %s holds %zu ids more than the %zu read; they stay in the file",
            entry.section, entry.name, beyond, limit);
    return list;
}

void LoginSettings::StoreIds(Key key, const IdList& list) {
    std::string text;
    for (int id : list.ids)
        text += (text.empty() ? "" : ",") + std::to_string(id);
    for (const std::string& item : list.unread)
        text += (text.empty() ? "" : ",") + item;
    SetText(key, text.c_str());
}

std::vector<int> LoginSettings::GetIds(Key key) {
    return ReadIds(key).ids;
}

void LoginSettings::SetFavourite(int id, bool on) {
    IdList list = ReadIds(Key::Favourites);
    auto at = std::find(list.ids.begin(), list.ids.end(), id);
    if (on == (at != list.ids.end()))
        return;
    if (on && list.ids.size() >= kMaxFavourites) {
        Log("Settings: [Favoriten] holds %zu favourites already; %d is not added", kMaxFavourites,
            id);
        return;
    }
    if (on)
        list.ids.push_back(id);
    else
        list.ids.erase(at);
    StoreIds(Key::Favourites, list);
}

void LoginSettings::NoteUsed(int id) {
    IdList list = ReadIds(Key::Recent);
    list.ids.erase(std::remove(list.ids.begin(), list.ids.end(), id), list.ids.end());
    list.ids.insert(list.ids.begin(), id);
    if (list.ids.size() > kRecentCount)
        list.ids.resize(kRecentCount);
    StoreIds(Key::Recent, list);
}
