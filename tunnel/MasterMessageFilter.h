#pragma once
#include "ryObject.h"
#include "ryString.h"
#include "ryWellKnownPorts.h"

#include <cstdint>
#include <functional>

// Rewrites the main register's message stream on its way to the administration program: the
// answers that name a further service inside the installation ("login" with "server",
// "vnc"/"xterm" with "ip" and "display", "extern_adm..." with "ip" and "port") get a local
// redirector each and arrive naming that redirector on this machine instead (re-serialised
// through ryMessage). Messages end with a form feed; the start of an incomplete one is kept
// until its form feed arrives. Every other message, and one that cannot be rewritten (a field
// missing, a host that ryHostPort does not take, a port or display that is no number in
// range, a NUL byte in the text, a redirector that cannot be opened or whose port does not
// fit), passes byte for byte unchanged, the latter with a log line (level 1). Binary-safe: the
// data is taken by length.
// Pure: no sockets; the redirectors come from the callback.
// Threads: one owner thread.
class MasterMessageFilter {
public:
    // Opens a redirector to host and port inside the installation and returns its local port;
    // raises an ryException when it cannot.
    using Redirect = std::function<int(const ryString& host, int port)>;
    // The default port of the database server when "server" names a host alone.
    static constexpr int kDefaultDatabasePort = ryWellKnownPorts::kDatabase;
    // VNC and terminal displays are ports from this one on.
    static constexpr int kDisplayBase = ryWellKnownPorts::kVncBase;
    // maxPending bounds the text kept for an incomplete message (a negative value counts as 0).
    // A message longer than that passes unchanged (logged once), whether it arrives in one
    // chunk or in several: once the incomplete text outgrows the bound it is written out and
    // everything up to and including the next form feed follows it directly. So the output
    // does not depend on how the stream is cut into chunks.
    explicit MasterMessageFilter(Redirect redirect, int32_t maxPending);
    // Appends to out the chunk's bytes as they are to be written: each message completed by
    // the chunk (rewritten or not) with its form feed, in order. The rest after the chunk's
    // last form feed stays pending (unless it is passing as too long). data must not point
    // into out.
    void Filter(const char* data, int32_t length, ryString& out);
    // The start of the incomplete message.
    const ryString& GetPending() const;

private:
    enum class Kind { kOther, kLogin, kDisplay, kExternAdm };

    // What the first bytes of the message text a (na bytes) followed by b (nb bytes) ask for.
    static Kind Classify(const char* a, int32_t na, const char* b, int32_t nb);
    // Writes the complete message text (without form feed) rewritten, or unchanged when it
    // cannot be rewritten, then the form feed.
    void Complete(const char* text, int32_t length, Kind kind, ryString& out);
    // True with the rewritten text form in mRewritten; false (logged) to pass unchanged.
    bool Rewrite(Kind kind);
    // Host and port of a "login" answer's "server" ("host:port", or a host alone for the
    // database port); why set when they cannot be used.
    static void ReadServer(const ryString& server, ryString& host, long& port, ryString& why);
    // The port of a display answer's "display"; why set when it gives none.
    static void ReadDisplay(const ryString& display, long& port, ryString& why);
    // Asks the callback; false (logged) when it raises or answers a port outside 1..65535.
    bool CallRedirect(const ryString& name, const ryString& host, int port, int& localPort);
    void LogOversized();

    Redirect mRedirect;
    int32_t mMaxPending;
    ryString mPending;
    // True while the rest of a message longer than mMaxPending passes up to its form feed.
    bool mPassing = false;
    // A copy of a complete candidate's text (NUL-terminated for ryMessage::Parse).
    ryString mText;
    ryString mRewritten;
    ryObject mLogger;
};
