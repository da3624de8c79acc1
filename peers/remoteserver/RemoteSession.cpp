#include "RemoteSession.h"

#include "FileService.h"
#include "ListJoiner.h"
#include "MessageMask.h"
#include "MessageSink.h"
#include "RemoteServerConfig.h"
#include "RemoteServices.h"
#include "TunnelTargets.h"
#include "TunnelTransport.h"
#include "ryRandom.h"

#include <cstring>

namespace {

const char* const kNotLoggedIn = "Bitte zuerst anmelden!";
// The wire carries Latin-1: 0xFC is the u umlaut.
const char* const kNotAdmin = "Nur f\xfcr Administratoren!";
// Marks a logins row that only an "init" made (Latin-1, like everything on the wire).
const char* const kUnverifiedMark = " (ungepr\xfc"
                                    "ft)";
const char* const kUnknownRequest = "Unbekannte Anfrage: %s";
const char* const kTunnelRefused = "Tunnel nicht erlaubt";
const char* const kTargetRefused = "Ziel nicht erlaubt: %s";
const char* const kTunnelLocked = "Zu viele Fehlversuche, bitte sp\xe4"
                                  "ter erneut versuchen";
const char* const kTargetUnreachable = "Ziel nicht erreichbar";
const char* const kNoTunnels = "Keine Tunnel zu dieser Installation";
const char* const kNoLoginTunnel = "Kein Tunnel zu dieser Anmeldung";
// What the client's own tunnel key ("startloginvpn") may be: Base64 of 16 to 64 bytes.
const int32_t kMinClientKey = 24;
const int32_t kMaxClientKey = 88;
const char* const kBase64Characters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
const char* const kTunnelNotHere = "Tunnel auf dieser Verbindung nicht m\xf6glich";
// The ssldata of a tunnel to a login starts with it.
const char kLoginMark = 'L';
// Bounds of the client's texts in replies and log lines.
const int32_t kShownSslData = 40;
const int32_t kShownTarget = 80;

} // namespace

// Latin-1, like everything on the wire: 0xE4 is the a umlaut.
const char* const RemoteSession::kJournalDown =
    "Der Server kann sein Zugriffsprotokoll nicht schreiben und nimmt darum keine Anmeldungen "
    "und Tunnel an. Bitte sp\xe4ter erneut versuchen oder den Betreiber des Servers "
    "verst\xe4ndigen.";

RemoteSession::RemoteSession(RemoteServices& services, const ryString& address,
                             const ryString& peer)
    : mServices(services), mAddress(address), mPeer(peer) {}

RemoteSession::~RemoteSession() {
    End();
}

void RemoteSession::End() {
    if (mUser)
        JournalLogout("connection closed");
    if (mLoginId != 0) {
        // The login's tunnel keys end with it: those for tunnels to its desktop, and every key
        // it was given, to an installation or to another login's desktop.
        ryString sslData;
        sslData.Format("%c%d", kLoginMark, mLoginId);
        TunnelGrants& grants = mServices.GetTunnelGrants();
        grants.Revoke(sslData);
        grants.RevokeIssuedTo(mLoginId);
        mServices.GetLogins().Remove(mLoginId);
    }
    mLoginId = 0;
    mUser = nullptr;
}

bool RemoteSession::Handle(const ryMessage& request, MessageSink& out) {
    if (request.IsNamed("init"))
        Init(request);
    else if (request.IsNamed("login"))
        Login(request, out);
    else if (request.IsNamed("ssltunnel")) {
        // The connection checks it (CheckTunnel) before the request would get here.
        Log(1, "RemoteSession %s: ssltunnel on a connection that does not relay", mPeer.GetText());
        out.Write(ErrorReply(kTunnelNotHere));
    } else if (!NeedsLogin(request))
        RefuseUnknown(request, out);
    else if (!mUser)
        RefuseUnauthorized(request, out, kNotLoggedIn);
    else if (NeedsAdmin(request) && !mUser->admin)
        RefuseUnauthorized(request, out, kNotAdmin);
    else if (request.IsNamed("getinstallations"))
        GetInstallations(out);
    else if (request.IsNamed("getlogins"))
        GetLogins(out);
    else if (request.IsNamed("startvpn"))
        StartVpn(request, out);
    else if (request.IsNamed("startloginvpn"))
        StartLoginVpn(request, out);
    else
        mServices.GetFiles().Serve(out, request);
    // The download request without "keepalive" ends the connection after its answer.
    return !request.IsNamed("file") || request.GetField("keepalive") == "1";
}

bool RemoteSession::IsKnown(const ryMessage& request) {
    return request.IsNamed("init") || request.IsNamed("login") || request.IsNamed("ssltunnel") ||
           NeedsLogin(request);
}

