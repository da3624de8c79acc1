#include "rySockRUDPCore.h"

#include "ryException.h"
#include "ryRandom.h"
#include "rySockBase.h"
#include "rySockRUDPSession.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

bool SameAddress(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// Sessions are known by their peer and id: two peers may give the same id.
uint64_t Key(const sockaddr_in& peer, uint16_t id) {
    return uint64_t(peer.sin_addr.s_addr) << 32 | uint64_t(peer.sin_port) << 16 | id;
}

ryString AddressText(const sockaddr_in& address) {
    ryString text = rySockBase::FormatAddress(address.sin_addr);
    text.AppendFormat(":%d", ntohs(address.sin_port));
    return text;
}

} // namespace

rySockRUDPCore::rySockRUDPCore() : mMutex("rySockRUDP-Mutex") {
    mIdSource = [] {
        uint16_t id = 0;
        ryRandom::Fill(&id, sizeof id);
        return id;
    };
}

rySockRUDPCore::~rySockRUDPCore() = default;

void rySockRUDPCore::RequestWakeUp() {
    if (!mWakeUpPending.exchange(true) && mWakeUp)
        mWakeUp();
}

uint16_t rySockRUDPCore::GetIdCounter() const {
    ryMutexLocker locker(&mMutex);
    return mIdCounter;
}

void rySockRUDPCore::SetIdCounter(uint16_t counter) {
    ryMutexLocker locker(&mMutex);
    mIdCounter = counter;
}

uint16_t rySockRUDPCore::NextFreeId(const sockaddr_in& peer) {
    // Skips 0 and ids in use, which matters only once the counter has gone round; the search
    // ends after one round.
    for (uint16_t tried = 1; tried < kFirstAcceptorId; ++tried) {
        mIdCounter = uint16_t(mIdCounter % (kFirstAcceptorId - 1) + 1);
        if (!mById.count(Key(peer, mIdCounter)))
            return mIdCounter;
    }
    ThrowException(-1, "No free session id", "rySockRUDP::OpenSession()");
}

uint16_t rySockRUDPCore::AcceptorId(const sockaddr_in& peer) {
    // Sessions of one peer are far fewer than the ids of the upper half: a few draws find one.
    for (int tries = 0; tries < 64; ++tries) {
        uint16_t id = uint16_t(mIdSource() | kFirstAcceptorId);
        if (!mById.count(Key(peer, id)))
            return id;
    }
    return 0;
}

void rySockRUDPCore::Add(rySockRUDPSession* session) {
    mSessions.emplace_back(session);
    mById[Key(session->mPeer, session->mId)] = session;
    ++mPerAddress[session->mPeer.sin_addr.s_addr];
}

void rySockRUDPCore::Erase(std::vector<std::unique_ptr<rySockRUDPSession>>::const_iterator owner) {
    rySockRUDPSession* session = owner->get();
    mAcceptQueue.erase(std::remove(mAcceptQueue.begin(), mAcceptQueue.end(), session),
                       mAcceptQueue.end());
    {
        // Answers still queued (the FIN+ACK to the peer's FIN above all) go out after it.
        ryMutexLocker sessionLocker(&session->mMutex);
        for (size_t i = session->mControlSent; i < session->mControl.size(); ++i)
            AddOrphan({session->mPeer, session->mId, session->mControl[i]});
        if (session->mReleased)
            --mReleased;
    }
    if (!mOrphans.empty())
        RequestWakeUp();
    auto indexed = mById.find(Key(session->mPeer, session->mId));
    if (indexed != mById.end() && indexed->second == session)
        mById.erase(indexed);
    auto bySyn = mBySynId.find(Key(session->mPeer, session->mSynId));
    if (bySyn != mBySynId.end() && bySyn->second == session)
        mBySynId.erase(bySyn);
    auto counted = mPerAddress.find(session->mPeer.sin_addr.s_addr);
    if (counted != mPerAddress.end() && --counted->second <= 0)
        mPerAddress.erase(counted);
    mSessions.erase(owner);
}

const char* rySockRUDPCore::SynRefusal(const sockaddr_in& from) const {
    if (!mAccepting)
        return "this socket opens sessions only";
    if (int32_t(mSessions.size()) >= mMaxSessions)
        return "too many sessions";
    auto counted = mPerAddress.find(from.sin_addr.s_addr);
    if (counted != mPerAddress.end() && counted->second >= mMaxPerAddress)
        return "too many sessions from this address";
    return nullptr;
}

void rySockRUDPCore::AddOrphan(const Orphan& orphan) {
    // A flood of refusals must not pile up answers: the oldest give way.
    if (mOrphans.size() >= kMaxOrphans)
        mOrphans.pop_front();
    mOrphans.push_back(orphan);
}

