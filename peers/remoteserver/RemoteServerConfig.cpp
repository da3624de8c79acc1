/*
 * Reads the remote server's INI file into one RemoteServerConfig and raises on an invalid value.
 * Load sets the process code page to Latin-1 first. It then reads the common peer settings,
 * [Server], the users, the installations, [AdminTunnel] and [LoginTunnel], in that order. Only
 * once all tunnel servers are known does it check that no two of them share an address and port.
 * Texts that reach clients go through ReadItem, which converts them to Latin-1 and rejects control
 * bytes. FindUser and FindInstallation search the loaded lists.
 */
#include "RemoteServerConfig.h"

#include "ryCodepage.h"
#include "ryException.h"
#include "ryIni.h"
#include "ryIniTreePosition.h"
#include "ryJournal.h"
#include "ryStringList.h"

#include <arpa/inet.h>

namespace {

const char* const kServer = "Server";
const char* const kUser = "User";
const char* const kInstallation = "Installation";
const char* const kAdminTunnel = "AdminTunnel";
const char* const kLoginTunnel = "LoginTunnel";
// The decoder's characters plus the padding "="; DecodeKey rejects any key text with other
// characters.
const char* const kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
// Shown instead of a key in load errors, which reach logs and terminals.
const char* const kHiddenKey = "***";
// Its length, 4, is written out in ParseState's CompareN and Mid.
const char* const kNowPrefix = "now-";
// The empty first entry lets an installation without Ssl pass the check in LoadInstallation.
const char* const kSslMarkers[] = {"", "N", "K", "V", "Z"};

bool HasControlByte(const ryString& text) {
    for (int32_t i = 0; i < text.GetLength(); ++i) {
        // The cast keeps Latin-1 letters (0x80 and up) from reading as negative and counting as
        // control bytes.
        unsigned char c = static_cast<unsigned char>(text.CharAt(i));
        if (c < 0x20 || c == 0x7F)
            return true;
    }
    return false;
}

// A decimal number without sign, at most 18 digits; -1 for anything else.
long long ParseCount(const ryString& text) {
    // Eighteen digits stay below 10^18, inside the range of long long, so ToLongLong cannot
    // overflow; "007" passes as 7.
    if (text.IsEmpty() || text.GetLength() > 18 || !text.ConsistsOf("0123456789"))
        return -1;
    return text.ToLongLong();
}

} // namespace

// An empty list means every installation; otherwise a linear search for the id.
bool RemoteUser::Sees(int32_t installationId) const {
    if (installations.IsEmpty())
        return true;
    for (const int32_t* id : installations)
        if (*id == installationId)
            return true;
    return false;
}

ryString Installation::StateAt(time_t now) const {
    ryString state;
    if (seen == Seen::kAt)
        state.SetLongLong(seenValue);
    else if (seen == Seen::kAgo)
        state.SetLongLong(static_cast<long long>(now) - seenValue);
    return state;
}

// The text names the source of load errors; 3600 is the idle seconds.
RemoteServerConfig::RemoteServerConfig()
    : PeerServerConfig("RemoteServerConfig::Load()", ryWellKnownPorts::kRemoteServer, 3600) {}

void RemoteServerConfig::Load(const char* path) {
    // The process's texts are those of the wire, Latin-1; the file is UTF-8. Set here, on the
    // main thread before any connection thread starts.
    ryCodepage* codepage = ryCodepage::GetInstance();
    if (codepage->GetCodepage() != ryCodepage::kLatin1)
        codepage->SetCodepage("latin1");
    ryIni ini(path, nullptr, false);
    ryString directory = DirectoryOf(path);
    LoadCommon(ini, directory);
    LoadServer(ini, directory);
    LoadUsers(ini);
    LoadInstallations(ini);
    LoadAdminTunnel(ini);
    LoadLoginTunnel(ini);
    // Last, because it compares installations with the admin tunnel, so both must already be
    // loaded.
    CheckTunnelAddresses();
}