bool RemoteSession::CheckTunnel(const ryMessage& request, MessageSink& out, ryString& host,
                                int& port) {
    const ryString& sslData = request.GetField("ssldata");
    ryString target;
    target.Format("%s:%s", request.GetField("remotesrv").GetText(),
                  request.GetField("remoteport").GetText());
    FailureLockout& lockout = mServices.GetTunnelLockout();
    if (lockout.IsLocked(mAddress)) {
        RefuseTunnel(out, kTunnelLocked, sslData, target, "address locked after wrong keys");
        return false;
    }
    ryString user;
    const TunnelTargets* targets = TunnelTargetsFor(sslData, request.GetField("key"), user);
    if (!targets) {
        lockout.Count(mAddress);
        RefuseTunnel(out, kTunnelRefused, sslData, target,
                     lockout.IsLocked(mAddress) ? "wrong key or ssldata, address now locked"
                                                : "wrong key or ssldata");
        return false;
    }
    if (!targets->Resolve(target.GetText(), host, port)) {
        ryString text;
        text.Format(kTargetRefused, MessageMask::Printable(target, kShownTarget).GetText());
        RefuseTunnel(out, text, sslData, target, "target not in the table");
        return false;
    }
    Log(1, "RemoteSession %s: tunnel for %s to %s, connecting %s:%d", mPeer.GetText(),
        MessageMask::Printable(sslData, kShownSslData).GetText(),
        MessageMask::Printable(target, kShownTarget).GetText(), host.GetText(), port);
    ryString service;
    service.Format("%s:%d", host.GetText(), port);
    mTunnelContext = MakeTunnelContext(sslData, target, user, service);
    return true;
}

TunnelJournal::Context RemoteSession::MakeTunnelContext(const ryString& sslData,
                                                        const ryString& target,
                                                        const ryString& user,
                                                        const ryString& service) const {
    std::string source = mAddress.GetText();
    std::string userText = user.GetText();
    std::string targetText = MessageMask::Printable(target, kShownTarget).GetText();
    std::string serviceText = service.GetText();
    int32_t loginId = sslData.CharAt(0) == kLoginMark ? ParseId(sslData.GetText() + 1) : 0;
    int32_t installationId = loginId == 0 ? ParseId(sslData.GetText()) : 0;
    std::string shownSslData = MessageMask::Printable(sslData, kShownSslData).GetText();
    return [=](ryJournalRecord& record) {
        record.Add("source", source);
        if (!userText.empty())
            record.Add("user", userText);
        if (installationId != 0)
            record.AddNumber("installation", installationId);
        else if (loginId != 0)
            record.AddNumber("target_login", loginId);
        else
            record.Add("ssldata", shownSslData);
        record.Add("target", targetText);
        if (!serviceText.empty())
            record.Add("service", serviceText);
    };
}

ryMessage RemoteSession::TunnelUnrecorded() {
    ryMessage reply = ErrorReply(kJournalDown);
    reply.SetField("error", kJournalDown);
    return reply;
}

ryMessage RemoteSession::TunnelAnswer() {
    ryMessage answer(ryString("ssltunnel"));
    answer.SetField("status", "ok");
    return answer;
}

ryMessage RemoteSession::TunnelFailure() {
    ryMessage reply = ErrorReply(kTargetUnreachable);
    reply.SetField("error", kTargetUnreachable);
    return reply;
}

const TunnelTargets* RemoteSession::TunnelTargetsFor(const ryString& sslData, const ryString& key,
                                                     ryString& user) const {
    TunnelGrants& grants = mServices.GetTunnelGrants();
    // A zero byte would end the id early and let "7<NUL>x" pass for "7".
    if (int32_t(strlen(sslData.GetText())) != sslData.GetLength())
        return nullptr;
    if (sslData.CharAt(0) == kLoginMark) {
        int32_t loginId = ParseId(sslData.GetText() + 1);
        bool granted = loginId != 0 && grants.Check(sslData, key, &user) && IsLoginListed(loginId);
        return granted ? &mServices.GetConfig().loginTunnelTargets : nullptr;
    }
    const Installation* installation =
        mServices.GetConfig().FindInstallation(ParseId(sslData.GetText()));
    if (!installation || !installation->OffersTunnels())
        return nullptr;
    // Both checks always run: the time does not tell which key it was.
    bool configured = TunnelGrants::KeysEqual(installation->key, key);
    bool issued = grants.Check(sslData, key, &user);
    return configured || issued ? &installation->targets : nullptr;
}

