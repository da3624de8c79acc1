#pragma once

#include "TunnelJournal.h"
#include "ryMessage.h"
#include "ryObject.h"
#include "ryString.h"

#include <cstdint>

class MessageSink;
class RemoteServices;
class TunnelTargets;
struct RemoteUser;

// The requests of one client connection to the remote server, without the socket: "init"
// (announces the client, no reply), "login", after a granted login "getinstallations" and
// "startvpn" (for an installation the user sees), and for administrators also "getlogins",
// "file" and "startloginvpn". Every other request is answered "error" with a "text" for the
// user.
// "ssltunnel" (fields "ssldata", "key", "remotesrv", "remoteport") opens a TLS tunnel on a
// fresh connection and needs no login: its key is its credential. The connection checks it
// with CheckTunnel and relays; Handle only refuses it.
// Texts from the client go into the logins list only as printable, bounded items; a row that
// only an "init" made carries " (ungeprüft)" after its description.
// Every login (granted or denied), logout, tunnel grant, tunnel and refusal is recorded in the
// services' journal before its answer goes out; a login or tunnel that cannot be recorded is
// refused ("error" text kJournalDown), so that nothing happens unrecorded.
// Threads: the connection's thread alone; the services it uses are shared.
class RemoteSession : public virtual ryObject {
public:
    // The longest client text (host name, user, system) kept for the logins list.
    static constexpr int32_t kMaxClientText = 100;
    // Random bytes of the per-login key (Base64: 44 characters).
    static constexpr int32_t kKeyBytes = 32;
    // How the journal names the tunnels this server relays itself.
    static constexpr const char* kRelayServer = "remote server";
    // What a client is told when its login or tunnel cannot be recorded.
    static const char* const kJournalDown;

    // services must outlive the session; address is the client's IPv4 address, peer names
    // the connection in logs.
    RemoteSession(RemoteServices& services, const ryString& address, const ryString& peer);
    ~RemoteSession() override;
    RemoteSession(const RemoteSession&) = delete;
    RemoteSession& operator=(const RemoteSession&) = delete;

    // Writes the replies to request to out; false when the connection is to end after it.
    // Raises what out raises, what a file raises during a transfer, and when no random key
    // can be had.
    bool Handle(const ryMessage& request, MessageSink& out);
    // Whether the session has an answer for a request of this name ("ssltunnel" included,
    // which CheckTunnel answers).
    static bool IsKnown(const ryMessage& request);
    // Checks an "ssltunnel" request. True: host and port are the service on this machine to
    // connect to; the caller connects, answers TunnelAnswer() and relays. False: the "error"
    // reply (its "error" and "text" the reason for the user) is written to out and logged.
    // ssldata is an installation id, whose tunnels present its Key or a key issued for it,
    // or "L<login id>" of a login in the logins list, with a key issued for it; the target
    // "remotesrv:remoteport" must be one of the installation's Targets, or of [LoginTunnel].
    // Wrong credentials count against the client's address (RemoteServices::GetTunnelLockout);
    // a locked address gets no tunnel.
    bool CheckTunnel(const ryMessage& request, MessageSink& out, ryString& host, int& port);
    // The answer to an "ssltunnel" request once its target is connected.
    static ryMessage TunnelAnswer();
    // The answer when the target cannot be reached.
    static ryMessage TunnelFailure();
    // The answer when the tunnel that CheckTunnel allowed cannot be recorded.
    static ryMessage TunnelUnrecorded();
    // Who opens the tunnel that CheckTunnel allowed last, for the journal's records of it.
    const TunnelJournal::Context& GetTunnelContext() const { return mTunnelContext; }
    // The error reply to a request that is not known; the caller counts and logs it.
    static void RefuseUnknown(const ryMessage& request, MessageSink& out);
    // The client has gone: its entry leaves the logins list, and the tunnel keys issued to its
    // login or for its desktop end.
    void End();

    bool IsLoggedIn() const { return mUser != nullptr; }
    int32_t GetLoginId() const { return mLoginId; }

private:
    void Init(const ryMessage& request);
    void Login(const ryMessage& request, MessageSink& out);
    void GetInstallations(MessageSink& out);
    void GetLogins(MessageSink& out);
    // "startvpn": the installation's tunnel server port and key; over TLS (when asked and the
    // installation's tools take it) a key issued for its tunnels through this server.
    void StartVpn(const ryMessage& request, MessageSink& out);
    // "startloginvpn": the client's key is issued for tunnels to the login's desktop, through
    // this server over TLS.
    void StartLoginVpn(const ryMessage& request, MessageSink& out);
    static bool NeedsLogin(const ryMessage& request);
    // The targets the key opens for sslData; null when the pair is no valid credential. user
    // is set to the user the key was issued to (empty for an installation's own key).
    const TunnelTargets* TunnelTargetsFor(const ryString& sslData, const ryString& key,
                                          ryString& user) const;
    // The context of a tunnel's records: the client, the user, the installation or login and
    // the target.
    TunnelJournal::Context MakeTunnelContext(const ryString& sslData, const ryString& target,
                                             const ryString& user, const ryString& service) const;
    // A record of event with the client's address and, once logged in, its user and login.
    ryJournalRecord Record(const char* event) const;
    // Writes a record of an event that must not happen unrecorded; false (logged) when it
    // cannot be written.
    bool Journal(const ryJournalRecord& record);
    void JournalRefusal(const char* request, const char* reason);
    // The user's time on this connection has ended (end: why).
    void JournalLogout(const char* end);
    // Answers a login whose record cannot be written: denied, with the reason for the user.
    void RefuseUnrecordedLogin(MessageSink& out);
    // The answer to a denied login, without its reason.
    static ryMessage DeniedLogin();
    bool IsLoginListed(int32_t loginId) const;
    // Writes the error reply and logs why, naming the client, the ssldata and the target.
    void RefuseTunnel(MessageSink& out, const ryString& userText, const ryString& sslData,
                      const ryString& target, const char* reason);
    static bool NeedsAdmin(const ryMessage& request);

    // Answers "error" with text (and, for "file", a not-found answer).
    void RefuseUnauthorized(const ryMessage& request, MessageSink& out, const char* text);
    // Adds "installations" (the count) and the installation lists the user may see.
    void AppendInstallations(ryMessage& reply) const;
    // unverified: no login backs the row (it came from "init" alone), which its text shows.
    void RecordLogin(const ryMessage& request, const ryString& desc, bool unverified = false);

    static ryMessage ErrorReply(const ryString& text);
    // A decimal id from 1 without sign or leading zero; 0 for anything else.
    static int32_t ParseId(const char* text);
    static ryString ClientText(const ryString& text);

    RemoteServices& mServices;
    ryString mAddress;
    ryString mPeer;
    // The user of the last granted login on this connection; null before and after a denied one.
    const RemoteUser* mUser = nullptr;
    // The client's entry in the logins list; 0 while it has none.
    int32_t mLoginId = 0;
    // When the user logged in (journal milliseconds).
    int64_t mLoginMs = 0;
    TunnelJournal::Context mTunnelContext;
};
