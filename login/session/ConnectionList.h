#pragma once

#include "ryMessage.h"
#include "ryObject.h"
#include "ryString.h"

#include <cstdint>
#include <ctime>
#include <vector>

// The program's open tools and tunnels as the remote worker reports them in its "connections"
// message, as typed rows for the window, and the German texts the window shows for them.
// The message carries each column as one field of items joined by 0x08 ("id", "installation",
// "tool", "transport", "port", "since", "up", "down", "rateup", "ratedown", "rtt", "retrans",
// "state", "reason", "running") and the number of open connections in "count". A row whose id
// or figures cannot be read is left out with a log line; a text item that is missing is empty.
// Threads: one thread at a time (the dialog's).
class ConnectionList : public ryObject {
public:
    enum class State { kConnecting, kOpen, kClosing, kEnded, kFailed };

    struct Row {
        int id = 0;
        ryString installation;
        // "SSH", "Dateien", "Browser", "VNC", "Verwalten", "Hauptkasse".
        ryString tool;
        // "UDP" or "TLS".
        ryString transport;
        int port = 0;
        // Seconds since 1970.
        time_t since = 0;
        // Bytes to the installation and from it, and the rates over the last interval.
        long long up = 0;
        long long down = 0;
        long long rateUp = 0;
        long long rateDown = 0;
        // Reliable-UDP sessions only: the round trip and the share of packets sent again;
        // -1 when the worker has none.
        int rttMs = -1;
        int retransPerMille = -1;
        State state = State::kConnecting;
        ryString reason;
        // Its program still runs: ending the connection ends the program too.
        bool running = false;

        bool IsOpen() const { return state != State::kEnded && state != State::kFailed; }
    };

    // Replaces the rows with those of a "connections" message.
    void Take(const ryMessage& message);
    const std::vector<Row>& GetRows() const { return mRows; }
    // Null when there is no row of that id.
    const Row* Find(int id) const;
    // The connections not ended or failed, as the worker counts them.
    int GetOpenCount() const { return mOpenCount; }

    // The texts of a row's cells.
    // "0 B", "950 B", "1,5 KB", "12,3 MB", "2,05 GB".
    static ryString BytesText(long long bytes);
    // The rates to the installation and from it: "1,5 KB/s / 20 B/s".
    static ryString RateText(const Row& row);
    // "23 ms", "" without a figure.
    static ryString RoundTripText(const Row& row);
    // "0,4 %", "" without a figure.
    static ryString RetransmittedText(const Row& row);
    // "Verbindet", "Offen", "Wird getrennt", "Beendet: reason", "Fehlgeschlagen: reason".
    static ryString StateText(const Row& row);
    // "14:03" today, else "12.12. 14:03", in local time.
    static ryString SinceText(time_t since, time_t now);

private:
    std::vector<Row> mRows;
    int mOpenCount = 0;
};