void rySockRUDPCore::SetAccepting(bool accepting) {
    ryMutexLocker locker(&mMutex);
    mAccepting = accepting;
}

void rySockRUDPCore::SetSessionLimits(int32_t total, int32_t perAddress) {
    ryMutexLocker locker(&mMutex);
    mMaxSessions = total;
    mMaxPerAddress = perAddress;
}

void rySockRUDPCore::AppendNumbered(rySockRUDPSession& session, uint8_t flags) {
    auto packet = session.NewPacket();
    session.mLastNumber = rySockRUDPPacket::Next(session.mLastNumber);
    packet->mNumber = session.mLastNumber;
    packet->mFlags = flags;
    session.mSendBuffer.push_back(std::move(packet));
}

void rySockRUDPCore::QueueControl(rySockRUDPSession& session, uint8_t flags,
                                  uint32_t acknowledged) {
    session.mControl.push_back({flags, acknowledged});
}

rySockRUDPSession* rySockRUDPCore::OpenSession(const sockaddr_in& peer) {
    rySockRUDPSession* session;
    {
        ryMutexLocker locker(&mMutex);
        session = new rySockRUDPSession(this, NextFreeId(peer), peer);
        Add(session); // owned by the session list from here on
        session->mLastNumber = mFirstNumber;
        AppendNumbered(*session, rySockRUDPPacket::kSyn);
        Log(1, "rySockRUDP::OpenSession() Id: %d", session->mId);
    }
    RequestWakeUp();
    return session;
}

rySockRUDPSession* rySockRUDPCore::AcceptSession() {
    ryMutexLocker locker(&mMutex);
    if (mAcceptQueue.empty())
        return nullptr;
    rySockRUDPSession* session = mAcceptQueue.front();
    mAcceptQueue.pop_front();
    return session;
}

bool rySockRUDPCore::HasSession(const rySockRUDPSession* session) const {
    ryMutexLocker locker(&mMutex);
    return Owner(session) != mSessions.end();
}

std::vector<std::unique_ptr<rySockRUDPSession>>::const_iterator
rySockRUDPCore::Owner(const rySockRUDPSession* session) const {
    return std::find_if(mSessions.begin(), mSessions.end(),
                        [session](const auto& owned) { return owned.get() == session; });
}

int32_t rySockRUDPCore::GetSessionCount() const {
    ryMutexLocker locker(&mMutex);
    return int32_t(mSessions.size());
}

bool rySockRUDPCore::StartClose(rySockRUDPSession* session) {
    {
        ryMutexLocker locker(&mMutex);
        if (Owner(session) == mSessions.end())
            return false;
        ryMutexLocker sessionLocker(&session->mMutex);
        Log(1, "rySockRUDP::CloseSession() Id: %d", session->mId);
        if (!session->mEstablished)
            return false;
        if (!session->mFinQueued) {
            session->mFinQueued = true;
            AppendNumbered(*session, rySockRUDPPacket::kFin);
        }
    }
    RequestWakeUp();
    return true;
}

void rySockRUDPCore::RemoveSession(rySockRUDPSession* session) {
    ryMutexLocker locker(&mMutex);
    auto owner = Owner(session);
    if (owner != mSessions.end())
        Erase(owner);
}

void rySockRUDPCore::Release(rySockRUDPSession* session) {
    {
        ryMutexLocker locker(&mMutex);
        auto owner = Owner(session);
        if (owner == mSessions.end())
            return;
        ryMutexLocker sessionLocker(&session->mMutex);
        if (session->mReleased)
            return;
        Log(1, "rySockRUDP::CloseSession() Id: %d", session->mId);
        session->mReleased = true;
        session->mNotify = nullptr;
        ++mReleased;
        if (session->mEstablished && !session->mFinQueued) {
            session->mFinQueued = true;
            AppendNumbered(*session, rySockRUDPPacket::kFin);
        }
    }
    // The timer work deletes it, or sets its deadline.
    RequestWakeUp();
}

void rySockRUDPCore::Refuse(rySockRUDPSession* session) {
    ryMutexLocker locker(&mMutex);
    auto owner = Owner(session);
    if (owner == mSessions.end())
        return;
    {
        ryMutexLocker sessionLocker(&session->mMutex);
        if (session->mEstablished)
            AddOrphan({session->mPeer,
                       session->mId,
                       {rySockRUDPPacket::kFin, 0},
                       rySockRUDPPacket::Next(session->mLastNumber)});
    }
    Erase(owner);
}

int32_t rySockRUDPCore::GetReleasedCount() const {
    ryMutexLocker locker(&mMutex);
    return mReleased;
}

