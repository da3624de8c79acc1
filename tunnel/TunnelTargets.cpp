/*
 * Parses the allowed-target list into host:port entries, each optionally mapped to another
 * address, and checks a tunnel's target line against them. Add splits the list on separators and
 * passes each non-empty piece to AddEntry, which parses the halves with SplitTarget and refuses
 * duplicates through Find. Resolve parses a line the same way and returns the matching entry's
 * destination.
 */
#include "TunnelTargets.h"

#include "ryHostPort.h"
#include "ryStringList.h"

#include <cstring>

namespace {

const char* const kSeparators = ",; \t";

} // namespace

bool TunnelTargets::SplitTarget(const char* text, ryString& host, int& port) {
    if (!text)
        return false;
    // strnlen: a target line from the network may be long; nothing beyond the limit is read.
    size_t length = strnlen(text, size_t(kMaxTargetLength) + 1);
    // A text of exactly 300 bytes passes; anything longer stops strnlen at 301 and is refused.
    if (length > size_t(kMaxTargetLength))
        return false;
    ryString target;
    target.Assign(text, int32_t(length));
    return ryHostPort::ParseHostPort(target, host, port);
}

bool TunnelTargets::Add(const char* list, ryString& error) {
    ryStringList pieces;
    ryString(list ? list : "").Split(pieces, kSeparators);
    // Runs of separators give empty pieces, as between the comma and the blank in "a:1, b:2"; they
    // are skipped.
    for (const ryString* piece : pieces)
        if (!piece->IsEmpty() && !AddEntry(*piece, error))
            return false;
    return true;
}

bool TunnelTargets::AddEntry(const ryString& text, ryString& error) {
    int32_t equals = text.FindChar('=');
    ryString from = text;
    // Not Left(): Left(0) would be the whole text.
    if (equals >= 0)
        from.AssignN(text.GetText(), equals);
    // Without '=' both halves are the whole text, so the entry maps to its own address.
    ryString to = equals < 0 ? text : text.Mid(equals + 1);
    Entry entry;
    // A second '=' makes the piece malformed, as in "a:1=b:2=c:3".
    bool oneEquals = equals < 0 || to.FindChar('=') < 0;
    if (!oneEquals || !SplitTarget(from.GetText(), entry.host, entry.port) ||
        !SplitTarget(to.GetText(), entry.toHost, entry.toPort)) {
        error.Format("'%s' is neither host:port nor host:port=host:port (port 1 to 65535)",
                     text.GetText());
        return false;
    }
    // Two entries for one address would leave open which of them a tunnel reaches.
    if (Find(entry.host, entry.port)) {
        error.Format("'%s' names %s:%d a second time", text.GetText(), entry.host.GetText(),
                     entry.port);
        return false;
    }
    mEntries.push_back(entry);
    return true;
}

bool TunnelTargets::Resolve(const char* target, ryString& host, int& port) const {
    ryString targetHost;
    int targetPort = 0;
    if (!SplitTarget(target, targetHost, targetPort))
        return false;
    const Entry* entry = Find(targetHost, targetPort);
    if (!entry)
        return false;
    host = entry->toHost;
    port = entry->toPort;
    return true;
}

bool TunnelTargets::IsEmpty() const {
    return mEntries.empty();
}

const TunnelTargets::Entry* TunnelTargets::Find(const ryString& host, int port) const {
    for (const Entry& entry : mEntries)
        if (entry.port == port && entry.host.EqualsNoCase(host.GetText()))
            return &entry;
    return nullptr;
}
