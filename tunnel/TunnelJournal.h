#pragma once
#include "UDTTunnelClnt.h"
#include "ryJournalRecord.h"

#include <functional>
#include <map>

class ryJournal;

// The audit records of the tunnels one server carries: "tunnel_open" when a tunnel is let
// through (written before the tunnel starts: a tunnel that cannot be recorded does not start),
// "tunnel_close" when it ends (bytes each way, duration, how it ended), and "tunnel_refused"
// for a target it refuses (at a limited rate: a peer can ask for refusals at will).
// Each record names the server ("server") and the transport, then the fields that the
// caller's context adds (the peer's address, the target, the user).
// Threads: one at a time (the server's task, or the relaying connection's thread); the journal
// itself may be shared.
class TunnelJournal {
public:
    // Adds the fields that tell whose tunnel it is.
    using Context = std::function<void(ryJournalRecord&)>;

    // journal null: nothing is recorded, and every tunnel may open. server and transport
    // ("udp", "tls") are copied; serverContext adds what every record of this server carries
    // (such as the installation whose tunnels it serves).
    TunnelJournal(ryJournal* journal, const char* server, const char* transport,
                  Context serverContext = nullptr);

    // Records the opening of tunnel (any pointer that names it until Closed); false when the
    // journal cannot be written.
    bool Opened(const void* tunnel, const Context& context);
    // Records the end of a tunnel that Opened recorded; a tunnel it does not know is ignored.
    void Closed(const void* tunnel, const TunnelMeter& meter, const char* end);
    void Refused(const Context& context, const char* reason);
    bool IsRecording() const { return mJournal != nullptr; }

    // How a tunnel that a server side carried has ended, from that server's view (the far side
    // is the client, the local side the service); stopping: the server is ending it.
    static const char* EndText(const UDTTunnelClnt& tunnel, bool stopping = false);

private:
    struct Open {
        Context context;
        int64_t startedMs;
    };
    ryJournalRecord Record(const char* event, const Context& context) const;

    ryJournal* mJournal;
    std::string mServer;
    std::string mTransport;
    Context mServerContext;
    std::map<const void*, Open> mOpen;
};