bool RemoteSession::IsLoginListed(int32_t loginId) const {
    return mServices.GetLogins().Contains(loginId);
}

void RemoteSession::RefuseTunnel(MessageSink& out, const ryString& userText,
                                 const ryString& sslData, const ryString& target,
                                 const char* reason) {
    // Never the key: the log is no place for a credential.
    Log(1, "RemoteSession %s: tunnel for ssldata '%s' to '%s' refused: %s", mPeer.GetText(),
        MessageMask::Printable(sslData, kShownSslData).GetText(),
        MessageMask::Printable(target, kShownTarget).GetText(), reason);
    TunnelJournal(&mServices.GetJournal(), kRelayServer, "tls")
        .Refused(MakeTunnelContext(sslData, target, ryString(), ryString()), reason);
    ryMessage reply = ErrorReply(userText);
    reply.SetField("error", userText.GetText());
    out.Write(reply);
}

int32_t RemoteSession::ParseId(const char* text) {
    if (!text || *text < '1' || *text > '9')
        return 0;
    long long id = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9')
            return 0;
        id = id * 10 + (*c - '0');
        if (id > 0x7FFFFFFF)
            return 0;
    }
    return int32_t(id);
}

bool RemoteSession::NeedsLogin(const ryMessage& request) {
    return request.IsNamed("getinstallations") || request.IsNamed("getlogins") ||
           request.IsNamed("file") || request.IsNamed("startvpn") ||
           request.IsNamed("startloginvpn");
}

bool RemoteSession::NeedsAdmin(const ryMessage& request) {
    // Every support user's address, account and host, the desktop of their logins, and the
    // remote administration program (the only file served here), are for administrators
    // alone.
    return request.IsNamed("getlogins") || request.IsNamed("file") ||
           request.IsNamed("startloginvpn");
}

void RemoteSession::StartVpn(const ryMessage& request, MessageSink& out) {
    const ryString& instId = request.GetField("instid");
    const Installation* installation =
        mServices.GetConfig().FindInstallation(ParseId(instId.GetText()));
    // An installation the user does not see is answered as one that does not exist.
    if (!installation || !mUser->Sees(installation->id) || !installation->OffersTunnels()) {
        Log(1, "RemoteSession %s: startvpn for installation '%s' refused", mPeer.GetText(),
            MessageMask::Printable(instId, kShownSslData).GetText());
        JournalRefusal("startvpn", "installation not offered");
        out.Write(ErrorReply(kNoTunnels));
        return;
    }
    // TLS when the client asks for it and the installation's tools take it.
    bool ssl =
        request.GetField("ssl_request") == "1" &&
        TunnelTransportFor(installation->ssl, TunnelUse::kInstallation) == TunnelTransport::kTls;
    ryJournalRecord record = Record("tunnel_grant");
    record.Add("kind", "startvpn")
        .AddNumber("installation", installation->id)
        .Add("transport", ssl ? "tls" : "udp");
    if (!Journal(record)) {
        out.Write(ErrorReply(kJournalDown));
        return;
    }
    ryMessage reply(ryString("startvpn"));
    reply.SetField("ssl_response", ssl ? "1" : "0");
    reply.SetLongField("port", installation->port);
    if (ssl) {
        // A key of its own for the TLS tunnels of this installation, for a while.
        ryString key = ryRandom::Base64Key(kKeyBytes);
        ryString sslData;
        sslData.Format("%d", installation->id);
        mServices.GetTunnelGrants().Issue(sslData, key, mLoginId, mUser->name);
        reply.SetField("key", key.GetText());
    } else {
        reply.SetField("key", installation->key.GetText());
    }
    Log(1, "RemoteSession %s: startvpn for installation %d, %s", mPeer.GetText(), installation->id,
        ssl ? "TLS" : "reliable UDP");
    out.Write(reply);
}

