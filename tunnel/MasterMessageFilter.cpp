/*
 * Cuts the main register's byte stream at form feeds, keeps the start of an incomplete message in
 * mPending up to mMaxPending bytes, and handles each complete message in order. Classify picks the
 * kind from the first ten bytes, which may straddle the pending text and the chunk; Rewrite then
 * parses the joined text with ryMessage, checks its host and port fields, asks the Redirect
 * callback for a local port and writes the re-serialised message. mPassing carries an oversized
 * message across chunks so it flows straight out. Any failure writes the original bytes and logs
 * at level 1.
 */
#include "MasterMessageFilter.h"

#include "ryException.h"
#include "ryFrameSplitter.h"
#include "ryHostPort.h"
#include "ryMessage.h"

#include <cstring>
#include <exception>
#include <utility>

namespace {

const char kFormFeed = '\f';
// Classify copies at most this many bytes, the length of its longest prefix.
const int32_t kLongestPrefix = 10; // "extern_adm"
const int kMaxPort = ryHostPort::kMaxPort;

// A prefix match only: "extern_admin" also counts as "extern_adm".
bool StartsWith(const char* head, int32_t headLength, const char* prefix, int32_t prefixLength) {
    return headLength >= prefixLength && memcmp(head, prefix, size_t(prefixLength)) == 0;
}

// A display number: decimal digits after an optional '-'; at least one digit. Large values are
// capped (above any port), so that no count of digits overflows.
bool ParseDisplay(const ryString& text, long& value) {
    const char* p = text.GetText();
    const char* end = p + text.GetLength();
    bool negative = false;
    if (p < end && *p == '-') {
        negative = true;
        ++p;
    }
    if (p == end)
        return false;
    long result = 0;
    for (; p < end; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        result = result * 10 + (*p - '0');
        // Capped at 10 * 65535 = 655350, so "99999999999" reads as 655350; added to kDisplayBase,
        // that or its negative falls outside 1..65535 and IsPort refuses it.
        if (result > 10L * kMaxPort)
            result = 10L * kMaxPort;
    }
    // A negative display is allowed: "-3" gives kDisplayBase - 3, accepted when that is still a
    // port.
    value = negative ? -result : result;
    return true;
}

bool IsPort(long value) {
    return value >= 1 && value <= kMaxPort;
}

// A port field: as every port is read; port unchanged when it is none.
bool ReadPort(const ryString& text, long& port) {
    // On failure port keeps its old value; ReadServer relies on this and resets it to 0.
    int parsed = 0;
    if (!ryHostPort::ParsePort(text, parsed))
        return false;
    port = parsed;
    return true;
}

} // namespace

MasterMessageFilter::MasterMessageFilter(Redirect redirect, int32_t maxPending)
    : mRedirect(std::move(redirect)), mMaxPending(maxPending > 0 ? maxPending : 0) {}

const ryString& MasterMessageFilter::GetPending() const {
    return mPending;
}

