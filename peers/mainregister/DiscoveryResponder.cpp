/*
 * Serve drains up to 16 datagrams per wake-up and hands each to Answer, which parses it and builds
 * the reply. Answerable ones then pass through Admit's per-address one-second windows and are sent
 * or dropped. Every outcome goes through Note, which throttles the log per kind, and the
 * destructor writes out the counts that never reached a line. Admit's map and the log state are
 * changed only by Serve, which is why they rely on the single loop thread.
 */
#include "DiscoveryResponder.h"

#include "MainRegisterConfig.h"
#include "MessageMask.h"
#include "ryException.h"
#include "ryFrameSplitter.h"
#include "rySockUDP.h"
#include "ryStopWatch.h"

#include <cstring>

namespace {

const char* const kTerminator = "\f";
// Datagrams handled per wake-up, so that a flood cannot hold the loop.
const int32_t kDatagramsPerCall = 16;

} // namespace

DiscoveryResponder::DiscoveryResponder(const MainRegisterConfig& config, int masterPort,
                                       Clock clock, int64_t logIntervalMs)
    : mConfig(config), mMasterPort(masterPort),
      mClock(clock ? std::move(clock) : Clock(&ryStopWatch::NowMs)), mLogIntervalMs(logIntervalMs) {
}

DiscoveryResponder::~DiscoveryResponder() {
    // Flushes the counts that Note held back since each kind's last line, so no datagram goes
    // unreported.
    static const char* const kNames[kKinds] = {"ignored", "with a bad discover_port",
                                               "over the answer limit", "answered"};
    for (int kind = 0; kind < kKinds; ++kind)
        if (mLog[kind].unlogged > 0)
            Log(1, "DiscoveryResponder: %d more datagrams %s", mLog[kind].unlogged, kNames[kind]);
}

void DiscoveryResponder::Serve(rySockUDP& socket) {
    char buffer[kMaxDatagram];
    for (int32_t i = 0; i < kDatagramsPerCall && socket.IsOpen(); ++i) {
        int32_t got = socket.ReadFrom(buffer, sizeof buffer);
        // Zero or fewer bytes ends the call until the next wake-up.
        if (got <= 0)
            return;
        ryString datagram;
        datagram.Assign(buffer, got);
        ryString sender = socket.GetPeerAddress();
        int senderPort = socket.GetPeerPort();
        int64_t now = mClock();
        ryMessage answer;
        int replyPort = 0;
        ryString reason, text;
        if (!Answer(datagram, answer, replyPort, reason)) {
            text.Format("datagram of %d bytes from %s:%d ignored: %s", got, sender.GetText(),
                        senderPort, reason.GetText());
            // Answer's port reason is the only one that starts with "discover_port", which sorts
            // it into its own log kind.
            Note(reason.Find("discover_port") == 0 ? kBadPort : kIgnored, now, text);
        } else if (!Admit(sender.GetText(), now)) {
            text.Format("no answer to %s: more than %d requests a second", sender.GetText(),
                        kAnswersPerSecond);
            Note(kOverLimit, now, text);
        } else {
            socket.WriteMessageTo(sender.GetText(), replyPort, answer, kTerminator);
            text.Format("answered %s at port %d", sender.GetText(), replyPort);
            Note(kAnswered, now, text);
        }
    }
}

bool DiscoveryResponder::Admit(const std::string& sender, int64_t nowMs) {
    // Windows that have ended count nothing any more.
    for (auto it = mSenders.begin(); it != mSenders.end();)
        it = nowMs - it->second.startMs >= 1000 ? mSenders.erase(it) : std::next(it);
    auto found = mSenders.find(sender);
    if (found == mSenders.end()) {
        if (mSenders.size() >= kMaxTrackedSenders)
            return false;
        found = mSenders.emplace(sender, Window{nowMs, 0}).first;
    }
    // Refused datagrams still count. With kAnswersPerSecond 3, the first three in a window are
    // answered, and the fourth and later get false until the window ends.
    return ++found->second.count <= kAnswersPerSecond;
}

void DiscoveryResponder::Note(Kind kind, int64_t nowMs, const ryString& text) {
    LogState& state = mLog[kind];
    // The first datagram of a kind is always logged. With an interval of 5000 ms, a line at 0 and
    // datagrams at 1000 and 2000 leave unlogged at 2; one at 5000 is logged with "and 2 more" and
    // resets the state.
    if (state.logged && nowMs - state.lastMs < mLogIntervalMs) {
        ++state.unlogged;
        return;
    }
    if (state.unlogged > 0)
        Log(1, "DiscoveryResponder: %s (and %d more like it before)", text.GetText(),
            state.unlogged);
    else
        Log(1, "DiscoveryResponder: %s", text.GetText());
    state = LogState{nowMs, true, 0};
}

bool DiscoveryResponder::Answer(const ryString& datagram, ryMessage& answer, int& replyPort,
                                ryString& reason) const {
    // The text up to the first terminator (or NUL) is the message; a datagram carries one.
    size_t length = strcspn(datagram.GetText(), kTerminator);
    ryString frame;
    frame.Assign(datagram.GetText(), int32_t(length));
    ryMessage request;
    ryFrameSplitter::ParseMessage(frame, kTerminator, request);
    if (!request.IsNamed("discover")) {
        reason.Format("not a discovery request: %s", MessageMask::ToText(request, 80).GetText());
        return false;
    }
    const ryString& port = request.GetField("discover_port");
    // A missing or non-numeric port becomes 0 and falls into the range check, as does 70000.
    replyPort = port.IsInteger() ? port.ToInt() : 0;
    if (replyPort < 1 || replyPort > 65535) {
        reason.Format("discover_port '%s' is not a port",
                      MessageMask::Printable(port, 20).GetText());
        return false;
    }
    answer.Clear();
    answer.SetName("discover");
    answer.SetLongField("masterport", mMasterPort);
    answer.SetField("ipaddr", mConfig.ipAddr.GetText());
    answer.SetField("mask", mConfig.mask.GetText());
    answer.SetField("instid", mConfig.instId.GetText());
    answer.SetField("ipadapter", mConfig.ipAdapter.GetText());
    answer.SetField("kasse", mConfig.kasse.GetText());
    return true;
}
