#pragma once
#include "RedirectSrv.h"
#include "ryListField.h"
#include "ryMessage.h"
#include "ryObject.h"
#include "ryString.h"

#include <cstdint>
#include <functional>
#include <vector>

// The connections remote mode has made, one line per tool start (and the main register's
// redirector, and the remote administration program's tunnel): what they carried, how fast,
// and what state they are in. The worker hands in the redirector's counters and whether the
// program runs whenever the dialog asks, with the time, so nothing here reads a clock, a socket
// or a process. A line that ended or failed stays until Clear, and its end is logged once.
//
// States: connecting (no tunnel has carried bytes yet), open, closing (a disconnect is under
// way), ended (disconnected by the user, or its program ended and no tunnel is open), failed
// (tunnels failed, none ever carried bytes and none is open). Ended is final; a failed line
// comes back as open once a later tunnel of its redirector carries bytes.
//
// Threads: the owner's thread alone.
class RemoteConnections : public ryObject {
public:
    // Lines kept at most: beyond, the oldest ended or failed lines are forgotten.
    static constexpr int32_t kMaxLines = 256;
    // The separator of the items of one list field in the "connections" message.
    static constexpr char kSeparator = ryListField::kSeparator;
    static constexpr const char* kUserEnded = "Vom Benutzer getrennt";
    static constexpr const char* kProgramEnded = "Programm beendet";

    enum class State { kConnecting, kOpen, kClosing, kEnded, kFailed };

    // What a line is about, when it starts.
    struct Start {
        ryString installation;
        ryString tool;      // "SSH", "Dateien", "Browser", "VNC", "Verwalten", "Hauptkasse"
        ryString transport; // "UDP" or "TLS"
        int port = 0;
    };
    struct Row {
        int32_t id = 0;
        Start start;
        int64_t since = 0; // Unix seconds
        int64_t up = 0;
        int64_t down = 0;
        int64_t rateUp = 0; // bytes per second since the previous snapshot
        int64_t rateDown = 0;
        int32_t rttMs = -1; // -1: none (TLS, or no open session)
        int32_t retransPerMille = -1;
        State state = State::kConnecting;
        ryString reason;
        bool running = false;
    };

    // Told of each line when it starts and each time it becomes final (ended or failed).
    using Observer = std::function<void(const Row& row)>;
    void SetObserver(Observer observer) { mObserver = std::move(observer); }

    // A new line; its id is unique in this program's run. nowMs: any steady clock.
    int32_t Add(const Start& start, int64_t unixSeconds, int64_t nowMs, bool running);
    // A snapshot of the line's redirector and program at nowMs: figures, rates and state. True
    // when the line ended or failed just now. Ignored for unknown and ended lines.
    bool Update(int32_t id, const RedirectSrv::Counters& counters, bool running, int64_t nowMs);
    // A disconnect has begun.
    void SetClosing(int32_t id);
    // The line ended for reason (its program and redirector are gone). True when it was not
    // final before.
    bool End(int32_t id, const ryString& reason);
    // Forgets the ended and failed lines; how many.
    int32_t Clear();

    bool Has(int32_t id) const { return Find(id) != nullptr; }
    const Row* Find(int32_t id) const;
    std::vector<Row> GetRows() const;
    // Lines neither ended nor failed.
    int32_t GetActiveCount() const;
    static bool IsFinal(State state) { return state == State::kEnded || state == State::kFailed; }
    static const char* StateName(State state);

    // The GUI message "connections": "count", and per row the list fields "id",
    // "installation", "tool", "transport", "port", "since", "up", "down", "rateup", "ratedown",
    // "rtt", "retrans" (empty without figures), "state", "reason", "running" ("1" or "0"),
    // each a list joined by kSeparator in the same order. ConnectionList reads it.
    void Fill(ryMessage& message) const;

private:
    // A row and the snapshot its rates are measured from.
    struct Line {
        Row row;
        int64_t markMs = 0;
        int64_t markUp = 0;
        int64_t markDown = 0;
    };
    Line* FindLine(int32_t id);
    static void Measure(Line& line, const RedirectSrv::Counters& counters, int64_t nowMs);
    static State StateOf(const Row& row, const RedirectSrv::Counters& counters);
    // Final now: logged once.
    void Finish(Row& row, State state, const ryString& reason);
    // Makes room for one more line.
    void MakeRoom();

    std::vector<Line> mLines;
    int32_t mNextId = 1;
    Observer mObserver;
};