void rySockRUDPCore::SweepReleased(int64_t now) {
    if (mReleased == 0)
        return;
    for (size_t i = mSessions.size(); i-- > 0;) {
        rySockRUDPSession& session = *mSessions[i];
        bool done;
        {
            ryMutexLocker sessionLocker(&session.mMutex);
            if (!session.mReleased)
                continue;
            if (session.mReleaseDeadline == 0)
                session.mReleaseDeadline = now + kReleaseWait;
            done = (session.mClosed && !session.HasControl()) || now >= session.mReleaseDeadline;
        }
        if (done)
            Erase(mSessions.begin() + ptrdiff_t(i));
    }
}

rySockRUDPSession* rySockRUDPCore::Find(uint16_t id, const sockaddr_in& from) const {
    // Only the session's peer speaks for it.
    auto found = mById.find(Key(from, id));
    return found == mById.end() ? nullptr : found->second;
}

rySockRUDPSession* rySockRUDPCore::FindOpener(uint16_t oldId, const sockaddr_in& from) const {
    for (const auto& session : mSessions)
        if (!session->mAccepted && session->mSynId == oldId && SameAddress(session->mPeer, from))
            return session.get();
    return nullptr;
}

void rySockRUDPCore::Receive(const uint8_t* plain, int32_t size, const sockaddr_in& from,
                             int64_t now) {
    ryMutexLocker locker(&mMutex);
    if (size < rySockRUDPPacket::kHeaderSize) {
        LogLimited(mRefusalLog, now, "rySockRUDP::OnReadUDPSocket() packet to small %d", size);
        return;
    }
    rySockRUDPPacket header;
    if (const char* fault = header.ParseHeader(plain, size)) {
        LogLimited(mRefusalLog, now,
                   "rySockRUDP::OnReadUDPSocket() datagram of %d bytes from %s dropped: %s", size,
                   AddressText(from).GetText(), fault);
        return;
    }
    const uint8_t* data = plain + rySockRUDPPacket::kHeaderSize;
    uint8_t flags = header.mFlags;
    if (flags == rySockRUDPPacket::kSyn) {
        OnSyn(header, from, now);
        return;
    }
    rySockRUDPSession* session = Find(header.mSessionId, from);
    if (!session && flags == (rySockRUDPPacket::kSyn | rySockRUDPPacket::kAck))
        session = FindOpener(header.mSessionId, from);
    if (!session) {
        int64_t held = 0;
        if (IsLogEnabled(1) && mRefusalLog.Allow(now, held))
            Log(1, "rySockRUDP::OnReadUDPSocket() Session %d not found", header.mSessionId);
        return;
    }
    ryMutexLocker sessionLocker(&session->mMutex);
    if (header.mAcknowledged != 0 &&
        rySockRUDPPacket::Before(session->mLastNumber, header.mAcknowledged)) {
        LogLimited(mRefusalLog, now,
                   "rySockRUDP::OnReadUDPSocket() Session %d: acknowledges %u, never sent; dropped",
                   session->mId, header.mAcknowledged);
        return;
    }
    switch (flags) {
    case rySockRUDPPacket::kKeepAlive:
        Log(1, "rySockRUDP::OnReadUDPSocket() Session %d Keep Alive Packet", session->mId);
        session->mLastReceived = now;
        session->mLastAnswer = now;
        break;
    case rySockRUDPPacket::kSyn | rySockRUDPPacket::kAck:
        OnSynAck(*session, header, data, now);
        break;
    case rySockRUDPPacket::kFin | rySockRUDPPacket::kAck:
        OnFinAck(*session, header, now);
        break;
    case rySockRUDPPacket::kFin:
        OnFin(*session, header, now);
        break;
    default:
        OnData(*session, header, data, now);
        break;
    }
}