void MasterMessageFilter::Filter(const char* data, int32_t length, ryString& out) {
    // A null or empty chunk changes nothing, not even mPassing.
    if (!data || length <= 0)
        return;
    const char* p = data;
    const char* const end = data + length;
    while (p < end) {
        const char* ff = static_cast<const char*>(memchr(p, kFormFeed, size_t(end - p)));
        if (mPassing) {
            // The rest of a message that was too long: straight through up to its form feed.
            const char* stop = ff ? ff + 1 : end;
            ryFrameSplitter::AppendGrowing(out, p, int32_t(stop - p));
            p = stop;
            if (ff)
                mPassing = false;
            continue;
        }
        // piece excludes the form feed itself.
        const int32_t piece = int32_t((ff ? ff : end) - p);
        // 64 bits, so pending length plus piece cannot overflow.
        const int64_t total = int64_t(mPending.GetLength()) + piece;
        if (!ff) {
            // Incomplete: kept, unless it has outgrown the bound.
            if (total > mMaxPending) {
                LogOversized();
                ryFrameSplitter::AppendGrowing(out, mPending.GetText(), mPending.GetLength());
                ryFrameSplitter::AppendGrowing(out, p, piece);
                mPending.Clear();
                mPassing = true;
            } else {
                ryFrameSplitter::AppendGrowing(mPending, p, piece);
            }
            // No form feed means the whole chunk has been used.
            return;
        }
        // A complete message: the pending text and [p, ff).
        Kind kind = Kind::kOther;
        // An over-long complete message is not classified, so it passes as it would have if cut
        // into chunks.
        if (total > mMaxPending)
            LogOversized();
        else
            kind = Classify(mPending.GetText(), mPending.GetLength(), p, piece);
        if (kind == Kind::kOther) {
            // Unchanged: no need to join the pieces.
            ryFrameSplitter::AppendGrowing(out, mPending.GetText(), mPending.GetLength());
            // piece + 1 takes the form feed along.
            ryFrameSplitter::AppendGrowing(out, p, piece + 1);
        } else if (mPending.IsEmpty()) {
            // Nothing pending: rewritten straight from the chunk without copying.
            Complete(p, piece, kind, out);
        } else {
            // Within the bound, so the joined text stays small.
            ryFrameSplitter::AppendGrowing(mPending, p, piece);
            Complete(mPending.GetText(), mPending.GetLength(), kind, out);
        }
        // Cleared on every branch, so the next message starts empty.
        mPending.Clear();
        p = ff + 1;
    }
}

MasterMessageFilter::Kind MasterMessageFilter::Classify(const char* a, int32_t na, const char* b,
                                                        int32_t nb) {
    char head[kLongestPrefix];
    int32_t n = 0;
    // The pending text comes first: pending "ext" and chunk "ern_adm ip=..." give the head
    // "extern_adm".
    for (int32_t i = 0; i < na && n < kLongestPrefix; ++i)
        head[n++] = a[i];
    for (int32_t i = 0; i < nb && n < kLongestPrefix; ++i)
        head[n++] = b[i];
    if (StartsWith(head, n, "login", 5))
        return Kind::kLogin;
    if (StartsWith(head, n, "vnc", 3) || StartsWith(head, n, "xterm", 5))
        return Kind::kDisplay;
    if (StartsWith(head, n, "extern_adm", 10))
        return Kind::kExternAdm;
    return Kind::kOther;
}

void MasterMessageFilter::Complete(const char* text, int32_t length, Kind kind, ryString& out) {
    // Copied so ryMessage::Parse gets a NUL-terminated text.
    mText.Assign(text, length);
    if (Rewrite(kind))
        ryFrameSplitter::AppendGrowing(out, mRewritten.GetText(), mRewritten.GetLength());
    else
        ryFrameSplitter::AppendGrowing(out, text, length);
    ryFrameSplitter::AppendGrowing(out, &kFormFeed, 1);
}

bool MasterMessageFilter::Rewrite(Kind kind) {
    ryMessage message;
    message.Parse(mText.GetText());
    const ryString& name = message.GetName();
    ryString why;
    ryString host;
    long port = 0;

    // Checked across the full length; the Parse call above already stopped at the first NUL.
    if (memchr(mText.GetText(), 0, size_t(mText.GetLength()))) {
        // ryMessage stops at the NUL: its text form would lose the bytes after it.
        why = "a NUL byte in its text";
    } else if (kind == Kind::kLogin) {
        ReadServer(message.GetField("server"), host, port, why);
    } else {
        // The host goes into the redirector's target line "host:port": it is checked as the
        // tools' hosts are, so that it can add neither a field nor a line there.
        host = message.GetField("ip");
        if (host.IsEmpty())
            why = "field ip missing or empty";
        else if (!ryHostPort::IsHost(host))
            why = "field ip is no host name or IPv4 address";
        else if (kind == Kind::kDisplay)
            ReadDisplay(message.GetField("display"), port, why);
        else if (!ReadPort(message.GetField("port"), port))
            why.Format("field port '%s' is no number from 1 to 65535",
                       message.GetField("port").GetText());
    }
    // Any check that failed leaves why set, and the message then goes out unchanged.
    if (!why.IsEmpty()) {
        mLogger.Log(1, "MasterMessageFilter: '%s' passed on unchanged: %s", name.GetText(),
                    why.GetText());
        return false;
    }

    int localPort = 0;
    // CallRedirect logs its own failure.
    if (!CallRedirect(name, host, int(port), localPort))
        return false;
    if (kind == Kind::kLogin) {
        // A local port of 40000 gives server "localhost:40000".
        ryString server("localhost:");
        server.AppendInt(localPort);
        message.SetField("server", server.GetText());
    } else if (kind == Kind::kDisplay) {
        // The display is the local port minus kDisplayBase; a local port of kDisplayBase + 7
        // becomes display 7, and a lower one cannot be expressed.
        if (localPort < kDisplayBase) {
            mLogger.Log(1,
                        "MasterMessageFilter: '%s' passed on unchanged: local port %d is below "
                        "the displays' %d",
                        name.GetText(), localPort, kDisplayBase);
            return false;
        }
        message.SetField("ip", "127.0.0.1");
        message.SetLongField("display", long(localPort) - kDisplayBase);
    } else {
        message.SetField("ip", "127.0.0.1");
        message.SetLongField("port", localPort);
    }
    message.ToText(mRewritten);
    return true;
}