void RemoteServerConfig::LoadServer(ryIni& ini, const ryString& directory) {
    hostName = ReadText(ini, kServer, "HostName", "localhost");
    hostName.TrimLeft();
    hostName.TrimRight();
    // Example: "my host" or "a,b" is rejected, and so is a name left empty by trimming.
    if (hostName.IsEmpty() || hostName.ContainsAnyOf(" ,/\\") || HasControlByte(hostName))
        Reject(kServer, "HostName", hostName, "is not a host name");
    dataFolder = ResolvePath(ReadText(ini, kServer, "DataFolder", "data"), directory);
    useTls = ReadFlag(ini, kServer, "UseTls", true);
    // By default beside the server's key, in its data folder.
    ryString journal = ReadText(ini, kServer, "Journal", "");
    // Without Journal the file is journal.jsonl in the data folder; a relative Journal given in
    // the file is taken from the file's directory instead.
    journalPath = ResolvePath(journal.IsEmpty() ? ryString("journal.jsonl") : journal,
                              journal.IsEmpty() ? dataFolder : directory);
    // From 1 KiB to 1 GiB; widening to int64_t before the multiplication keeps 1048576 * 1024 from
    // overflowing int32_t.
    journalMaxBytes =
        int64_t(ReadInt(ini, kServer, "JournalMaxKiB", int32_t(ryJournal::kDefaultMaxBytes / 1024),
                        1, 1024 * 1024)) *
        1024;
    journalKeep = ReadInt(ini, kServer, "JournalKeep", ryJournal::kDefaultKeep, 1, 1000);
    journalSync = ReadFlag(ini, kServer, "JournalSync", true);
}

void RemoteServerConfig::LoadUsers(ryIni& ini) {
    ryIniTreePosition position(kUser);
    ryStringList names;
    ini.GetSectionNames(position, names);
    // Cleared, so a second Load does not append to the first one's users.
    users.Clear();
    for (const ryString* name : names) {
        ryString section = position.GetSectionName(name->GetText());
        RemoteUser* user = users.AppendPtr(new RemoteUser, true)->GetMember();
        // Compared with the name a client sends, in Latin-1.
        user->name = ToWire(*name);
        // Read raw, not through ReadItem: it is never converted to Latin-1 or checked for control
        // bytes.
        user->passwordHash = ReadText(ini, section.GetText(), "PasswordHash", "");
        user->admin = ReadFlag(ini, section.GetText(), "Admin", false);
        ParseIds(section.GetText(), ReadText(ini, section.GetText(), "Installations", ""), *user);
    }
}

void RemoteServerConfig::ParseIds(const char* section, const ryString& text,
                                  RemoteUser& user) const {
    ryStringList pieces;
    // Adjacent separators give empty pieces, which are skipped: "3, 5" yields 3 and 5. Duplicate
    // ids are kept.
    text.Split(pieces, ", \t");
    for (const ryString* piece : pieces) {
        if (piece->IsEmpty())
            continue;
        long long id = ParseCount(*piece);
        // One bad piece rejects the whole text; 0x7FFFFFFF is the largest int32_t.
        if (id < 1 || id > 0x7FFFFFFF)
            Reject(section, "Installations", text, "is not a list of installation ids");
        user.installations.Append(int32_t(id));
    }
}

void RemoteServerConfig::LoadInstallations(ryIni& ini) {
    ryIniTreePosition position(kInstallation);
    ryStringList ids;
    ini.GetSectionNames(position, ids);
    installations.Clear();
    for (const ryString* idText : ids) {
        ryString section = position.GetSectionName(idText->GetText());
        long long id = ParseCount(*idText);
        // Duplicates are found among the installations appended so far, so a second section with
        // the same id fails.
        if (id < 1 || id > 0x7FFFFFFF || FindInstallation(int32_t(id))) {
            ryString text;
            text.Format("[%s]: the installation id must be a number from 1 and unique",
                        section.GetText());
            // Thrown directly, as the fault lies in the section name and no key can be named.
            ThrowException(-1, text.GetText(), "RemoteServerConfig::Load()");
        }
        Installation* installation = installations.AppendPtr(new Installation, true)->GetMember();
        installation->id = int32_t(id);
        LoadInstallation(ini, section.GetText(), *installation);
    }
}