void rySockRUDPCore::OnSyn(const rySockRUDPPacket& header, const sockaddr_in& from, int64_t now) {
    Log(1, "rySockRUDP::OnReadUDPSocket() Session %d SYN", header.mSessionId);
    auto repeated = mBySynId.find(Key(from, header.mSessionId));
    if (repeated != mBySynId.end()) {
        rySockRUDPSession& session = *repeated->second;
        ryMutexLocker sessionLocker(&session.mMutex);
        if (session.mClosed)
            return;
        // The same SYN again: the opener did not hear our answer (answer again from the same
        // session), or the network repeated it late (nothing to do).
        if (!session.mSendBuffer.empty() &&
            session.mSendBuffer.front()->mFlags ==
                (rySockRUDPPacket::kSyn | rySockRUDPPacket::kAck) &&
            session.mSendBuffer.front()->mSent)
            MarkLost(session, *session.mSendBuffer.front(), false);
        session.mLastReceived = now;
        return;
    }
    if (const char* refusal = SynRefusal(from)) {
        LogLimited(mRefusalLog, now, "rySockRUDP::OnReadUDPSocket() SYN from %s refused: %s",
                   AddressText(from).GetText(), refusal);
        return;
    }
    // Always a fresh id of our own, never the one the SYN names: datagrams recorded from an
    // earlier session and sent again then belong to no session.
    uint16_t id = AcceptorId(from);
    if (id == 0)
        return;
    auto* session = new rySockRUDPSession(this, id, from);
    Add(session); // owned by the session list from here on
    mBySynId[Key(from, header.mSessionId)] = session;
    ryMutexLocker sessionLocker(&session->mMutex);
    session->mSynId = header.mSessionId;
    session->mAccepted = true;
    session->mLastReceived = now;
    session->mLastNumber = mFirstNumber;
    AppendNumbered(*session, rySockRUDPPacket::kSyn | rySockRUDPPacket::kAck);
    rySockRUDPPacket& answer = *session->mSendBuffer.back();
    answer.mAcknowledged = header.mNumber;
    answer.mLength = 4;
    answer.mData[0] = 0;
    answer.mData[1] = 0;
    answer.mData[2] = uint8_t(id >> 8);
    answer.mData[3] = uint8_t(id);
    session->mLastInOrder = header.mNumber;
    session->mEstablished = true;
    mAcceptQueue.push_back(session);
    if (mAcceptHandler)
        mAcceptHandler();
}

void rySockRUDPCore::OnSynAck(rySockRUDPSession& session, const rySockRUDPPacket& header,
                              const uint8_t* data, int64_t now) {
    Log(1, "rySockRUDP::OnReadUDPSocket() Session %d SYN + ACK", header.mSessionId);
    session.mLastReceived = now;
    if (session.mAccepted || session.mClosed)
        return;
    if (session.mEstablished) {
        // Our acknowledgement was lost: acknowledge again.
        QueueControl(session, rySockRUDPPacket::kAck, header.mNumber);
        return;
    }
    if (header.mLength == 4) {
        uint16_t id = uint16_t(data[2] << 8 | data[3]);
        if (id == 0 || mById.count(Key(session.mPeer, id))) {
            Log("rySockRUDP::OnReadUDPSocket() Session %d: the peer gives id %d, which is in use",
                session.mId, id);
            session.MarkClosed();
            return;
        }
        // Our own counter stays where it was: ids we choose keep out of the peer's range.
        mById.erase(Key(session.mPeer, session.mId));
        session.mId = id;
        mById[Key(session.mPeer, id)] = &session;
    }
    session.mEstablished = true;
    session.Signal();
    AckPacket(session, header.mAcknowledged, now);
    QueueControl(session, rySockRUDPPacket::kAck, header.mNumber);
    session.mLastInOrder = header.mNumber;
}

void rySockRUDPCore::OnFinAck(rySockRUDPSession& session, const rySockRUDPPacket& header,
                              int64_t now) {
    Log(1, "rySockRUDP::OnReadUDPSocket() Session %d FIN+ACK", session.mId);
    AckPacket(session, header.mAcknowledged, now);
    session.mLastReceived = now;
    session.MarkClosed();
}

void rySockRUDPCore::OnFin(rySockRUDPSession& session, const rySockRUDPPacket& header,
                           int64_t now) {
    Log(1, "rySockRUDP::OnReadUDPSocket() Session %d FIN", session.mId);
    session.mLastReceived = now;
    uint32_t expected = rySockRUDPPacket::Next(session.mLastInOrder);
    if (!session.mClosed && rySockRUDPPacket::Before(expected, header.mNumber)) {
        // Data before the FIN is missing: the FIN waits for it, so the stream ends whole.
        rySockRUDPSession::Waiting fin;
        fin.flags = rySockRUDPPacket::kFin;
        if (session.mOutOfOrder.emplace(header.mNumber, std::move(fin)).second)
            session.Charge(rySockRUDPSession::kWaitingOverhead);
        return;
    }
    CloseOnFin(session, header.mNumber);
}

void rySockRUDPCore::CloseOnFin(rySockRUDPSession& session, uint32_t number) {
    QueueControl(session, rySockRUDPPacket::kFin | rySockRUDPPacket::kAck, number);
    session.mLastInOrder = number;
    for (auto& waiting : session.mOutOfOrder)
        session.Charge(-(rySockRUDPSession::kWaitingOverhead + waiting.second.length));
    session.mOutOfOrder.clear();
    session.MarkClosed();
}

