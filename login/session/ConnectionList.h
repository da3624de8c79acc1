#pragma once

#include "RemoteConnections.h"
#include "ryMessage.h"
#include "ryObject.h"
#include "ryString.h"

#include <cstdint>
#include <ctime>
#include <vector>

// The program's open tools and tunnels as the remote worker reports them in its "connections"
// message (RemoteConnections::Fill), as rows for the window, and the German texts the window
// shows for them.
// The message carries each column as one field of items joined by 0x08 ("id", "installation",
// "tool", "transport", "port", "since", "up", "down", "rateup", "ratedown", "rtt", "retrans",
// "state", "reason", "running") and the number of open connections in "count". A row whose id
// or figures cannot be read is left out with a log line; a text item that is missing is empty.
// Threads: one thread at a time (the dialog's).
class ConnectionList : public ryObject {
public:
    // The rows are the worker's own (RemoteConnections writes the message).
    using Row = RemoteConnections::Row;
    using State = RemoteConnections::State;
    static bool IsOpen(const Row& row) { return !RemoteConnections::IsFinal(row.state); }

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
    static ryString SinceText(int64_t since, time_t now);

private:
    std::vector<Row> mRows;
    int mOpenCount = 0;
};