void RemoteSession::StartLoginVpn(const ryMessage& request, MessageSink& out) {
    const ryString& loginText = request.GetField("loginid");
    const ryString& key = request.GetField("key");
    int32_t loginId = ParseId(loginText.GetText());
    // The key is the client's own: a Base64 text of the size it makes, nothing else.
    bool keyFits = key.GetLength() >= kMinClientKey && key.GetLength() <= kMaxClientKey &&
                   int32_t(strspn(key.GetText(), kBase64Characters)) == key.GetLength();
    if (loginId == 0 || !IsLoginListed(loginId) || !keyFits ||
        mServices.GetConfig().loginTunnelTargets.IsEmpty()) {
        Log(1, "RemoteSession %s: startloginvpn for login '%s' refused", mPeer.GetText(),
            MessageMask::Printable(loginText, kShownSslData).GetText());
        JournalRefusal("startloginvpn", "login not offered");
        out.Write(ErrorReply(kNoLoginTunnel));
        return;
    }
    ryJournalRecord record = Record("tunnel_grant");
    record.Add("kind", "startloginvpn").AddNumber("target_login", loginId).Add("transport", "tls");
    if (!Journal(record)) {
        out.Write(ErrorReply(kJournalDown));
        return;
    }
    // Tunnels to a login go through this server over TLS only, with the client's key.
    ryString sslData;
    sslData.Format("%c%d", kLoginMark, loginId);
    mServices.GetTunnelGrants().Issue(sslData, key, mLoginId, mUser->name);
    ryMessage reply(ryString("startloginvpn"));
    reply.SetField("ssl_response", "1");
    reply.SetField("port", "0");
    reply.SetField("key", key.GetText());
    Log(1, "RemoteSession %s: startloginvpn for login %d", mPeer.GetText(), loginId);
    out.Write(reply);
}

void RemoteSession::Init(const ryMessage& request) {
    const ryString& installId = request.GetField("installid");
    const Installation* installation =
        installId.IsInteger() ? mServices.GetConfig().FindInstallation(installId.ToInt()) : nullptr;
    // A client that logged in keeps its user as description.
    if (mUser) {
        RecordLogin(request, mUser->name);
        return;
    }
    // Anyone may announce any installation id: without a login the row says so, so that an
    // administrator does not take it for that installation.
    RecordLogin(request, installation ? installation->desc : request.GetField("hostname"), true);
}

void RemoteSession::Login(const ryMessage& request, MessageSink& out) {
    int32_t lockedSeconds = 0;
    // A new login on a connection ends the user's time on it, whatever its outcome.
    if (mUser)
        JournalLogout("new login");
    mUser = mServices.GetPasswords().Check(request.GetField("user"), request.GetField("pwd"),
                                           mAddress, mPeer, &lockedSeconds);
    if (!mUser) {
        ryJournalRecord record = Record("login");
        record.Add("user", ClientText(request.GetField("user")))
            .Add("result", "denied")
            .Add("reason", lockedSeconds > 0 ? "locked" : "wrong password");
        // Anyone can ask for refusals: they are recorded at a limited rate.
        mServices.GetJournal().WriteLimited(record);
        ryMessage reply = DeniedLogin();
        // A locked name is refused whatever the password: the client says so, and for how
        // long, instead of calling the right password wrong.
        if (lockedSeconds > 0) {
            reply.SetField("reason", "locked");
            reply.SetLongField("locked_seconds", lockedSeconds);
        }
        out.Write(reply);
        return;
    }
    RecordLogin(request, mUser->name);
    // Administrators get the key of the remote administration program's tunnel; the others a
    // key that opens nothing.
    const AdminTunnel& admin = mServices.GetConfig().adminTunnel;
    bool adminKey = mUser->admin && admin.enabled;
    ryJournalRecord record = Record("login");
    record.Add("result", "granted").AddFlag("admin", mUser->admin);
    ryJournalRecord grant = Record("tunnel_grant");
    grant.Add("kind", "admin").Add("transport", "udp");
    if (!Journal(record) || (adminKey && !Journal(grant))) {
        RefuseUnrecordedLogin(out);
        return;
    }
    mLoginMs = ryJournalRecord::NowMs();
    ryMessage reply(ryString("login"));
    Log(1, "RemoteSession %s: user %s logged in as login %d%s", mPeer.GetText(),
        mUser->name.GetText(), mLoginId, mUser->admin ? ", administrator" : "");
    reply.SetField("access", "granted");
    reply.SetField("isadmin", mUser->admin ? "J" : "N");
    reply.SetLongField("loginid", mLoginId);
    reply.SetField("key", adminKey ? admin.keyText : ryRandom::Base64Key(kKeyBytes));
    AppendInstallations(reply);
    out.Write(reply);
}

void RemoteSession::RefuseUnrecordedLogin(MessageSink& out) {
    // Unrecorded, the login has not happened: it leaves the logins list, and no logout is
    // recorded for it.
    mUser = nullptr;
    End();
    ryMessage reply = DeniedLogin();
    reply.SetField("reason", "unavailable");
    reply.SetField("text", kJournalDown);
    out.Write(reply);
}

ryMessage RemoteSession::DeniedLogin() {
    ryMessage reply(ryString("login"));
    reply.SetField("access", "denied");
    reply.SetField("isadmin", "N");
    reply.SetField("loginid", "0");
    reply.SetField("key", "");
    reply.SetField("installations", "0");
    return reply;
}