bool rySockRUDPCore::HasRoom(rySockRUDPSession& session, const rySockRUDPPacket& header,
                             bool inOrder) {
    // Behind a gap, at most the limit waits; the packet that fills the gap is taken while the
    // reader keeps up, and lets everything waiting follow. Memory is charged for what a packet
    // really holds, so many tiny packets count for little more than their bytes.
    bool room;
    if (inOrder)
        room = int32_t(session.mReceived.size()) < rySockRUDPSession::kReceiveLimit &&
               session.CanHold(session.InOrderCharge(header.mLength));
    else
        room = int32_t(session.mReceived.size() + session.mOutOfOrder.size()) <
                   rySockRUDPSession::kReceiveLimit &&
               session.CanHold(rySockRUDPSession::kWaitingOverhead + header.mLength);
    if (room)
        return true;
    ++session.mRefused;
    Log(0x8000, "rySockRUDP::OnReadUDPSocket() Session %d receive buffer full, Nr: %u dropped",
        session.mId, header.mNumber);
    if (inOrder) {
        // The reader has fallen behind: a keep-alive tells the sender that we are still
        // here (so it probes on rather than giving up); an acknowledgement follows once
        // there is room.
        session.mReceiveFull = true;
        QueueControl(session, rySockRUDPPacket::kKeepAlive, 0);
    }
    return false;
}

void rySockRUDPCore::OnData(rySockRUDPSession& session, const rySockRUDPPacket& header,
                            const uint8_t* data, int64_t now) {
    if (header.mFlags & rySockRUDPPacket::kAck)
        AckPacket(session, header.mAcknowledged, now);
    session.mLastReceived = now;
    if (header.mNumber == 0 || session.mClosed)
        return;
    uint32_t expected = rySockRUDPPacket::Next(session.mLastInOrder);
    bool inOrder = header.mNumber == expected;
    bool isNew = !rySockRUDPPacket::Before(header.mNumber, expected) &&
                 !session.mOutOfOrder.count(header.mNumber);
    if (isNew && !HasRoom(session, header, inOrder))
        return;
    if (inOrder) {
        Log(1, "rySockRUDP::OnReadUDPSocket() Session %d Receive Nr: %u", session.mId,
            header.mNumber);
        session.mLastInOrder = header.mNumber;
        session.AppendReceived(data, header.mLength);
        // Packets waiting for this one follow it.
        for (auto next = session.mOutOfOrder.begin();
             next != session.mOutOfOrder.end() &&
             next->first == rySockRUDPPacket::Next(session.mLastInOrder);
             next = session.mOutOfOrder.erase(next)) {
            rySockRUDPSession::Waiting& waiting = next->second;
            session.Charge(-(rySockRUDPSession::kWaitingOverhead + waiting.length));
            if (waiting.flags == rySockRUDPPacket::kFin) {
                QueueControl(session, rySockRUDPPacket::kAck, header.mNumber);
                CloseOnFin(session, next->first);
                return;
            }
            session.mLastInOrder = next->first;
            session.AppendReceived(waiting.bytes.get(), waiting.length);
        }
        session.Signal();
    } else if (isNew) {
        Log(1, "rySockRUDP::OnReadUDPSocket() Session %d Move to Puffer Nr: %u", session.mId,
            header.mNumber);
        rySockRUDPSession::Waiting waiting;
        waiting.length = header.mLength;
        if (header.mLength > 0) {
            waiting.bytes.reset(new uint8_t[header.mLength]);
            std::memcpy(waiting.bytes.get(), data, header.mLength);
        }
        session.mOutOfOrder.emplace(header.mNumber, std::move(waiting));
        session.Charge(rySockRUDPSession::kWaitingOverhead + header.mLength);
    }
    if (header.mLength > 0)
        QueueControl(session, rySockRUDPPacket::kAck, header.mNumber);
}

void rySockRUDPCore::MarkLost(rySockRUDPSession& session, rySockRUDPPacket& packet, bool timeout) {
    if (!packet.mSent)
        return;
    Log(1,
        timeout ? "Mark packet %u for resend timeout, send count %d"
                : "Mark packet %u for resend, send count %d",
        packet.mNumber, int(packet.mSendCount));
    packet.mSent = false;
    --session.mInFlight;
    session.mRetransmitted.erase(packet.mNumber);
    session.mResend.insert(packet.mNumber);
}

