#pragma once

#include "ryMutex.h"
#include "rySemaphore.h"
#include "rySockRUDPPacket.h"
#include "rySockRUDPWindow.h"

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <set>
#include <vector>

class rySockRUDP;
class rySockRUDPCore;

// One ordered, acknowledged byte stream to a peer, carried by a reliable-UDP socket. The socket
// (rySockRUDPCore) owns it and runs its protocol; its owner writes and reads through it.
//
// Threads: Write, Read, ShutdownWrite, the state queries and the event descriptor may be used
// from any one owner thread at a time, beside the socket's thread; they take only the
// session's lock and never send. Close belongs to the owner and ends with the session deleted.
class rySockRUDPSession : public virtual ryObject {
public:
    // What Write accepts beyond the packets in flight before it tells the writer to wait.
    static constexpr int32_t kSendBufferLimit = 4 * 1024 * 1024;
    // A writer told to wait gets room again once this much is free, so that it refills the
    // buffer in large pieces rather than a packet's worth at a time.
    static constexpr int32_t kWriteResume = 512 * 1024;
    // Packets received and not yet read (in order or not) beyond which data is dropped
    // unacknowledged, so that the peer sends it again later.
    static constexpr int32_t kReceiveLimit = 8192;
    // What received data may hold of memory: each session up to kHeldLimit, charged by what
    // it really holds (packed records for data in order, the bytes themselves and a fixed
    // overhead for a packet beyond a gap), so that tiny packets cannot pin whole records. The
    // first kHeldGuaranteed of each session are always there; beyond that, sessions share what
    // the process allows (SetProcessHeldLimit).
    static constexpr int64_t kHeldLimit =
        int64_t(kReceiveLimit) * int64_t(sizeof(rySockRUDPPacket));
    static constexpr int64_t kHeldGuaranteed = 64 * 1024;
    static constexpr int64_t kDefaultProcessHeldLimit = 256 * 1024 * 1024;
    // The charge of a packet waiting beyond a gap, besides its bytes (its map entry and
    // allocations).
    static constexpr int32_t kWaitingOverhead = 96;
    // Write and Read hold the session's lock for at most this many bytes at a time.
    static constexpr int32_t kLockSlice = 32 * 1024;

    rySockRUDPSession(rySockRUDPCore* core, uint16_t id, const sockaddr_in& peer);
    ~rySockRUDPSession() override;

    // Takes up to length bytes (in packets of at most 1427 bytes) and returns how many: fewer
    // than length, even 0, when the send buffer is full (wait for the event descriptor, which
    // signals once kWriteResume bytes are free). -1 when the session is closed or its writing
    // shut.
    int32_t Write(const void* data, int32_t length);
    // Up to size bytes received in order; 0 when none are there yet. Bytes that arrived
    // before the session closed are still handed out; -1 once it is closed and they are read.
    int32_t Read(void* buffer, int32_t size);
    // A FIN follows once everything written has been acknowledged.
    void ShutdownWrite();
    // Closes the session on its socket and deletes it: the session is gone afterwards.
    void Close();

    uint16_t GetId() const;
    bool IsEstablished() const;
    bool IsClosed() const;
    // Bytes received and not read yet.
    int32_t GetReadable() const;
    // How many bytes Write would take now.
    int32_t GetWritable() const;
    const sockaddr_in& GetPeer() const { return mPeer; }

    // Received data held by all sessions of the process, and the limit beyond the share each
    // session is guaranteed. Any thread.
    static int64_t GetProcessHeld() { return sProcessHeld.load(); }
    static void SetProcessHeldLimit(int64_t bytes) { sProcessHeldLimit.store(bytes); }

    // The sender's figures and the receiver's buffer, for logs and measurements.
    struct Statistics {
        double window;
        uint32_t inFlight;
        uint32_t losses;
        int64_t smoothedRtt; // microseconds
        int64_t minRtt;
        double bandwidth;         // packets per second
        uint16_t oldestSendCount; // transmissions of the oldest packet not yet answered
        uint32_t refused;         // data packets received without room for them
        int32_t unread;           // packets received and not read yet, in order and not
        int64_t held;             // memory charged for received data
        int64_t lostAtClose;      // bytes written that the peer never acknowledged
    };
    Statistics GetStatistics() const;

    // Readable when something changed for the owner: bytes arrived, room to write, the
    // session was established or closed. Poll it beside other descriptors; ClearEvent before
    // looking at the state, so that no change is missed. The descriptor is made on first use
    // (a session nobody waits on holds none); raises when it cannot be made.
    int GetEventDescriptor() const;
    void ClearEvent();
    // Waits up to ms (-1: no limit) for an event; false on time-out. Clears the event.
    bool WaitEvent(int32_t ms);
    // Instead of the descriptor, changes call notify (on the socket's thread, under the
    // session's lock: it must only wake somebody, never call back into the session); an
    // empty function goes back to the descriptor. For an owner that watches many sessions
    // with one wake-up.
    void SetNotify(std::function<void()> notify);