void MasterMessageFilter::ReadServer(const ryString& server, ryString& host, long& port,
                                     ryString& why) {
    // Found before the empty check; harmless, as an empty text returns first.
    const int32_t colon = server.FindChar(':');
    if (server.IsEmpty()) {
        why = "field server missing or empty";
        return;
    }
    // "db" alone gives host "db" with kDefaultDatabasePort.
    if (colon < 0) {
        host = server;
        port = kDefaultDatabasePort;
    } else {
        // The host is the text before the first colon; "db:5432" gives host "db" and port text
        // "5432".
        host.Assign(server.GetText(), colon);
        ryString portText;
        portText.Assign(server.GetText() + colon + 1, server.GetLength() - colon - 1);
        // 0 is outside 1..65535, so it marks an unreadable port for the check below.
        if (!ReadPort(portText, port))
            port = 0;
    }
    if (!ryHostPort::IsHost(host))
        why = "the host of field server is no host name or IPv4 address";
    else if (port == 0)
        why.Format("port of field server '%s' is no number from 1 to 65535", server.GetText());
}

void MasterMessageFilter::ReadDisplay(const ryString& display, long& port, ryString& why) {
    long number = 0;
    // A display of "2" gives port kDisplayBase + 2.
    if (ParseDisplay(display, number) && IsPort(kDisplayBase + number))
        port = kDisplayBase + number;
    else
        why.Format("field display '%s' is no number that gives a port from 1 to 65535",
                   display.GetText());
}

bool MasterMessageFilter::CallRedirect(const ryString& name, const ryString& host, int port,
                                       int& localPort) {
    try {
        localPort = mRedirect(host, port);
    } catch (const ryException& e) {
        mLogger.Log(1, "MasterMessageFilter: '%s' passed on unchanged: no redirector to %s:%d: %s",
                    name.GetText(), host.GetText(), port, e.GetText().GetText());
        return false;
    } catch (const std::exception& e) {
        // Not the callback's contract (an empty callback raises this, too); still no crash.
        mLogger.Log(1, "MasterMessageFilter: '%s' passed on unchanged: no redirector to %s:%d: %s",
                    name.GetText(), host.GetText(), port, e.what());
        return false;
    }
    // Whatever the callback answers must itself be a port before it is written into a message.
    if (!IsPort(localPort)) {
        mLogger.Log(1,
                    "MasterMessageFilter: '%s' passed on unchanged: the redirector to %s:%d "
                    "answered local port %d",
                    name.GetText(), host.GetText(), port, localPort);
        return false;
    }
    return true;
}

void MasterMessageFilter::LogOversized() {
    // Called once per oversized message: after the bound is crossed, mPassing skips
    // classification.
    mLogger.Log(1, "MasterMessageFilter: a message longer than %d bytes, passed on unchanged",
                int(mMaxPending));
}