void rySockRUDPCore::AckPacket(rySockRUDPSession& session, uint32_t number, int64_t now) {
    Log(1, "ACK: %u, SendBuffer: %d AckBuffer: %d", number, int(session.mSendBuffer.size()),
        int(session.mControl.size() - session.mControlSent));
    session.mLastAnswer = now;
    rySockRUDPPacket* acked = session.FindSent(number);
    if (!acked || acked->mAcked || acked->mSendCount == 0) {
        OnOldAck(session, number, now);
        return;
    }
    uint32_t inFlightBefore = session.mInFlight;
    if (acked->mSent) {
        acked->mSent = false;
        --session.mInFlight;
    }
    acked->mAcked = true;
    session.mLastAckTime = now;
    session.mResend.erase(number);
    session.mRetransmitted.erase(number);
    session.mBufferedBytes -= acked->mLength;
    session.mWindow.OnAck(*acked, now);

    // Packets sent once before the answered one and still unanswered are lost.
    int32_t losses = 0;
    uint32_t from = session.mLossScan;
    if (rySockRUDPPacket::Before(from, session.mSendBuffer.front()->mNumber))
        from = session.mSendBuffer.front()->mNumber;
    for (uint32_t n = from; rySockRUDPPacket::Before(n, number); n = rySockRUDPPacket::Next(n)) {
        rySockRUDPPacket* packet = session.FindSent(n);
        if (packet && packet->mSent && packet->mSendCount == 1) {
            MarkLost(session, *packet, false);
            ++losses;
        }
    }
    if (rySockRUDPPacket::Before(session.mLossScan, number))
        session.mLossScan = number;
    // A packet sent again and lost again shows the same way, once a round trip has passed: up
    // to its fifth transmission; the last ones are left to the retransmission timer, which
    // spaces them out.
    int64_t patience = session.mWindow.GetSmoothedRtt() * 5 / 4 + 1000;
    for (auto it = session.mRetransmitted.begin(); it != session.mRetransmitted.end();) {
        rySockRUDPPacket* packet = session.FindSent(*it++);
        if (packet && packet->mSent && packet->mLastSent < acked->mLastSent &&
            now - packet->mLastSent > patience && packet->mSendCount < kMaxTransmissions - 2) {
            MarkLost(session, *packet, true);
            ++losses;
        }
    }
    while (!session.mSendBuffer.empty() && session.mSendBuffer.front()->mAcked) {
        session.Recycle(std::move(session.mSendBuffer.front()));
        session.mSendBuffer.pop_front();
        if (session.mNextNew > 0)
            --session.mNextNew;
    }
    if (losses > 0) {
        session.mLosses += uint32_t(losses);
        session.mWindow.OnLoss(losses, inFlightBefore, now);
        Log(1, "rySockRUDPSession::AckPacket() Ack: %u Loss: %d Window: %f SendCount: %d", number,
            losses, session.mWindow.GetWindow(), int(session.mInFlight));
    }
    if (session.mWriterWaiting && session.mBufferedBytes <= rySockRUDPSession::kSendBufferLimit -
                                                                rySockRUDPSession::kWriteResume) {
        session.mWriterWaiting = false;
        session.Signal();
    }
}

void rySockRUDPCore::OnOldAck(rySockRUDPSession& session, uint32_t number, int64_t now) {
    // The acknowledgement of the packet just before the oldest one unanswered, while that one
    // waits for its next try, is a receiver that had no room telling us it has now: the probe
    // goes at once instead of at the end of its backoff.
    if (session.mSendBuffer.empty())
        return;
    rySockRUDPPacket& oldest = *session.mSendBuffer.front();
    if (rySockRUDPPacket::Next(number) == oldest.mNumber && oldest.mSent &&
        oldest.mSendCount >= 2 && now > oldest.mLastSent)
        MarkLost(session, oldest, true);
}

bool rySockRUDPCore::PeerAnswers(const rySockRUDPSession& session, int64_t now) const {
    return session.mLastAnswer != 0 && now - session.mLastAnswer < 2 * LongestBackoff();
}

int64_t rySockRUDPCore::LongestBackoff() const {
    return std::min(rySockRUDPWindow::kMaxBackoff, mGiveUpAfter / 6);
}

int64_t rySockRUDPCore::RetransmitDue(const rySockRUDPSession& session,
                                      const rySockRUDPPacket& packet, int64_t now) const {
    int shift = std::min(int(packet.mSendCount) - 1, 20);
    int64_t interval = std::min(session.mWindow.GetRto() << std::max(shift, 0), LongestBackoff());
    int64_t due = packet.mLastSent + interval;
    // Fast retries at first; but while the peer is silent, the last one waits for half the
    // minute it may be out of reach, and the giving up for all of it. A peer that answers (a
    // receiver whose reader has fallen behind) is probed on at the longest backoff.
    if (PeerAnswers(session, now))
        return due;
    if (packet.mSendCount == kMaxTransmissions - 1)
        due = std::max(due, packet.mFirstSent + mGiveUpAfter / 2);
    else if (packet.mSendCount >= kMaxTransmissions)
        due = std::max(due, packet.mFirstSent + mGiveUpAfter);
    return due;
}