ryJournalRecord RemoteSession::Record(const char* event) const {
    ryJournalRecord record(event);
    record.Add("source", mAddress.GetText());
    if (mUser)
        record.Add("user", mUser->name.GetText());
    if (mUser && mLoginId != 0)
        record.AddNumber("login", mLoginId);
    return record;
}

bool RemoteSession::Journal(const ryJournalRecord& record) {
    if (mServices.GetJournal().Write(record))
        return true;
    Log(0, "RemoteSession %s: refused, the journal cannot be written: %s", mPeer.GetText(),
        mServices.GetJournal().GetError().c_str());
    return false;
}

void RemoteSession::JournalLogout(const char* end) {
    ryJournalRecord record = Record("logout");
    record.AddNumber("duration_ms", ryJournalRecord::NowMs() - mLoginMs).Add("end", end);
    // The user has gone whether or not this is recorded; a failure is logged.
    Journal(record);
}

void RemoteSession::JournalRefusal(const char* request, const char* reason) {
    ryJournalRecord record = Record("refused");
    record.Add("request", request).Add("reason", reason);
    mServices.GetJournal().WriteLimited(record);
}

void RemoteSession::RecordLogin(const ryMessage& request, const ryString& desc, bool unverified) {
    LoginEntry entry;
    entry.id = mLoginId;
    entry.desc = ClientText(desc);
    if (unverified)
        entry.desc.Append(kUnverifiedMark);
    entry.ip = mAddress;
    entry.osUser = ClientText(request.GetField("os_user"));
    entry.osDesc = ClientText(request.GetField("os_desc"));
    entry.hostName = ClientText(request.GetField("hostname"));
    mLoginId = mServices.GetLogins().Record(entry);
}

void RemoteSession::GetInstallations(MessageSink& out) {
    ryMessage reply(ryString("getinstallations"));
    AppendInstallations(reply);
    out.Write(reply);
}

void RemoteSession::GetLogins(MessageSink& out) {
    ryMessage reply(ryString("getlogins"));
    mServices.GetLogins().AppendLists(reply);
    out.Write(reply);
}

void RemoteSession::AppendInstallations(ryMessage& reply) const {
    ListJoiner ids, descs, versions, states, ips, ports, keys, masters, masterPorts, ssls, conns;
    time_t now = mServices.Now();
    int32_t count = 0;
    for (const Installation* installation : mServices.GetConfig().installations) {
        if (!mUser->Sees(installation->id))
            continue;
        ++count;
        ids.Add(installation->id);
        descs.Add(installation->desc);
        versions.Add(installation->version);
        states.Add(installation->StateAt(now));
        ips.Add(installation->ip);
        ports.Add(installation->port);
        keys.Add(installation->key);
        masters.Add(installation->master);
        masterPorts.Add(installation->masterPort);
        ssls.Add(installation->ssl);
        conns.Add(installation->conns);
    }
    reply.SetLongField("installations", count);
    ids.SetField(reply, "ids");
    descs.SetField(reply, "descs");
    versions.SetField(reply, "versions");
    states.SetField(reply, "states");
    ips.SetField(reply, "ips");
    ports.SetField(reply, "ports");
    keys.SetField(reply, "keys");
    masters.SetField(reply, "masters");
    masterPorts.SetField(reply, "masterports");
    ssls.SetField(reply, "ssls");
    conns.SetField(reply, "conns");
}

void RemoteSession::RefuseUnknown(const ryMessage& request, MessageSink& out) {
    ryString name = MessageMask::Printable(request.GetName(), 40);
    ryString text;
    text.Format(kUnknownRequest, name.GetText());
    out.Write(ErrorReply(text));
}

void RemoteSession::RefuseUnauthorized(const ryMessage& request, MessageSink& out,
                                       const char* text) {
    Log(1, "RemoteSession %s: %s refused (%s)", mPeer.GetText(), request.GetName().GetText(),
        mUser ? "no administrator" : "no granted login");
    JournalRefusal(request.GetName().GetText(), mUser ? "no administrator" : "not logged in");
    ryMessage reply = ErrorReply(text);
    // A download client reads only these fields: without them it would take its own copy
    // for current and start it.
    if (request.IsNamed("file")) {
        ryMessage notFound = FileService::NotFoundReply();
        for (const ryField* field : notFound.GetFields())
            reply.SetField(*field);
    }
    out.Write(reply);
}

ryMessage RemoteSession::ErrorReply(const ryString& text) {
    ryMessage reply(ryString("error"));
    reply.SetField("text", text.GetText());
    return reply;
}

ryString RemoteSession::ClientText(const ryString& text) {
    return MessageMask::Printable(text, kMaxClientText);
}