    // The socket driver sets itself here, so that Close reaches it.
    void SetSocket(rySockRUDP* socket) { mSocket = socket; }

private:
    friend class rySockRUDPCore;
    using PacketPtr = std::unique_ptr<rySockRUDPPacket>;
    struct SerialLess {
        bool operator()(uint32_t a, uint32_t b) const { return rySockRUDPPacket::Before(a, b); }
    };
    // A transmission waiting for its answer, due to time out at due; kept in a heap with the
    // earliest first. Entries of packets answered or sent again since are dropped when they
    // come up.
    struct Transmission {
        int64_t due;
        uint32_t number;
        uint16_t sendCount;
        bool operator<(const Transmission& other) const { return due > other.due; }
    };

    // A packet waiting beyond a gap: its bytes only (a FIN waits as flags alone).
    struct Waiting {
        std::unique_ptr<uint8_t[]> bytes;
        uint16_t length = 0;
        uint8_t flags = 0;
    };

    int32_t WriteSlice(const uint8_t* bytes, int32_t length);
    int32_t ReadSlice(uint8_t* out, int32_t size);
    // Under the lock: copies what was received; reopened: the peer must hear that there is room.
    int32_t TakeReceived(uint8_t* out, int32_t size, bool& reopened);
    // Under the lock: wakes the owner unless a wake-up is pending already.
    void Signal();
    rySockRUDPPacket* FindSent(uint32_t number);
    void MarkClosed();
    // Under the lock: whether charge more bytes may be held for received data, and the
    // bookkeeping of what is held.
    bool CanHold(int64_t charge) const;
    void Charge(int64_t charge);
    // Under the lock: appends bytes received in order, filling the last record first.
    void AppendReceived(const uint8_t* data, int32_t length);
    // Under the lock: how much a packet of length bytes in order would add.
    int64_t InOrderCharge(int32_t length) const;
    void DropReceived();
    static int64_t RecordCharge() { return int64_t(sizeof(rySockRUDPPacket)); }

    static std::atomic<int64_t> sProcessHeld;
    static std::atomic<int64_t> sProcessHeldLimit;

    rySockRUDPCore* mCore;
    rySockRUDP* mSocket = nullptr;
    mutable ryMutex mMutex;
    mutable std::unique_ptr<rySemaphore> mEvent;
    std::function<void()> mNotify;
    bool mSignalled = false;

    // Received in order, ready for Read, packed into records; mReadOffset bytes of the first
    // are read already.
    std::deque<PacketPtr> mReceived;
    int32_t mReadOffset = 0;
    int32_t mReadable = 0;
    std::map<uint32_t, Waiting, SerialLess> mOutOfOrder;
    int64_t mHeld = 0; // charged for mReceived and mOutOfOrder

    // Numbered packets from the oldest unacknowledged on, in number order; packets from
    // mNextNew on have never been sent.
    std::deque<PacketPtr> mSendBuffer;
    size_t mNextNew = 0;
    int32_t mBufferedBytes = 0;
    // Sent packets found lost, to be sent again, lowest number first.
    std::set<uint32_t, SerialLess> mResend;
    std::vector<Transmission> mTransmissions;
    // Packets in flight for the second time or more.
    std::set<uint32_t, SerialLess> mRetransmitted;
    // First transmissions up to this number have been checked against later answers.
    uint32_t mLossScan = 0;
    // Control packets to send: an ACK, FIN+ACK or keep-alive carries no data.
    struct Control {
        uint8_t flags;
        uint32_t acknowledged;
    };
    std::vector<Control> mControl;
    size_t mControlSent = 0; // those before it have gone out
    bool HasControl() const { return mControlSent < mControl.size(); }
    // Packets done with, for the next ones (allocation per packet costs more than the rest of
    // its handling on a fast path).
    std::vector<PacketPtr> mSpare;
    static constexpr size_t kMaxSpare = 256;
    PacketPtr NewPacket();
    void Recycle(PacketPtr packet);

    uint32_t mLastNumber = 0;  // last packet number assigned
    uint32_t mLastInOrder = 0; // last packet number received in order
    uint32_t mInFlight = 0;
    uint32_t mLosses = 0;
    uint32_t mRefused = 0;
    rySockRUDPWindow mWindow;

    uint16_t mId;
    // The id the SYN carried: on the accepting side to know a repeated SYN, on the opening side
    // to know a repeated SYN+ACK after the peer gave the session another id.
    uint16_t mSynId = 0;
    bool mAccepted = false;
    bool mEstablished = false;
    bool mClosed = false;
    bool mWriteShut = false;
    bool mFinQueued = false;
    bool mWriterWaiting = false;
    // The owner let go of it: the core deletes it once its close is answered, or at
    // mReleaseDeadline (set by the first timer work after the release).
    bool mReleased = false;
    int64_t mReleaseDeadline = 0;
    int64_t mLostAtClose = 0;
    int64_t mLastReceived = 0;
    int64_t mLastSent = 0;
    int64_t mLastAckTime = 0; // the last acknowledgement of something new
    // The last sign that the peer takes part: an acknowledgement of anything, or a keep-alive.
    int64_t mLastAnswer = 0;
    // An in-order packet was refused because the reader had not taken what came before: once
    // it has, the peer is told at once (an acknowledgement of the last packet taken).
    bool mReceiveFull = false;
    sockaddr_in mPeer;
};