bool rySockRUDPCore::CheckTimeouts(rySockRUDPSession& session, int64_t now) {
    auto& transmissions = session.mTransmissions;
    while (!transmissions.empty() && transmissions.front().due <= now) {
        rySockRUDPSession::Transmission due = transmissions.front();
        std::pop_heap(transmissions.begin(), transmissions.end());
        transmissions.pop_back();
        rySockRUDPPacket* packet = session.FindSent(due.number);
        if (!packet || !packet->mSent || packet->mSendCount != due.sendCount)
            continue;
        // The peer may have fallen silent since: then the last tries wait longer.
        int64_t dueNow = RetransmitDue(session, *packet, now);
        if (dueNow > now) {
            transmissions.push_back({dueNow, due.number, due.sendCount});
            std::push_heap(transmissions.begin(), transmissions.end());
            continue;
        }
        if (packet->mSendCount >= kMaxTransmissions && !PeerAnswers(session, now)) {
            Log(1, "rySockRUDP::HandleSessions() Max retries reached after timeout");
            session.MarkClosed();
            return false;
        }
        Log(1, "rySockRUDP::HandleSessions() Packet Timeout %u", packet->mNumber);
        ++session.mLosses;
        if (session.mLastAckTime != 0 && now - session.mLastAckTime < session.mWindow.GetRto()) {
            // The peer still answers: this packet alone was lost (again).
            MarkLost(session, *packet, true);
            session.mWindow.OnLoss(1, session.mInFlight + 1, now);
            continue;
        }
        // Nothing has been answered for a while: all of it goes again, the oldest first, as
        // the window opens from 1.
        for (auto& sent : session.mSendBuffer)
            MarkLost(session, *sent, true);
        session.mWindow.OnTimeout();
        transmissions.clear();
        return true;
    }
    return true;
}

void rySockRUDPCore::EncodeControl(uint16_t id, const rySockRUDPSession::Control& control,
                                   const sockaddr_in& peer, rySockRUDPOutgoing& out,
                                   uint32_t number) {
    rySockRUDPPacket packet;
    packet.mNumber = number;
    packet.mSessionId = id;
    packet.mFlags = control.flags;
    packet.mAcknowledged = control.acknowledged;
    out.address = peer;
    out.length = packet.Encode(out.data);
}

void rySockRUDPCore::Transmit(rySockRUDPSession& session, rySockRUDPPacket& packet,
                              rySockRUDPOutgoing& out, int64_t now) {
    // The answer to a SYN names the id the SYN carried; its data holds the id given instead.
    packet.mSessionId = packet.mFlags == (rySockRUDPPacket::kSyn | rySockRUDPPacket::kAck)
                            ? session.mSynId
                            : session.mId;
    out.address = session.mPeer;
    out.length = packet.Encode(out.data);
    ++packet.mSendCount;
    if (packet.mFirstSent == 0)
        packet.mFirstSent = now;
    packet.mLastSent = now;
    session.mLastSent = now;
    if (packet.mNumber == 0)
        return;
    packet.mSent = true;
    ++session.mInFlight;
    session.mWindow.OnSend(packet, now);
    session.mTransmissions.push_back(
        {RetransmitDue(session, packet, now), packet.mNumber, packet.mSendCount});
    std::push_heap(session.mTransmissions.begin(), session.mTransmissions.end());
    if (packet.mSendCount > 1)
        session.mRetransmitted.insert(packet.mNumber);
    if (IsLogEnabled(1))
        Log(1,
            "rySockRUDP::SendPacket() Session: %d, Flags: %d Packet: %u Count: %d Size: %d, AES "
            "Size: %d",
            session.mId, packet.mFlags, packet.mNumber, packet.mSendCount,
            rySockRUDPPacket::kHeaderSize + packet.mLength, out.length);
}

