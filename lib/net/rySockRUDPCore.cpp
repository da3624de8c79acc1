/*
 * Keeps the reliable-UDP sessions of one socket and turns datagrams into session state and back.
 * Each session is a State owned by mSessions and indexed three ways: by handle (mByHandle), by
 * peer and id (mById), and on the accepting side by peer and the id its SYN named (mBySynId).
 * Receive parses one decrypted datagram and dispatches it by its exact flags to OnSyn, OnSynAck,
 * OnFin, OnFinAck or OnData, which ack, reorder and store bytes and Signal sessions into mChanged
 * for TakeChanges. Collect fills a batch of outgoing datagrams, orphaned answers first and then
 * each session in turn, and NextDeadline tells the caller when Collect is next due. The calls by
 * handle (Open, Write, Read, Release and the rest) set mWork when they leave something to send.
 */
#include "rySockRUDPCore.h"

#include "ryException.h"
#include "ryRandom.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>

namespace {

// Compares only the IPv4 address and port; the family and padding of the structs are ignored.
bool SameAddress(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// Sessions are known by their peer and id: two peers may give the same id.
uint64_t Key(const sockaddr_in& peer, uint16_t id) {
    // Packs address, port and id into one key; the port stays in network byte order. Example:
    // s_addr A, sin_port field 0x1F90 and id 5 give A << 32 | 0x1F900005.
    return uint64_t(peer.sin_addr.s_addr) << 32 | uint64_t(peer.sin_port) << 16 | id;
}

// Builds "a.b.c.d:port" with the port in host byte order, for the refusal log lines only.
ryString AddressText(const sockaddr_in& address) {
    char ip[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, ip, sizeof ip);
    ryString text;
    text.Format("%s:%d", ip, ntohs(address.sin_port));
    return text;
}

} // namespace

rySockRUDPCore::rySockRUDPCore() {
    // The default source of acceptor ids: 16 random bits per call; AcceptorId calls it once for
    // each candidate.
    mIdSource = [] {
        uint16_t id = 0;
        ryRandom::Fill(&id, sizeof id);
        return id;
    };
}

rySockRUDPCore::~rySockRUDPCore() = default;

// Every accessor by handle goes through this, so an unknown or already erased handle yields null
// and the accessors return their empty defaults.
rySockRUDPCore::State* rySockRUDPCore::Find(Handle handle) const {
    auto found = mByHandle.find(handle);
    return found == mByHandle.end() ? nullptr : found->second;
}

// A released session is still held until it is swept, but for callers it no longer exists.
bool rySockRUDPCore::Has(Handle handle) const {
    State* session = Find(handle);
    return session && !session->released;
}

void rySockRUDPCore::Signal(State& session) {
    // The changed flag keeps each handle in mChanged at most once until TakeChanges clears it.
    if (session.changed)
        return;
    session.changed = true;
    mChanged.push_back(session.handle);
}

void rySockRUDPCore::Close(State& session) {
    // Signalling after marking lets the session's owner see the close in the next TakeChanges.
    session.MarkClosed();
    Signal(session);
}

void rySockRUDPCore::TakeChanges(std::vector<Handle>& changed, bool& accepted) {
    // The swap hands the pending list to the caller; clearing afterwards drops whatever the
    // caller's vector held before. Handles of sessions erased meanwhile are still returned, only
    // their flags cannot be reset.
    changed.swap(mChanged);
    mChanged.clear();
    for (Handle handle : changed)
        if (State* session = Find(handle))
            session->changed = false;
    // Reports whether OnSyn queued any session since the last call, then starts over.
    accepted = mAccepted;
    mAccepted = false;
}

uint16_t rySockRUDPCore::NextFreeId(const sockaddr_in& peer) {
    // Skips 0 and ids in use, which matters only once the counter has gone round; the search
    // ends after one round.
    for (uint16_t tried = 1; tried < kFirstAcceptorId; ++tried) {
        // Cycles through 1 to kFirstAcceptorId - 1: a counter of 0 becomes 1, and a counter of
        // kFirstAcceptorId - 1 wraps back to 1. At most kFirstAcceptorId - 1 tries are made, so
        // when every id is taken for this peer the loop ends and the call throws.
        mIdCounter = uint16_t(mIdCounter % (kFirstAcceptorId - 1) + 1);
        if (!mById.count(Key(peer, mIdCounter)))
            return mIdCounter;
    }
    ThrowException(-1, "No free session id", "rySockRUDP::OpenSession()");
}

uint16_t rySockRUDPCore::AcceptorId(const sockaddr_in& peer) {
    // Sessions of one peer are far fewer than the ids of the upper half: a few draws find one.
    for (int tries = 0; tries < 64; ++tries) {
        // OR-ing in kFirstAcceptorId gives a value of at least kFirstAcceptorId, so an accepted
        // session's id never equals one NextFreeId hands out.
        uint16_t id = uint16_t(mIdSource() | kFirstAcceptorId);
        if (!mById.count(Key(peer, id)))
            return id;
    }
    // 0 after 64 ids in use: OnSyn then drops the SYN without an answer.
    return 0;
}

// Handles come from mNextHandle, which only grows, so a handle is never given twice. Numbering of
// the session's own packets starts after mFirstNumber.
rySockRUDPCore::State& rySockRUDPCore::Add(uint16_t id, const sockaddr_in& peer) {
    mSessions.push_back(std::make_unique<State>(mNextHandle++, id, peer, mPool));
    State& session = *mSessions.back();
    mByHandle[session.handle] = &session;
    mById[Key(peer, id)] = &session;
    ++mPerAddress[peer.sin_addr.s_addr];
    session.lastNumber = mFirstNumber;
    return session;
}

void rySockRUDPCore::Erase(Handle handle) {
    // A linear search: an unknown handle leaves everything as it was.
    auto owner = std::find_if(mSessions.begin(), mSessions.end(),
                              [handle](const auto& each) { return each->handle == handle; });
    if (owner == mSessions.end())
        return;
    State& session = **owner;
    // A session refused or removed before Accept must not be handed out later.
    mAcceptQueue.erase(std::remove(mAcceptQueue.begin(), mAcceptQueue.end(), handle),
                       mAcceptQueue.end());
    // Answers still queued (the FIN+ACK to the peer's FIN above all) go out after it.
    for (size_t i = session.controlSent; i < session.control.size(); ++i)
        AddOrphan({session.peer, session.id, session.control[i]});
    if (session.released)
        --mReleased;
    auto indexed = mById.find(Key(session.peer, session.id));
    // Index entries are removed only where they still point at this session, so another session
    // stored under the same key keeps its entry.
    if (indexed != mById.end() && indexed->second == &session)
        mById.erase(indexed);
    auto bySyn = mBySynId.find(Key(session.peer, session.synId));
    if (bySyn != mBySynId.end() && bySyn->second == &session)
        mBySynId.erase(bySyn);
    auto counted = mPerAddress.find(session.peer.sin_addr.s_addr);
    // The per-address count goes when it reaches zero, so the map holds only addresses with live
    // sessions.
    if (counted != mPerAddress.end() && --counted->second <= 0)
        mPerAddress.erase(counted);
    mByHandle.erase(handle);
    mSessions.erase(owner);
}

// Returns the reason for refusing a SYN, or null; the checks run in order: accepting at all, the
// total limit, then the limit per address.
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

void rySockRUDPCore::SetSessionLimits(int32_t total, int32_t perAddress) {
    mMaxSessions = total;
    mMaxPerAddress = perAddress;
}

rySockRUDPCore::Handle rySockRUDPCore::Open(const sockaddr_in& peer) {
    // NextFreeId may throw before anything is added. The SYN is a numbered packet, so it is
    // retransmitted and acknowledged like data.
    State& session = Add(NextFreeId(peer), peer);
    session.AppendNumbered(rySockRUDPPacket::kSyn);
    Log(1, "rySockRUDP::OpenSession() Id: %d", session.id);
    mWork = true;
    return session.handle;
}

rySockRUDPCore::Handle rySockRUDPCore::Accept() {
    // FIFO order: the oldest session a peer opened comes first; 0 means none waits.
    if (mAcceptQueue.empty())
        return 0;
    Handle handle = mAcceptQueue.front();
    mAcceptQueue.pop_front();
    return handle;
}

int32_t rySockRUDPCore::Write(Handle handle, const uint8_t* data, int32_t length) {
    State* session = Find(handle);
    // -1 for an unknown handle, otherwise what TakeBytes accepted, which may be less than length;
    // mWork is set only when bytes were taken.
    int32_t taken = session ? session->TakeBytes(data, length) : -1;
    mWork = mWork || taken > 0;
    return taken;
}

int32_t rySockRUDPCore::Read(Handle handle, uint8_t* out, int32_t size) {
    State* session = Find(handle);
    if (!session)
        return -1;
    bool reopened = false;
    // GiveBytes reports through reopened when this read changes what must be sent; only then is
    // mWork set.
    int32_t given = session->GiveBytes(out, size, reopened);
    mWork = mWork || reopened;
    return given;
}

void rySockRUDPCore::ShutdownWrite(Handle handle) {
    if (State* session = Find(handle)) {
        // The FIN is not queued here: HandleSession queues it once the send buffer has drained, so
        // it follows all written bytes.
        session->writeShut = true;
        mWork = true;
    }
}

uint16_t rySockRUDPCore::GetId(Handle handle) const {
    State* session = Find(handle);
    return session ? session->id : 0;
}

bool rySockRUDPCore::IsEstablished(Handle handle) const {
    State* session = Find(handle);
    return session && session->established;
}

bool rySockRUDPCore::IsClosed(Handle handle) const {
    State* session = Find(handle);
    // An unknown handle counts as closed, so a waiter on an erased session stops waiting.
    return !session || session->closed;
}

int32_t rySockRUDPCore::GetReadable(Handle handle) const {
    State* session = Find(handle);
    return session ? session->readable : 0;
}

int32_t rySockRUDPCore::GetWritable(Handle handle) const {
    State* session = Find(handle);
    return session ? session->Writable() : 0;
}

sockaddr_in rySockRUDPCore::GetPeer(Handle handle) const {
    State* session = Find(handle);
    return session ? session->peer : sockaddr_in{};
}

rySockRUDPCore::Statistics rySockRUDPCore::GetStatistics(Handle handle) const {
    State* session = Find(handle);
    return session ? session->GetStatistics() : Statistics{};
}

bool rySockRUDPCore::StartClose(Handle handle) {
    // False for an unknown session and for one not yet established, which has no FIN to send;
    // finQueued keeps a second call from queueing another FIN.
    State* session = Find(handle);
    if (!session)
        return false;
    Log(1, "rySockRUDP::CloseSession() Id: %d", session->id);
    if (!session->established)
        return false;
    if (!session->finQueued) {
        session->finQueued = true;
        session->AppendNumbered(rySockRUDPPacket::kFin);
    }
    mWork = true;
    return true;
}

void rySockRUDPCore::Remove(Handle handle) {
    Erase(handle);
    // Erase may have moved queued answers to the orphans, which still need a pass to go out.
    mWork = mWork || !mOrphans.empty();
}

void rySockRUDPCore::Release(Handle handle) {
    // Repeated calls count the release once, so mReleased matches the released sessions.
    State* session = Find(handle);
    if (!session || session->released)
        return;
    Log(1, "rySockRUDP::CloseSession() Id: %d", session->id);
    session->released = true;
    ++mReleased;
    // A session not yet established gets no FIN; SweepReleased erases it once its deadline passes.
    if (session->established && !session->finQueued) {
        session->finQueued = true;
        session->AppendNumbered(rySockRUDPPacket::kFin);
    }
    // The timer work deletes it, or sets its deadline.
    mWork = true;
}

void rySockRUDPCore::Refuse(Handle handle) {
    State* session = Find(handle);
    if (!session)
        return;
    // Only an established session has told the peer its id; the FIN takes the number after the
    // last one this session assigned and goes out with no session behind it.
    if (session->established)
        AddOrphan({session->peer,
                   session->id,
                   {rySockRUDPPacket::kFin, 0},
                   rySockRUDPPacket::Next(session->lastNumber)});
    Erase(handle);
    mWork = mWork || !mOrphans.empty();
}

// On first sight of a released session the wait starts: releaseDeadline = now + kReleaseWait. It
// is erased when closed with nothing left to send, or when the deadline passes.
void rySockRUDPCore::SweepReleased(int64_t now) {
    if (mReleased == 0)
        return;
    std::vector<Handle> done;
    for (const auto& each : mSessions) {
        State& session = *each;
        if (!session.released)
            continue;
        if (session.releaseDeadline == 0)
            session.releaseDeadline = now + kReleaseWait;
        if ((session.closed && !session.HasControl()) || now >= session.releaseDeadline)
            done.push_back(session.handle);
    }
    // Erasing is done after the scan, since Erase removes from mSessions.
    for (Handle handle : done)
        Erase(handle);
}

rySockRUDPCore::State* rySockRUDPCore::FindById(uint16_t id, const sockaddr_in& from) const {
    // Only the session's peer speaks for it.
    auto found = mById.find(Key(from, id));
    return found == mById.end() ? nullptr : found->second;
}

// A linear search for a session this side opened whose synId equals the id the SYN+ACK names, from
// that peer; Receive uses it only when the lookup by id fails.
rySockRUDPCore::State* rySockRUDPCore::FindOpener(uint16_t oldId, const sockaddr_in& from) const {
    for (const auto& session : mSessions)
        if (!session->accepted && session->synId == oldId && SameAddress(session->peer, from))
            return session.get();
    return nullptr;
}

// A SYN is handled before any lookup, since it has no session yet. Other datagrams need a session
// of this peer, and flags are compared exactly, so any combination not listed below goes to
// OnData.
void rySockRUDPCore::Receive(const uint8_t* plain, int32_t size, const sockaddr_in& from,
                             int64_t now) {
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
    State* session = FindById(header.mSessionId, from);
    if (!session && flags == (rySockRUDPPacket::kSyn | rySockRUDPPacket::kAck))
        session = FindOpener(header.mSessionId, from);
    if (!session) {
        int64_t held = 0;
        if (IsLogEnabled(1) && mRefusalLog.Allow(now, held))
            Log(1, "rySockRUDP::OnReadUDPSocket() Session %d not found", header.mSessionId);
        return;
    }
    // An acknowledgement of a number this session never assigned is refused. Example: lastNumber
    // 100 and an acknowledged 105 drop the datagram; 0 means no acknowledgement.
    if (header.mAcknowledged != 0 &&
        rySockRUDPPacket::Before(session->lastNumber, header.mAcknowledged)) {
        LogLimited(mRefusalLog, now,
                   "rySockRUDP::OnReadUDPSocket() Session %d: acknowledges %u, never sent; dropped",
                   session->id, header.mAcknowledged);
        return;
    }
    switch (flags) {
    case rySockRUDPPacket::kKeepAlive:
        Log(1, "rySockRUDP::OnReadUDPSocket() Session %d Keep Alive Packet", session->id);
        // A keep-alive counts as an answer too, so PeerAnswers stays true while it comes.
        session->lastReceived = now;
        session->lastAnswer = now;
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
    // Keyed by the id the SYN named, so a repeated SYN finds the session it already made instead
    // of making another.
    auto repeated = mBySynId.find(Key(from, header.mSessionId));
    if (repeated != mBySynId.end()) {
        State& session = *repeated->second;
        if (session.closed)
            return;
        // The same SYN again: the opener did not hear our answer (answer again from the same
        // session), or the network repeated it late (nothing to do).
        if (!session.sendBuffer.empty() &&
            session.sendBuffer.front()->mFlags ==
                (rySockRUDPPacket::kSyn | rySockRUDPPacket::kAck) &&
            session.sendBuffer.front()->mSent)
            MarkLost(session, *session.sendBuffer.front(), false);
        session.lastReceived = now;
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
    // No free id: the SYN goes unanswered and the opener's retries decide.
    if (id == 0)
        return;
    State& session = Add(id, from);
    mBySynId[Key(from, header.mSessionId)] = &session;
    session.synId = header.mSessionId;
    session.accepted = true;
    session.lastReceived = now;
    session.AppendNumbered(rySockRUDPPacket::kSyn | rySockRUDPPacket::kAck);
    rySockRUDPPacket& answer = *session.sendBuffer.back();
    answer.mAcknowledged = header.mNumber;
    // The answer's data holds the new id big-endian in bytes 2 and 3, bytes 0 and 1 zero. Example:
    // id 0x8123 gives 0, 0, 0x81, 0x23.
    answer.mLength = 4;
    answer.mData[0] = 0;
    answer.mData[1] = 0;
    answer.mData[2] = uint8_t(id >> 8);
    answer.mData[3] = uint8_t(id);
    // Taking the SYN's number as the last in order makes the opener's first data packet, Next of
    // it, arrive in order.
    session.lastInOrder = header.mNumber;
    session.established = true;
    mAcceptQueue.push_back(session.handle);
    mAccepted = true;
}

void rySockRUDPCore::OnSynAck(State& session, const rySockRUDPPacket& header, const uint8_t* data,
                              int64_t now) {
    Log(1, "rySockRUDP::OnReadUDPSocket() Session %d SYN + ACK", header.mSessionId);
    session.lastReceived = now;
    // The accepting side ignores SYN+ACKs, as does a closed session.
    if (session.accepted || session.closed)
        return;
    if (session.established) {
        // Our acknowledgement was lost: acknowledge again.
        session.QueueControl(rySockRUDPPacket::kAck, header.mNumber);
        return;
    }
    // Only an answer of 4 data bytes gives a new id; any other length leaves the session under its
    // own.
    if (header.mLength == 4) {
        uint16_t id = uint16_t(data[2] << 8 | data[3]);
        // Id 0 or one already used with this peer would make two sessions share a key, so the
        // session is closed instead.
        if (id == 0 || mById.count(Key(session.peer, id))) {
            Log("rySockRUDP::OnReadUDPSocket() Session %d: the peer gives id %d, which is in use",
                session.id, id);
            Close(session);
            return;
        }
        // Our own counter stays where it was: ids we choose keep out of the peer's range.
        mById.erase(Key(session.peer, session.id));
        session.id = id;
        mById[Key(session.peer, id)] = &session;
    }
    session.established = true;
    Signal(session);
    // The SYN+ACK's acknowledged number answers our SYN, and the ACK queued next answers the
    // SYN+ACK.
    AckPacket(session, header.mAcknowledged, now);
    session.QueueControl(rySockRUDPPacket::kAck, header.mNumber);
    session.lastInOrder = header.mNumber;
}

void rySockRUDPCore::OnFinAck(State& session, const rySockRUDPPacket& header, int64_t now) {
    Log(1, "rySockRUDP::OnReadUDPSocket() Session %d FIN+ACK", session.id);
    // Our FIN was answered: the session is closed and SessionDeadline asks for nothing more but
    // queued answers.
    AckPacket(session, header.mAcknowledged, now);
    session.lastReceived = now;
    Close(session);
}

void rySockRUDPCore::OnFin(State& session, const rySockRUDPPacket& header, int64_t now) {
    Log(1, "rySockRUDP::OnReadUDPSocket() Session %d FIN", session.id);
    session.lastReceived = now;
    uint32_t expected = rySockRUDPPacket::Next(session.lastInOrder);
    // Example: lastInOrder 9 and a FIN numbered 12 wait until 10 and 11 arrive, and OnData reaches
    // the FIN. The FIN is charged once: emplace returns false for a repeated one.
    if (!session.closed && rySockRUDPPacket::Before(expected, header.mNumber)) {
        // Data before the FIN is missing: the FIN waits for it, so the stream ends whole.
        State::Waiting fin;
        fin.flags = rySockRUDPPacket::kFin;
        if (session.outOfOrder.emplace(header.mNumber, std::move(fin)).second)
            session.Charge(State::kWaitingOverhead);
        return;
    }
    // A FIN in order, a repeated one or one on a closed session is answered again with FIN+ACK, so
    // a lost answer is made good.
    CloseOnFin(session, header.mNumber);
}

void rySockRUDPCore::CloseOnFin(State& session, uint32_t number) {
    session.QueueControl(rySockRUDPPacket::kFin | rySockRUDPPacket::kAck, number);
    session.lastInOrder = number;
    // Waiting packets are given up, and what they were charged is given back.
    for (auto& waiting : session.outOfOrder)
        session.Charge(-(State::kWaitingOverhead + waiting.second.length));
    session.outOfOrder.clear();
    Close(session);
}

bool rySockRUDPCore::HasRoom(State& session, const rySockRUDPPacket& header, bool inOrder) {
    // Behind a gap, at most the limit waits; the packet that fills the gap is taken while the
    // reader keeps up, and lets everything waiting follow. Memory is charged for what a packet
    // really holds, so many tiny packets count for little more than their bytes.
    bool room;
    // In order, only the packets already received count against kReceiveLimit; behind a gap,
    // waiting ones count too, so a gap cannot take all the room.
    if (inOrder)
        room = int32_t(session.received.size()) < State::kReceiveLimit &&
               session.CanHold(session.InOrderCharge(header.mLength));
    else
        room =
            int32_t(session.received.size() + session.outOfOrder.size()) < State::kReceiveLimit &&
            session.CanHold(State::kWaitingOverhead + header.mLength);
    if (room)
        return true;
    ++session.refused;
    Log(0x8000, "rySockRUDP::OnReadUDPSocket() Session %d receive buffer full, Nr: %u dropped",
        session.id, header.mNumber);
    if (inOrder) {
        // The reader has fallen behind: a keep-alive tells the sender that we are still
        // here (so it probes on rather than giving up); an acknowledgement follows once
        // there is room.
        session.receiveFull = true;
        session.QueueControl(rySockRUDPPacket::kKeepAlive, 0);
    }
    return false;
}

void rySockRUDPCore::OnData(State& session, const rySockRUDPPacket& header, const uint8_t* data,
                            int64_t now) {
    if (header.mFlags & rySockRUDPPacket::kAck)
        AckPacket(session, header.mAcknowledged, now);
    session.lastReceived = now;
    // Number 0 carries nothing to deliver, and a closed session takes no more data.
    if (header.mNumber == 0 || session.closed)
        return;
    uint32_t expected = rySockRUDPPacket::Next(session.lastInOrder);
    bool inOrder = header.mNumber == expected;
    // Not new: already delivered (before the expected number) or already waiting; such a packet
    // skips the room check and is only acknowledged again.
    bool isNew = !rySockRUDPPacket::Before(header.mNumber, expected) &&
                 !session.outOfOrder.count(header.mNumber);
    if (isNew && !HasRoom(session, header, inOrder))
        return;
    if (inOrder) {
        Log(1, "rySockRUDP::OnReadUDPSocket() Session %d Receive Nr: %u", session.id,
            header.mNumber);
        session.lastInOrder = header.mNumber;
        session.AppendReceived(data, header.mLength);
        // Packets waiting for this one follow it.
        for (auto next = session.outOfOrder.begin();
             next != session.outOfOrder.end() &&
             next->first == rySockRUDPPacket::Next(session.lastInOrder);
             next = session.outOfOrder.erase(next)) {
            State::Waiting& waiting = next->second;
            session.Charge(-(State::kWaitingOverhead + waiting.length));
            if (waiting.flags == rySockRUDPPacket::kFin) {
                // The packet just delivered is acknowledged before the waiting FIN closes the
                // session.
                session.QueueControl(rySockRUDPPacket::kAck, header.mNumber);
                CloseOnFin(session, next->first);
                return;
            }
            session.lastInOrder = next->first;
            session.AppendReceived(waiting.bytes.get(), waiting.length);
        }
        Signal(session);
    } else if (isNew) {
        Log(1, "rySockRUDP::OnReadUDPSocket() Session %d Move to Puffer Nr: %u", session.id,
            header.mNumber);
        State::Waiting waiting;
        waiting.length = header.mLength;
        if (header.mLength > 0) {
            waiting.bytes.reset(new uint8_t[header.mLength]);
            std::memcpy(waiting.bytes.get(), data, header.mLength);
        }
        session.outOfOrder.emplace(header.mNumber, std::move(waiting));
        session.Charge(State::kWaitingOverhead + header.mLength);
    }
    // Every packet with data is acknowledged, a repeated one too, so the sender stops retrying it;
    // a packet refused for lack of room returned above and is not.
    if (header.mLength > 0)
        session.QueueControl(rySockRUDPPacket::kAck, header.mNumber);
}

// Only a packet in flight can be lost. It leaves the in-flight count and goes to the resend set;
// Transmit puts it back among the retransmitted when it is sent again. timeout changes only the
// log text.
void rySockRUDPCore::MarkLost(State& session, rySockRUDPPacket& packet, bool timeout) {
    if (!packet.mSent)
        return;
    Log(1,
        timeout ? "Mark packet %u for resend timeout, send count %d"
                : "Mark packet %u for resend, send count %d",
        packet.mNumber, int(packet.mSendCount));
    packet.mSent = false;
    --session.inFlight;
    session.retransmitted.erase(packet.mNumber);
    session.resend.insert(packet.mNumber);
}

void rySockRUDPCore::AckPacket(State& session, uint32_t number, int64_t now) {
    Log(1, "ACK: %u, SendBuffer: %d AckBuffer: %d", number, int(session.sendBuffer.size()),
        int(session.control.size() - session.controlSent));
    session.lastAnswer = now;
    rySockRUDPPacket* acked = session.FindSent(number);
    // Unknown, already answered or never sent: nothing to count, but it may be the signal OnOldAck
    // looks for.
    if (!acked || acked->mAcked || acked->mSendCount == 0) {
        OnOldAck(session, number, now);
        return;
    }
    uint32_t inFlightBefore = session.inFlight;
    if (acked->mSent) {
        acked->mSent = false;
        --session.inFlight;
    }
    acked->mAcked = true;
    session.lastAckTime = now;
    session.resend.erase(number);
    session.retransmitted.erase(number);
    session.bufferedBytes -= acked->mLength;
    session.window.OnAck(*acked, now);

    // Packets sent once before the answered one and still unanswered are lost.
    int32_t losses = 0;
    uint32_t from = session.lossScan;
    // The buffer holds at least the answered packet here. Example: packets 10 to 14 sent once, 13
    // answered while 10 to 12 are still in flight: three losses, and lossScan moves to 13 so those
    // numbers are not scanned again.
    if (rySockRUDPPacket::Before(from, session.sendBuffer.front()->mNumber))
        from = session.sendBuffer.front()->mNumber;
    for (uint32_t n = from; rySockRUDPPacket::Before(n, number); n = rySockRUDPPacket::Next(n)) {
        rySockRUDPPacket* packet = session.FindSent(n);
        if (packet && packet->mSent && packet->mSendCount == 1) {
            MarkLost(session, *packet, false);
            ++losses;
        }
    }
    if (rySockRUDPPacket::Before(session.lossScan, number))
        session.lossScan = number;
    // A packet sent again and lost again shows the same way, once a round trip has passed: up
    // to its fifth transmission; the last ones are left to the retransmission timer, which
    // spaces them out.
    int64_t patience = session.window.GetSmoothedRtt() * 5 / 4 + 1000;
    for (auto it = session.retransmitted.begin(); it != session.retransmitted.end();) {
        // The iterator moves on before MarkLost erases the entry it pointed at.
        rySockRUDPPacket* packet = session.FindSent(*it++);
        if (packet && packet->mSent && packet->mLastSent < acked->mLastSent &&
            now - packet->mLastSent > patience && packet->mSendCount < kMaxTransmissions - 2) {
            MarkLost(session, *packet, true);
            ++losses;
        }
    }
    // Answered packets leave only from the front, so the buffer stays in number order; nextNew
    // indexes the buffer and moves back with each packet removed.
    while (!session.sendBuffer.empty() && session.sendBuffer.front()->mAcked) {
        session.Recycle(std::move(session.sendBuffer.front()));
        session.sendBuffer.pop_front();
        if (session.nextNew > 0)
            --session.nextNew;
    }
    if (losses > 0) {
        session.losses += uint32_t(losses);
        // The window is told how many were in flight before this acknowledgement.
        session.window.OnLoss(losses, inFlightBefore, now);
        Log(1, "State::AckPacket() Ack: %u Loss: %d Window: %f SendCount: %d", number, losses,
            session.window.GetWindow(), int(session.inFlight));
    }
    // The writer is woken only once kWriteResume bytes below the limit are free, not after every
    // packet answered.
    if (session.writerWaiting &&
        session.bufferedBytes <= State::kSendBufferLimit - State::kWriteResume) {
        session.writerWaiting = false;
        Signal(session);
    }
}

void rySockRUDPCore::OnOldAck(State& session, uint32_t number, int64_t now) {
    // The acknowledgement of the packet just before the oldest one unanswered, while that one
    // waits for its next try, is a receiver that had no room telling us it has now: the probe
    // goes at once instead of at the end of its backoff.
    if (session.sendBuffer.empty())
        return;
    rySockRUDPPacket& oldest = *session.sendBuffer.front();
    // Only when the answer is for the number just before the oldest packet, that packet is in
    // flight, has been sent at least twice and was not sent in this same instant.
    if (rySockRUDPPacket::Next(number) == oldest.mNumber && oldest.mSent &&
        oldest.mSendCount >= 2 && now > oldest.mLastSent)
        MarkLost(session, oldest, true);
}

bool rySockRUDPCore::PeerAnswers(const State& session, int64_t now) const {
    // Answered within twice the longest backoff; lastAnswer is set by acknowledgements and
    // keep-alives.
    return session.lastAnswer != 0 && now - session.lastAnswer < 2 * LongestBackoff();
}

int64_t rySockRUDPCore::LongestBackoff() const {
    // Example: mGiveUpAfter 60000 caps every backoff at 10000 at most.
    return std::min(rySockRUDPWindow::kMaxBackoff, mGiveUpAfter / 6);
}

int64_t rySockRUDPCore::RetransmitDue(const State& session, const rySockRUDPPacket& packet,
                                      int64_t now) const {
    // The interval doubles with each send: an RTO of 300 gives 300, 600, then 1200 for the third
    // send, never more than LongestBackoff. The shift is capped at 20 so the shift cannot
    // overflow.
    int shift = std::min(int(packet.mSendCount) - 1, 20);
    int64_t interval = std::min(session.window.GetRto() << std::max(shift, 0), LongestBackoff());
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

bool rySockRUDPCore::CheckTimeouts(State& session, int64_t now) {
    auto& transmissions = session.transmissions;
    // Entries are ordered by due time; an entry is stale when its packet was answered, marked lost
    // or sent again since, and is skipped.
    while (!transmissions.Empty() && transmissions.Earliest().due <= now) {
        State::Transmission due = transmissions.Earliest();
        transmissions.PopEarliest();
        rySockRUDPPacket* packet = session.FindSent(due.number);
        if (!packet || !packet->mSent || packet->mSendCount != due.sendCount)
            continue;
        // The peer may have fallen silent since: then the last tries wait longer.
        int64_t dueNow = RetransmitDue(session, *packet, now);
        if (dueNow > now) {
            // Later than it was when it left: it waits with those sent again.
            transmissions.Push({dueNow, due.number, due.sendCount}, true);
            continue;
        }
        // The last transmission has run out with a silent peer: the session is closed and the
        // caller sends nothing more for it.
        if (packet->mSendCount >= kMaxTransmissions && !PeerAnswers(session, now)) {
            Log(1, "rySockRUDP::HandleSessions() Max retries reached after timeout");
            Close(session);
            return false;
        }
        Log(1, "rySockRUDP::HandleSessions() Packet Timeout %u", packet->mNumber);
        ++session.losses;
        // An acknowledgement within one RTO shows the peer is there, so only this packet goes
        // again.
        if (session.lastAckTime != 0 && now - session.lastAckTime < session.window.GetRto()) {
            // The peer still answers: this packet alone was lost (again).
            MarkLost(session, *packet, true);
            session.window.OnLoss(1, session.inFlight + 1, now);
            continue;
        }
        // Nothing has been answered for a while: all of it goes again, the oldest first, as
        // the window opens from 1.
        for (auto& sent : session.sendBuffer)
            MarkLost(session, *sent, true);
        session.window.OnTimeout();
        // Every entry is stale now that nothing is in flight; Transmit pushes fresh ones as the
        // packets go again.
        transmissions.Clear();
        return true;
    }
    return true;
}

// Control answers are unnumbered unless a number is passed, as the orphans' FIN has; they are
// encoded once and never retransmitted.
void rySockRUDPCore::EncodeControl(uint16_t id, const State::Control& control,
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

void rySockRUDPCore::Transmit(State& session, rySockRUDPPacket& packet, rySockRUDPOutgoing& out,
                              int64_t now) {
    // The answer to a SYN names the id the SYN carried; its data holds the id given instead.
    packet.mSessionId = packet.mFlags == (rySockRUDPPacket::kSyn | rySockRUDPPacket::kAck)
                            ? session.synId
                            : session.id;
    out.address = session.peer;
    out.length = packet.Encode(out.data);
    ++packet.mSendCount;
    if (packet.mFirstSent == 0)
        packet.mFirstSent = now;
    packet.mLastSent = now;
    session.lastSent = now;
    // A packet numbered 0 is sent but not tracked: no window, no retransmission.
    if (packet.mNumber == 0)
        return;
    packet.mSent = true;
    ++session.inFlight;
    ++session.sent;
    if (packet.mSendCount > 1)
        ++session.resent;
    session.window.OnSend(packet, now);
    session.transmissions.Push(
        {RetransmitDue(session, packet, now), packet.mNumber, packet.mSendCount});
    if (packet.mSendCount > 1)
        session.retransmitted.insert(packet.mNumber);
    if (IsLogEnabled(1))
        Log(1,
            "rySockRUDP::SendPacket() Session: %d, Flags: %d Packet: %u Count: %d Size: %d, AES "
            "Size: %d",
            session.id, packet.mFlags, packet.mNumber, packet.mSendCount,
            rySockRUDPPacket::kHeaderSize + packet.mLength, out.length);
}

// Returns false only when the batch is full, and the caller must stop; every other outcome returns
// true, including closing the session. Queued control goes first, then timeouts, then resends and
// new packets while the window and its tokens allow.
bool rySockRUDPCore::HandleSession(State& session, rySockRUDPOutgoing* out, int32_t max,
                                   int32_t& count, int64_t now) {
    if (session.closed && !session.HasControl())
        return true;
    // No datagram from the peer for longer than kDeadPeerAfter closes the session.
    if (!session.closed && session.lastReceived != 0 &&
        now - session.lastReceived > kDeadPeerAfter) {
        Log(1, "rySockRUDP::HandleSessions() Keep Alive Timout");
        Close(session);
        session.lastReceived = now;
        return true;
    }
    // The keep-alive is queued only when nothing else would go out anyway.
    if (session.lastSent != 0 && now - session.lastSent > kKeepAliveAfter &&
        !session.HasControl()) {
        Log(1, "rySockRUDP::HandleSessions() Send Keep Alive");
        session.QueueControl(rySockRUDPPacket::kKeepAlive, 0);
    }
    while (session.HasControl()) {
        if (count == max)
            return false;
        EncodeControl(session.id, session.control[session.controlSent++], session.peer,
                      out[count++]);
        session.lastSent = now;
    }
    // All control was sent: the queue is emptied and its index reset.
    session.control.clear();
    session.controlSent = 0;
    if (session.closed || !CheckTimeouts(session, now))
        return true;
    for (;;) {
        if (double(session.inFlight) >= session.window.GetWindow() || !session.window.HasToken(now))
            break;
        rySockRUDPPacket* packet = nullptr;
        if (!session.resend.empty()) {
            packet = session.FindSent(*session.resend.begin());
            session.resend.erase(session.resend.begin());
            if (!packet || packet->mAcked)
                continue;
        } else if (session.nextNew < session.sendBuffer.size() &&
                   session.nextNew < size_t(State::kReceiveLimit)) {
            // A peer of ours keeps at most that many packets beyond a gap: sending further
            // ahead of the oldest unanswered packet would only have them dropped.
            packet = session.sendBuffer[session.nextNew++].get();
        } else {
            break;
        }
        if (packet->mSendCount >= kMaxTransmissions && !PeerAnswers(session, now)) {
            Log(1, "rySockRUDP::HandleSessions() Max retries reached");
            Close(session);
            return true;
        }
        // The batch is full: the packet is put back where it came from, so it goes first next
        // time.
        if (count == max) {
            // Not sent after all: it stays first in line.
            if (packet->mSendCount > 0)
                session.resend.insert(packet->mNumber);
            else
                --session.nextNew;
            return false;
        }
        Transmit(session, *packet, out[count++], now);
        session.window.TakeToken();
    }
    // Once every written packet is answered the FIN is queued, and this pass sends it at once.
    if (session.writeShut && !session.finQueued && session.sendBuffer.empty()) {
        session.finQueued = true;
        session.AppendNumbered(rySockRUDPPacket::kFin);
        return HandleSession(session, out, max, count, now);
    }
    return true;
}

int32_t rySockRUDPCore::Collect(rySockRUDPOutgoing* out, int32_t max, int64_t now) {
    // Sweeping first keeps erased sessions out of the round below.
    SweepReleased(now);
    int32_t count = 0;
    // Orphans go before any session, so answers of erased sessions leave first.
    while (!mOrphans.empty() && count < max) {
        const Orphan& orphan = mOrphans.front();
        EncodeControl(orphan.id, orphan.control, orphan.peer, out[count++], orphan.number);
        mOrphans.pop_front();
    }
    size_t sessions = mSessions.size();
    for (size_t i = 0; i < sessions && count < max; ++i) {
        // HandleSession never erases, so the session count taken above stays valid through this
        // loop.
        State& session = *mSessions[(mNextSession + i) % sessions];
        if (!HandleSession(session, out, max, count, now)) {
            // The batch is full: this session goes first next time.
            mNextSession = (mNextSession + i) % sessions;
            return count;
        }
    }
    // Each pass that is not cut short starts one session later next time, so no session is always
    // first.
    if (sessions > 0)
        mNextSession = (mNextSession + 1) % sessions;
    return count;
}

int64_t rySockRUDPCore::SessionDeadline(const State& session, int64_t now) const {
    // -1 means nothing is due; now means at once.
    if (session.HasControl())
        return now;
    // A released session is due at once until SweepReleased has set its deadline, and while closed
    // so the sweep can erase it.
    if (session.released && (session.closed || session.releaseDeadline == 0))
        return now;
    if (session.closed)
        return -1;
    bool windowOpen = double(session.inFlight) < session.window.GetWindow();
    // Packets may go as soon as the window gives the next token.
    if (windowOpen && (!session.resend.empty() || (session.nextNew < session.sendBuffer.size() &&
                                                   session.nextNew < size_t(State::kReceiveLimit))))
        return session.window.NextToken(now);
    if (session.writeShut && !session.finQueued && session.sendBuffer.empty())
        return now;
    int64_t deadline = -1;
    auto earlier = [&deadline](int64_t t) {
        if (deadline < 0 || t < deadline)
            deadline = t;
    };
    // A stale entry wakes the timer work early, which then drops it.
    if (!session.transmissions.Empty())
        earlier(std::max(session.transmissions.Earliest().due, now));
    // The + 1 makes the strict comparisons in HandleSession hold on waking. Example: lastSent 1000
    // wakes at 1000 + kKeepAliveAfter + 1, where now - lastSent exceeds kKeepAliveAfter.
    if (session.lastSent != 0)
        earlier(session.lastSent + kKeepAliveAfter + 1);
    if (session.lastReceived != 0)
        earlier(session.lastReceived + kDeadPeerAfter + 1);
    if (session.released)
        earlier(session.releaseDeadline);
    return deadline;
}

// The earliest deadline over all sessions, or -1 when none is due; the scan stops early once one
// is due now, since nothing can be earlier.
int64_t rySockRUDPCore::NextDeadline(int64_t now) const {
    if (!mOrphans.empty())
        return now;
    int64_t deadline = -1;
    for (const auto& session : mSessions) {
        int64_t due = SessionDeadline(*session, now);
        if (due >= 0 && (deadline < 0 || due < deadline))
            deadline = due;
        if (deadline == now)
            break;
    }
    return deadline;
}
