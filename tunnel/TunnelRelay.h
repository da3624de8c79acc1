#pragma once
#include <cstdint>
#include <memory>

class TunnelSide;

// The rules of one tunnel's relay, without I/O, locks or a clock of its own: the driver calls
// Step after anything happened on either side (and at the deadline), with the time and what
// became ready; the relay moves what can move through the two sides, and tells what to wait
// for, when to come back, what happened (for the log) and whether the tunnel is done. A side
// is read or written only after it was reported ready and until it had nothing more or no
// room, so a step costs no call that is bound to find nothing.
//
// - Each direction holds at most one buffer and reads its source only while that buffer is
//   empty and the sink has sent everything it took: a stalled program or a slow link pushes
//   back instead of growing memory.
// - When the far side ends, everything it sent is written to the local side before the local
//   side's writing is shut and the relay is done.
// - When the local side ends, everything it sent is handed to the far side first. Then the far
//   side may still answer: its writing is shut (a session's FIN ends the session both ways)
//   only once it was silent for the linger time; a far side that cannot be half-closed (the
//   TLS stream) ends the relay then, once it has sent everything.
// - Once the far side takes nothing more, what the local side still sends is read and counted
//   as dropped, so that closing its connection later does not reset it.
//
// Threads: one owner thread.
class TunnelRelay {
public:
    // Bytes moved per read: large pieces cost fewer system calls and wake-ups per byte.
    static constexpr int32_t kBufferSize = 64 * 1024;

    // What happened, for the driver's log: bits of TakeEvents.
    enum Event : uint32_t {
        kLocalEnded = 1,   // the local side sends nothing more
        kFarEnded = 2,     // the far side sends nothing more
        kFarGone = 4,      // the far side takes nothing more while bytes were on their way
        kLingerExpired = 8 // the far side was silent for the linger time after the local end
    };
    enum class End {
        kRunning,
        kFarEnded,   // the far side ended and everything it sent was written
        kLocalEnded, // the local side ended, the far side lingered out and has sent everything
        kLocalGone   // the local side takes nothing more
    };

    // lingerMs: how long the far side may stay silent after the local side ended (0: not at
    // all). farHalfCloses: whether shutting the far side's writing lets it still answer (a
    // session) or the relay ends instead (the TLS stream). The sides outlive the relay.
    TunnelRelay(TunnelSide& local, TunnelSide& far, int32_t lingerMs, bool farHalfCloses);

    // What became ready since the last step: bits for Step.
    enum Ready : uint32_t {
        kLocalReadable = 1,
        kLocalWritable = 2,
        kFarReadable = 4,
        kFarWritable = 8,
        kAllReady = 15
    };

    // Moves what can move now; now is any steady clock in milliseconds.
    void Step(int64_t now, uint32_t ready);
    // The events since the last call.
    uint32_t TakeEvents();

    bool WantsLocalRead() const;
    bool WantsLocalWrite() const { return !mDown.IsEmpty(); }
    bool WantsFarRead() const;
    bool WantsFarWrite() const { return !mUp.IsEmpty() && !mFarGone; }
    // When Step must run again without an event (the linger's end); -1: only on events.
    int64_t GetDeadline() const { return Lingers() ? mLingerDeadline : -1; }

    bool IsDone() const { return mEnd != End::kRunning; }
    End GetEnd() const { return mEnd; }
    // Bytes of the local side that the far side never took: those it held when it took
    // nothing more, and those read after that.
    int64_t GetDropped() const { return mDropped; }
    // Bytes of the local side that the relay holds because the far side is full: dropped too
    // when the relay stops here.
    int32_t GetHeldUp() const { return mUp.Left(); }
    // Bytes the far side took from the local side (up), and the local side from the far side
    // (down).
    int64_t GetMovedUp() const { return mMovedUp; }
    int64_t GetMovedDown() const { return mMovedDown; }

private:
    // Bytes read from a source that its sink has not taken yet.
    struct Held {
        std::unique_ptr<char[]> bytes{new char[kBufferSize]};
        int32_t offset = 0;
        int32_t length = 0;
        bool IsEmpty() const { return offset == length; }
        int32_t Left() const { return length - offset; }
        void Clear() { offset = length = 0; }
    };

    // One move each way; true when something moved or changed.
    bool MoveUp(int64_t now);
    bool MoveDown(int64_t now);
    // Offers the held bytes to the sink: false when it takes nothing more.
    bool Offer(TunnelSide& sink, uint32_t writable, Held& held, bool& moved, int64_t& count);
    // Reads from source if it may have bytes: what Read answered (0 when not asked).
    int32_t Take(TunnelSide& source, uint32_t readable, Held& held);
    // After the local end, once the far side has all: linger, then shut or end.
    bool FinishUp(int64_t now);
    bool Lingers() const { return mLingerArmed && !mLingerDone; }
    void Finish(End end);

    TunnelSide& mLocal;
    TunnelSide& mFar;
    const int32_t mLingerMs;
    const bool mFarHalfCloses;
    Held mUp;   // local → far
    Held mDown; // far → local
    bool mLocalEnded = false;
    bool mFarEnded = false;
    bool mFarGone = false;
    bool mFarShut = false;
    bool mLingerArmed = false;
    bool mLingerDone = false;
    int64_t mLingerDeadline = 0;
    int64_t mDropped = 0;
    int64_t mMovedUp = 0;
    int64_t mMovedDown = 0;
    uint32_t mEvents = 0;
    // The sides that may have bytes or room (Ready bits): set by Step, cleared when a side had
    // nothing or no room.
    uint32_t mReady = kAllReady;
    End mEnd = End::kRunning;
};