bool rySockRUDPCore::HandleSession(rySockRUDPSession& session, rySockRUDPOutgoing* out, int32_t max,
                                   int32_t& count, int64_t now) {
    if (session.mClosed && !session.HasControl())
        return true;
    if (!session.mClosed && session.mLastReceived != 0 &&
        now - session.mLastReceived > kDeadPeerAfter) {
        Log(1, "rySockRUDP::HandleSessions() Keep Alive Timout");
        session.MarkClosed();
        session.mLastReceived = now;
        return true;
    }
    if (session.mLastSent != 0 && now - session.mLastSent > kKeepAliveAfter &&
        !session.HasControl()) {
        Log(1, "rySockRUDP::HandleSessions() Send Keep Alive");
        QueueControl(session, rySockRUDPPacket::kKeepAlive, 0);
    }
    while (session.HasControl()) {
        if (count == max)
            return false;
        EncodeControl(session.mId, session.mControl[session.mControlSent++], session.mPeer,
                      out[count++]);
        session.mLastSent = now;
    }
    session.mControl.clear();
    session.mControlSent = 0;
    if (session.mClosed || !CheckTimeouts(session, now))
        return true;
    for (;;) {
        if (double(session.mInFlight) >= session.mWindow.GetWindow() ||
            !session.mWindow.HasToken(now))
            break;
        rySockRUDPPacket* packet = nullptr;
        if (!session.mResend.empty()) {
            packet = session.FindSent(*session.mResend.begin());
            session.mResend.erase(session.mResend.begin());
            if (!packet || packet->mAcked)
                continue;
        } else if (session.mNextNew < session.mSendBuffer.size() &&
                   session.mNextNew < size_t(rySockRUDPSession::kReceiveLimit)) {
            // A peer of ours keeps at most that many packets beyond a gap: sending further
            // ahead of the oldest unanswered packet would only have them dropped.
            packet = session.mSendBuffer[session.mNextNew++].get();
        } else {
            break;
        }
        if (packet->mSendCount >= kMaxTransmissions && !PeerAnswers(session, now)) {
            Log(1, "rySockRUDP::HandleSessions() Max retries reached");
            session.MarkClosed();
            return true;
        }
        if (count == max) {
            // Not sent after all: it stays first in line.
            if (packet->mSendCount > 0)
                session.mResend.insert(packet->mNumber);
            else
                --session.mNextNew;
            return false;
        }
        Transmit(session, *packet, out[count++], now);
        session.mWindow.TakeToken();
    }
    if (session.mWriteShut && !session.mFinQueued && session.mSendBuffer.empty()) {
        session.mFinQueued = true;
        AppendNumbered(session, rySockRUDPPacket::kFin);
        return HandleSession(session, out, max, count, now);
    }
    return true;
}

int32_t rySockRUDPCore::Collect(rySockRUDPOutgoing* out, int32_t max, int64_t now) {
    ryMutexLocker locker(&mMutex);
    SweepReleased(now);
    int32_t count = 0;
    while (!mOrphans.empty() && count < max) {
        const Orphan& orphan = mOrphans.front();
        EncodeControl(orphan.id, orphan.control, orphan.peer, out[count++], orphan.number);
        mOrphans.pop_front();
    }
    size_t sessions = mSessions.size();
    for (size_t i = 0; i < sessions && count < max; ++i) {
        rySockRUDPSession& session = *mSessions[(mNextSession + i) % sessions];
        ryMutexLocker sessionLocker(&session.mMutex);
        if (!HandleSession(session, out, max, count, now)) {
            // The batch is full: this session goes first next time.
            mNextSession = (mNextSession + i) % sessions;
            return count;
        }
    }
    if (sessions > 0)
        mNextSession = (mNextSession + 1) % sessions;
    return count;
}

int64_t rySockRUDPCore::SessionDeadline(const rySockRUDPSession& session, int64_t now) const {
    if (session.HasControl())
        return now;
    if (session.mReleased && (session.mClosed || session.mReleaseDeadline == 0))
        return now;
    if (session.mClosed)
        return -1;
    bool windowOpen = double(session.mInFlight) < session.mWindow.GetWindow();
    if (windowOpen &&
        (!session.mResend.empty() || (session.mNextNew < session.mSendBuffer.size() &&
                                      session.mNextNew < size_t(rySockRUDPSession::kReceiveLimit))))
        return session.mWindow.NextToken(now);
    if (session.mWriteShut && !session.mFinQueued && session.mSendBuffer.empty())
        return now;
    int64_t deadline = -1;
    auto earlier = [&deadline](int64_t t) {
        if (deadline < 0 || t < deadline)
            deadline = t;
    };
    // A stale entry wakes the timer work early, which then drops it.
    if (!session.mTransmissions.empty())
        earlier(std::max(session.mTransmissions.front().due, now));
    if (session.mLastSent != 0)
        earlier(session.mLastSent + kKeepAliveAfter + 1);
    if (session.mLastReceived != 0)
        earlier(session.mLastReceived + kDeadPeerAfter + 1);
    if (session.mReleased)
        earlier(session.mReleaseDeadline);
    return deadline;
}

int64_t rySockRUDPCore::NextDeadline(int64_t now) const {
    ryMutexLocker locker(&mMutex);
    if (!mOrphans.empty())
        return now;
    int64_t deadline = -1;
    for (const auto& session : mSessions) {
        ryMutexLocker sessionLocker(&session->mMutex);
        int64_t due = SessionDeadline(*session, now);
        if (due >= 0 && (deadline < 0 || due < deadline))
            deadline = due;
        if (deadline == now)
            break;
    }
    return deadline;
}
