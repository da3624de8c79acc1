/*
 * Writes a server's tunnel audit records to an optional journal. Record builds every record with
 * the same leading fields. Opened and Closed pair up through mOpen, keyed by the caller's tunnel
 * pointer, so the close record repeats the open record's context and can add the duration. Refused
 * writes alone, and EndText turns a finished tunnel's relay end and outcome into the text that
 * Closed stores.
 */
#include "TunnelJournal.h"

#include "ryJournal.h"

TunnelJournal::TunnelJournal(ryJournal* journal, const char* server, const char* transport,
                             Context serverContext)
    : mJournal(journal), mServer(server), mTransport(transport),
      mServerContext(std::move(serverContext)) {}

// The fields go in a fixed order: server, transport, then the server's context, then the caller's
// context.
ryJournalRecord TunnelJournal::Record(const char* event, const Context& context) const {
    ryJournalRecord record(event);
    record.Add("server", mServer).Add("transport", mTransport);
    if (mServerContext)
        mServerContext(record);
    if (context)
        context(record);
    return record;
}

bool TunnelJournal::Opened(const void* tunnel, const Context& context) {
    // Without a journal every tunnel may open, and nothing goes into mOpen, so its Closed writes
    // nothing.
    if (!mJournal)
        return true;
    // When the write fails, no entry is kept, so a later Closed for this tunnel records nothing.
    if (!mJournal->Write(Record("tunnel_open", context)))
        return false;
    // The context is kept so that the close record names the same peer, target and user as the
    // open record.
    mOpen[tunnel] = Open{context, ryJournalRecord::NowMs()};
    return true;
}

void TunnelJournal::Closed(const void* tunnel, const TunnelMeter& meter, const char* end) {
    auto it = mOpen.find(tunnel);
    // Unknown tunnels are skipped, so a tunnel closed twice is recorded only once.
    if (!mJournal || it == mOpen.end())
        return;
    ryJournalRecord record = Record("tunnel_close", it->second.context);
    // The server's local side is the service: what it sent went to the client.
    record.AddNumber("bytes_to_target", meter.GetDown())
        .AddNumber("bytes_from_target", meter.GetUp())
        .AddNumber("duration_ms", ryJournalRecord::NowMs() - it->second.startedMs)
        .Add("end", end);
    mJournal->Write(record);
    // Erasing the entry frees the pointer, so a new tunnel at the same address starts a fresh
    // entry.
    mOpen.erase(it);
}

void TunnelJournal::Refused(const Context& context, const char* reason) {
    if (!mJournal)
        return;
    ryJournalRecord record = Record("tunnel_refused", context);
    record.Add("reason", reason);
    mJournal->WriteLimited(record);
}

const char* TunnelJournal::EndText(const UDTTunnelClnt& tunnel, bool stopping) {
    switch (tunnel.GetRelayEnd()) {
    case TunnelRelay::End::kFarEnded:
        // Both sides have ended (a session is half-closed: who began cannot be told).
        return "closed";
    case TunnelRelay::End::kLocalEnded:
        return "closed by the service";
    case TunnelRelay::End::kLocalGone:
        return "service gone";
    // A relay still running falls through to the outcome check: when not stopping and the outcome
    // is not kStopped, the answer is "failed".
    case TunnelRelay::End::kRunning:
        break;
    }
    // Never relayed to its end: stopped with the server, or the service was not reached.
    return stopping || tunnel.GetOutcome() == UDTTunnelClnt::Outcome::kStopped ? "server stopped"
                                                                               : "failed";
}