void RemoteServerConfig::LoadInstallation(ryIni& ini, const char* section,
                                          Installation& installation) {
    // Each of these texts goes into list replies, hence ReadItem.
    installation.desc = ReadItem(ini, section, "Desc");
    installation.version = ReadItem(ini, section, "Version");
    ParseState(section, ReadItem(ini, section, "State"), installation);
    installation.ip = ReadItem(ini, section, "Ip");
    installation.port = ReadPort(ini, section, "Port", 0, 0);
    installation.key = ReadItem(ini, section, "Key");
    installation.master = ReadItem(ini, section, "Master");
    installation.masterPort = ReadPort(ini, section, "MasterPort", 0, 0);
    installation.ssl = ReadItem(ini, section, "Ssl");
    bool knownMarker = false;
    for (const char* marker : kSslMarkers)
        knownMarker = knownMarker || installation.ssl == marker;
    if (!knownMarker)
        Reject(section, "Ssl", installation.ssl, "is none of N, K, V, Z");
    ryString conns = ReadItem(ini, section, "Conns");
    // An empty Conns counts 0; any other text must be a count, since ParseCount's -1 is rejected.
    installation.conns = conns.IsEmpty() ? 0 : ParseCount(conns);
    if (installation.conns < 0)
        Reject(section, "Conns", conns, "is not a count");
    LoadInstallationTunnel(ini, section, installation);
}

void RemoteServerConfig::LoadInstallationTunnel(ryIni& ini, const char* section,
                                                Installation& installation) {
    installation.targets = ReadTargets(ini, section);
    // Without Targets the installation is only listed: Ip, Port and Key go unchecked, and
    // tunnelKey stays empty.
    if (!installation.OffersTunnels())
        return;
    CheckIpv4(section, "Ip", installation.ip);
    if (installation.port == 0)
        Reject(section, "Port", "0", "is no port for the installation's tunnel server");
    // key keeps the text that list replies and tunnel checks use; tunnelKey holds its decoded
    // bytes.
    installation.tunnelKey = DecodeKey(section, installation.key);
}

void RemoteServerConfig::LoadAdminTunnel(ryIni& ini) {
    // Resets every field to its default, so nothing from an earlier Load survives.
    adminTunnel = AdminTunnel();
    adminTunnel.targets = ReadTargets(ini, kAdminTunnel);
    adminTunnel.enabled = !adminTunnel.targets.IsEmpty();
    // Without Targets, Port, BindAddress and Key are neither read nor checked.
    if (!adminTunnel.enabled)
        return;
    adminTunnel.port = ReadPort(ini, kAdminTunnel, "Port", ryWellKnownPorts::kRemoteAdminTunnel, 1);
    adminTunnel.bindAddress = ReadItem(ini, kAdminTunnel, "BindAddress");
    if (adminTunnel.bindAddress.IsEmpty())
        adminTunnel.bindAddress = "127.0.0.1";
    CheckIpv4(kAdminTunnel, "BindAddress", adminTunnel.bindAddress);
    // The Base64 text is kept as well, since administrators are handed that text.
    adminTunnel.keyText = ReadItem(ini, kAdminTunnel, "Key");
    adminTunnel.key = DecodeKey(kAdminTunnel, adminTunnel.keyText);
}

void RemoteServerConfig::LoadLoginTunnel(ryIni& ini) {
    loginTunnelTargets = ReadTargets(ini, kLoginTunnel);
}

TunnelTargets RemoteServerConfig::ReadTargets(ryIni& ini, const char* section) const {
    ryString text = ReadItem(ini, section, "Targets");
    TunnelTargets targets;
    ryString error;
    // TunnelTargets' own error text is added to the rejection.
    if (!targets.Add(text.GetText(), error)) {
        ryString problem;
        problem.Format("is not a list of targets: %s", error.GetText());
        Reject(section, "Targets", text, problem.GetText());
    }
    return targets;
}

ryString RemoteServerConfig::DecodeKey(const char* section, const ryString& text) const {
    ryString bytes;
    bytes.DecodeBase64(text.GetText());
    // The decoder stops at the first stray character; encoding back shows whether it read all.
    ryString canonical;
    // Example: 16 bytes encode to 24 characters ending in "=="; text missing its padding, or with
    // a stray character the decoder stopped at, fails to match.
    canonical.EncodeBase64(bytes.GetText(), bytes.GetLength());
    if (!text.ConsistsOf(kBase64Alphabet) || canonical != text ||
        bytes.GetLength() < kMinKeyBytes) {
        ryString problem;
        problem.Format("is no Base64 key of at least %d bytes, as a tunnel server needs",
                       kMinKeyBytes);
        // The key's text stays out of the message.
        Reject(section, "Key", kHiddenKey, problem.GetText());
    }
    return bytes;
}

