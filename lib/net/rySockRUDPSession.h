#pragma once

#include "ryMutex.h"
#include "rySemaphore.h"
#include "rySockRUDPPacket.h"
#include "rySockRUDPWindow.h"

#include <deque>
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
    };
    Statistics GetStatistics() const;

    // Readable when something changed for the owner: bytes arrived, room to write, the
    // session was established or closed. Poll it beside other descriptors; ClearEvent before
    // looking at the state, so that no change is missed.
    int GetEventDescriptor() const { return mEvent.GetReadDescriptor(); }
    void ClearEvent();
    // Waits up to ms (-1: no limit) for an event; false on time-out. Clears the event.
    bool WaitEvent(int32_t ms);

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

    int32_t WriteSlice(const uint8_t* bytes, int32_t length);
    int32_t ReadSlice(uint8_t* out, int32_t size);
    // Under the lock: copies what was received; reopened: the peer must hear that there is room.
    int32_t TakeReceived(uint8_t* out, int32_t size, bool& reopened);
    // Under the lock: wakes the owner unless a wake-up is pending already.
    void Signal();
    rySockRUDPPacket* FindSent(uint32_t number);
    void MarkClosed();

    rySockRUDPCore* mCore;
    rySockRUDP* mSocket = nullptr;
    mutable ryMutex mMutex;
    rySemaphore mEvent;
    bool mSignalled = false;

    // Received in order, ready for Read; mReadOffset bytes of the first are read already.
    std::deque<PacketPtr> mReceived;
    int32_t mReadOffset = 0;
    int32_t mReadable = 0;
    std::map<uint32_t, PacketPtr, SerialLess> mOutOfOrder;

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