void RemoteServerConfig::CheckIpv4(const char* section, const char* key,
                                   const ryString& text) const {
    in_addr address{};
    // inet_pton accepts only dotted IPv4: a host name such as "localhost" is rejected.
    if (inet_pton(AF_INET, text.GetText(), &address) != 1)
        Reject(section, key, text, "is no IPv4 address, as a tunnel server needs");
}

void RemoteServerConfig::CheckTunnelAddresses() const {
    // Each tunnel-offering installation is checked against the admin tunnel and against every
    // earlier tunnel-offering installation.
    for (const Installation* installation : installations) {
        if (!installation->OffersTunnels())
            continue;
        ryString section;
        section.Format("%s.%d", kInstallation, installation->id);
        if (adminTunnel.enabled)
            CheckTunnelAddress(section.GetText(), installation->ip, installation->port,
                               kAdminTunnel, adminTunnel.bindAddress, adminTunnel.port);
        for (const Installation* other : installations) {
            // Stopping at itself checks each pair only once.
            if (other == installation)
                break;
            ryString otherSection;
            otherSection.Format("%s.%d", kInstallation, other->id);
            if (other->OffersTunnels())
                CheckTunnelAddress(section.GetText(), installation->ip, installation->port,
                                   otherSection.GetText(), other->ip, other->port);
        }
    }
}

void RemoteServerConfig::CheckTunnelAddress(const char* section, const ryString& ip, int32_t port,
                                            const char* otherSection, const ryString& otherIp,
                                            int32_t otherPort) const {
    // 0.0.0.0 binds every address, so it clashes with all of them on its port.
    bool sameAddress = ip == otherIp || ip == "0.0.0.0" || otherIp == "0.0.0.0";
    if (port != otherPort || !sameAddress)
        return;
    ryString where;
    where.Format("%s:%d", ip.GetText(), port);
    ryString problem;
    problem.Format("is taken by the tunnel server of [%s] already", otherSection);
    Reject(section, "Ip:Port", where, problem.GetText());
}

void RemoteServerConfig::ParseState(const char* section, const ryString& text,
                                    Installation& installation) const {
    if (text.IsEmpty()) {
        installation.seen = Installation::Seen::kNever;
        return;
    }
    // Example: "now-300" gives kAgo 300 and "1700000000" gives kAt; "now-" alone leaves an empty
    // text, and ParseCount rejects it.
    bool ago = text.CompareN(kNowPrefix, 4) == 0;
    long long value = ParseCount(ago ? text.Mid(4) : text);
    if (value < 0)
        Reject(section, "State", text, "is neither now-<seconds> nor seconds since 1970");
    installation.seen = ago ? Installation::Seen::kAgo : Installation::Seen::kAt;
    installation.seenValue = value;
}

ryString RemoteServerConfig::ToWire(const ryString& utf8) {
    return ryCodepage::GetInstance()->FromUtf8(utf8.GetText());
}

ryString RemoteServerConfig::ReadItem(ryIni& ini, const char* section, const char* key) const {
    // Converted before trimming and checking, so the checks see the Latin-1 bytes that go on the
    // wire.
    ryString value = ToWire(ReadText(ini, section, key, ""));
    value.TrimLeft();
    value.TrimRight();
    if (HasControlByte(value))
        Reject(section, key, value, "holds a control character");
    return value;
}

bool RemoteServerConfig::ReadFlag(ryIni& ini, const char* section, const char* key,
                                  bool fallback) const {
    ryString value = ReadText(ini, section, key, "");
    value.TrimLeft();
    value.TrimRight();
    // An absent or blank value takes the fallback; "j" and "n" count as well as "J" and "N".
    if (value.IsEmpty())
        return fallback;
    if (value == "1" || value.EqualsNoCase("J"))
        return true;
    if (value == "0" || value.EqualsNoCase("N"))
        return false;
    Reject(section, key, value, "is none of J, N, 1, 0");
}

const RemoteUser* RemoteServerConfig::FindUser(const ryString& name) const {
    // An empty name finds no user; otherwise the first user with an equal name.
    if (name.IsEmpty())
        return nullptr;
    for (const RemoteUser* user : users)
        if (user->name == name)
            return user;
    return nullptr;
}

const Installation* RemoteServerConfig::FindInstallation(int32_t id) const {
    // A linear search; LoadInstallations also uses it to reject duplicate ids.
    for (const Installation* installation : installations)
        if (installation->id == id)
            return installation;
    return nullptr;
}
