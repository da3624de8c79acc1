/*
 * Checks MasterMessageFilter, which receives a stream of messages ended by form feeds in arbitrary
 * chunks. As the cases expect, answers of kind login, vnc, xterm, extern_adm_answer and extern_adm
 * get a redirector from a callback and are rewritten to name the local end. FakeRedirect stands in
 * for that callback and records each target, and CapturedLog collects what the filter logs. Feed
 * pushes chunks and returns output, pending text and the largest pending seen, while Rewritten
 * builds expected text through ryMessage itself. The tests cover rewrites, refusals that pass
 * unchanged with one log line, host and port checks, the pending bound, independence from chunking
 * and large binary traffic.
 */
#include "MasterMessageFilter.h"

#include "ryException.h"
#include "ryLog.h"
#include "ryMessage.h"

#include <gtest/gtest.h>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace {

// Hands out local ports 40001, 40002, ... and records each call as "host:port"; or raises, or
// answers one fixed port.
struct FakeRedirect {
    // kCount hands out rising ports. kThrow raises after recording the call. kFixed answers fixed
    // even when it lies outside 1 to 65535.
    enum Mode { kCount, kThrow, kFixed };
    Mode mode = kCount;
    int fixed = 0;
    // The cases expect the first port, 40001, as localhost:40001 for login. For vnc and xterm they
    // expect it as display 34101, that is 40001 minus the 5900 those answers add to a display.
    int next = 40001;
    std::vector<std::string> calls;

    MasterMessageFilter::Redirect Callback() {
        // The lambda captures this, so each test declares the FakeRedirect before the filter that
        // keeps the callback.
        return [this](const ryString& host, int port) {
            // The target is recorded before mode is checked, so a raising redirector still appears
            // in calls.
            calls.push_back(std::string(host.GetText(), size_t(host.GetLength())) + ":" +
                            std::to_string(port));
            if (mode == kThrow)
                ThrowException(-1, "no tunnel", "FakeRedirect::Open");
            return mode == kFixed ? fixed : next++;
        };
    }
};

// The level-1 lines written while it is the default log.
class CapturedLog : public ryLog {
public:
    // The previous default is kept and restored on destruction, so each case's lines stay with
    // that case.
    CapturedLog() : mPrevious(ryLog::GetDefault()) {
        SetMask(1);
        ryLog::SetDefault(this);
    }
    ~CapturedLog() override { ryLog::SetDefault(mPrevious); }
    std::vector<std::string> lines;

protected:
    void WriteLog(const char* text, int32_t) override { lines.emplace_back(text); }

private:
    ryLog* mPrevious;
};

std::string Str(const ryString& s) {
    return std::string(s.GetText(), size_t(s.GetLength()));
}

// The text form ryMessage gives for text with the fields set, plus the form feed.
std::string Rewritten(const char* text,
                      std::initializer_list<std::pair<const char*, const char*>> fields) {
    ryMessage message(text);
    for (const auto& field : fields)
        message.SetField(field.first, field.second);
    return Str(message.ToText()) + "\f";
}

// maxPendingSeen is the largest pending length after any single chunk.
struct Result {
    std::string out;
    std::string pending;
    size_t maxPendingSeen = 0;
};

Result Feed(MasterMessageFilter& filter, const std::vector<std::string>& chunks) {
    Result run;
    // One out collects the output of every call, so run.out covers the whole stream.
    ryString out;
    for (const std::string& chunk : chunks) {
        filter.Filter(chunk.data(), int32_t(chunk.size()), out);
        // Pending is sampled after each chunk, so the bound tests also catch a bound that is
        // exceeded only in between.
        if (size_t(filter.GetPending().GetLength()) > run.maxPendingSeen)
            run.maxPendingSeen = size_t(filter.GetPending().GetLength());
    }
    run.out = Str(out);
    run.pending = Str(filter.GetPending());
    return run;
}

// The text cut into pieces of n bytes (the last one shorter).
std::vector<std::string> Pieces(const std::string& text, size_t n) {
    // For example, "abcde" with n 2 gives "ab", "cd", "e". Empty text gives no chunks.
    std::vector<std::string> chunks;
    for (size_t i = 0; i < text.size(); i += n)
        chunks.push_back(text.substr(i, n));
    return chunks;
}

const std::string kLogin = "login\tuser\tanna\tserver\tdb.shop:5433\tdb\tkasse";
const std::string kVnc = "vnc\tip\t192.168.1.20\tdisplay\t1\ttitle\tKasse 1";
const std::string kOther = "status\tstate\tok";

TEST(MasterMessageFilter, AnswersNamingServicesAreRewrittenOthersPassByteForByte) {
    // The explicit length of 15 keeps the NUL and the bytes after it, which a plain literal would
    // cut off at the NUL.
    const std::string binary("block\tdata\t\0\xff\x01\x7f", 15);
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::string out;
        std::vector<std::string> calls;
        // Empty pending is the default for cases whose last chunk ends on a form feed.
        std::string pending = "";
    } cases[] = {
        {"login host:port",
         {kLogin + "\f"},
         Rewritten(kLogin.c_str(), {{"server", "localhost:40001"}}),
         {"db.shop:5433"}},
        {"login host alone: the database port",
         {"login\tserver\tdb.shop\f"},
         Rewritten("login\tserver\tdb.shop", {{"server", "localhost:40001"}}),
         {"db.shop:5432"}},
        {"login port with leading zeros",
         {"login\tserver\th:00080\f"},
         Rewritten("login\tserver\th:00080", {{"server", "localhost:40001"}}),
         {"h:80"}},
        {"field names without case, as ryMessage has them",
         {"login\tSERVER\th:7\f"},
         Rewritten("login\tSERVER\th:7", {{"server", "localhost:40001"}}),
         {"h:7"}},
        {"vnc",
         {kVnc + "\f"},
         Rewritten(kVnc.c_str(), {{"ip", "127.0.0.1"}, {"display", "34101"}}),
         {"192.168.1.20:5901"}},
        {"xterm",
         {"xterm\tip\t10.0.0.5\tdisplay\t12\f"},
         Rewritten("xterm\tip\t10.0.0.5\tdisplay\t12", {{"ip", "127.0.0.1"}, {"display", "34101"}}),
         {"10.0.0.5:5912"}},
        {"xterm display below the base",
         {"xterm\tip\th\tdisplay\t-900\f"},
         Rewritten("xterm\tip\th\tdisplay\t-900", {{"ip", "127.0.0.1"}, {"display", "34101"}}),
         {"h:5000"}},
        {"extern_adm answer",
         {"extern_adm_answer\tip\t10.0.0.7\tport\t8443\tkey\tk1\f"},
         Rewritten("extern_adm_answer\tip\t10.0.0.7\tport\t8443\tkey\tk1",
                   {{"ip", "127.0.0.1"}, {"port", "40001"}}),
         {"10.0.0.7:8443"}},
        {"login split over two chunks, rewritten once at its form feed",
         {kLogin.substr(0, 20), kLogin.substr(20) + "\f"},
         Rewritten(kLogin.c_str(), {{"server", "localhost:40001"}}),
         {"db.shop:5433"}},
        {"vnc split over three chunks, the form feed alone",
         {kVnc.substr(0, 2), kVnc.substr(2), "\f"},
         Rewritten(kVnc.c_str(), {{"ip", "127.0.0.1"}, {"display", "34101"}}),
         {"192.168.1.20:5901"}},
        {"login byte by byte",
         Pieces(kLogin + "\f", 1),
         Rewritten(kLogin.c_str(), {{"server", "localhost:40001"}}),
         {"db.shop:5433"}},
        {"two answers in one chunk, in order",
         {kLogin + "\f" + kVnc + "\f"},
         Rewritten(kLogin.c_str(), {{"server", "localhost:40001"}}) +
             Rewritten(kVnc.c_str(), {{"ip", "127.0.0.1"}, {"display", "34102"}}),
         {"db.shop:5433", "192.168.1.20:5901"}},
        {"others around an answer, the start of the next one pending",
         {kOther + "\f" + kLogin + "\f" + kOther + "\fvn"},
         kOther + "\f" + Rewritten(kLogin.c_str(), {{"server", "localhost:40001"}}) + kOther + "\f",
         {"db.shop:5433"},
         "vn"},
        {"other messages unchanged, however cut",
         {kOther.substr(0, 3), kOther.substr(3) + "\f\f", "Login\tserver\th:1\fvn\tip\th\f"},
         kOther + "\f\fLogin\tserver\th:1\fvn\tip\th\f",
         {}},
        {"texts ryMessage would change pass unchanged when no answer",
         {"hello\t\ta\tb\tb\tdangling\f"},
         "hello\t\ta\tb\tb\tdangling\f",
         {}},
        {"binary with NUL bytes", {binary + "\f", binary}, binary + "\f", {}, binary},
        {"NUL inside an answer: unchanged",
         {std::string("login\tserver\th:1\0x", 18) + "\f"},
         std::string("login\tserver\th:1\0x", 18) + "\f",
         {}},
        {"nothing but form feeds", {"\f\f", "\f"}, "\f\f\f", {}},
    };
    for (const Case& c : cases) {
        // A fresh redirect per case restarts the numbering at 40001.
        FakeRedirect redirect;
        // 4096 lies far above every case here, so the bound plays no part.
        MasterMessageFilter filter(redirect.Callback(), 4096);
        Result run = Feed(filter, c.chunks);
        EXPECT_EQ(c.out, run.out) << c.name;
        EXPECT_EQ(c.calls, redirect.calls) << c.name;
        // In the binary case the second copy stays pending because no form feed follows it.
        EXPECT_EQ(c.pending, run.pending) << c.name;
    }
}

// What cannot be rewritten passes byte for byte, with one line naming the message and why.
TEST(MasterMessageFilter, AnswersThatCannotBeRewrittenPassUnchangedWithOneLogLine) {
    struct Case {
        std::string text;
        const char* logged; // part of the one log line
        FakeRedirect::Mode mode;
        int fixedPort;
        std::vector<std::string> calls;
    } cases[] = {
        {"login", "'login'", FakeRedirect::kCount, 0, {}},
        {"login\tuser\tanna", "server missing", FakeRedirect::kCount, 0, {}},
        {"login\tserver", "server missing", FakeRedirect::kCount, 0, {}},
        {"login\tserver\t", "server missing", FakeRedirect::kCount, 0, {}},
        {"login\tserver\th:", "port", FakeRedirect::kCount, 0, {}},
        {"login\tserver\th:abc", "port", FakeRedirect::kCount, 0, {}},
        {"login\tserver\th:0", "port", FakeRedirect::kCount, 0, {}},
        {"login\tserver\th:65536", "port", FakeRedirect::kCount, 0, {}},
        {"login\tserver\th:99999999999999999999", "port", FakeRedirect::kCount, 0, {}},
        {"login\tserver\th:1:2", "port", FakeRedirect::kCount, 0, {}},
        {"login\tserver\th: 80", "port", FakeRedirect::kCount, 0, {}},
        {"login\tserver\th:-1", "port", FakeRedirect::kCount, 0, {}},
        {"login\tserver\th:+1", "port", FakeRedirect::kCount, 0, {}},
        {"vnc\tdisplay\t1", "'vnc'", FakeRedirect::kCount, 0, {}},
        {"vnc\tip\t\tdisplay\t1", "ip missing", FakeRedirect::kCount, 0, {}},
        {"vnc\tip\th", "display", FakeRedirect::kCount, 0, {}},
        {"vnc\tip\th\tdisplay\tx", "display", FakeRedirect::kCount, 0, {}},
        {"vnc\tip\th\tdisplay\t1.5", "display", FakeRedirect::kCount, 0, {}},
        {"vnc\tip\th\tdisplay\t-", "display", FakeRedirect::kCount, 0, {}},
        {"xterm\tip\th\tdisplay\t59636", "'xterm'", FakeRedirect::kCount, 0, {}},
        {"xterm\tip\th\tdisplay\t-5900", "display", FakeRedirect::kCount, 0, {}},
        {"extern_adm_answer\tip\th", "'extern_adm_answer'", FakeRedirect::kCount, 0, {}},
        {"extern_adm_answer\tport\t22", "ip missing", FakeRedirect::kCount, 0, {}},
        {"extern_adm_answer\tip\th\tport\t99999", "port", FakeRedirect::kCount, 0, {}},
        {"login\tserver\t:5433", "host of field server", FakeRedirect::kCount, 0, {}},
        {"extern_adm\tip\th\tport\t", "port", FakeRedirect::kCount, 0, {}},
        {std::string("vnc\tip\th\0\tdisplay\t1", 19), "NUL", FakeRedirect::kCount, 0, {}},
        // The redirector fails or answers what does not fit.
        {"login\tserver\th:1", "no tunnel", FakeRedirect::kThrow, 0, {"h:1"}},
        {"vnc\tip\th\tdisplay\t2", "no tunnel", FakeRedirect::kThrow, 0, {"h:5902"}},
        {"extern_adm_answer\tip\th\tport\t9", "no tunnel", FakeRedirect::kThrow, 0, {"h:9"}},
        {"login\tserver\th", "local port 0", FakeRedirect::kFixed, 0, {"h:5432"}},
        {"login\tserver\th", "local port 65536", FakeRedirect::kFixed, 65536, {"h:5432"}},
        {"xterm\tip\th\tdisplay\t0", "local port 5899", FakeRedirect::kFixed, 5899, {"h:5900"}},
    };
    // The display cases follow the same sum: 59636 would need port 65536 and -5900 port 0, and
    // both are refused. The kFixed cases answer local ports 0, 65536 and 5899, and the last would
    // give display -1.
    for (const Case& c : cases) {
        const std::string name = std::string("case ") + c.text;
        FakeRedirect redirect;
        redirect.mode = c.mode;
        redirect.fixed = c.fixedPort;
        MasterMessageFilter filter(redirect.Callback(), 4096);
        CapturedLog log;
        // Cut in two, followed by a message that passes anyway.
        Result run = Feed(filter, {c.text.substr(0, 4), c.text.substr(4) + "\fok\f"});
        EXPECT_EQ(c.text + "\fok\f", run.out) << name;
        // In the kThrow cases the target still appears, because the redirector was asked and
        // failed.
        EXPECT_EQ(c.calls, redirect.calls) << name;
        // ASSERT ends the test on a wrong count, because lines[0] is read next.
        ASSERT_EQ(1u, log.lines.size()) << name;
        EXPECT_NE(std::string::npos, log.lines[0].find(c.logged)) << name << ": " << log.lines[0];
        EXPECT_NE(std::string::npos, log.lines[0].find("unchanged")) << name;
    }
}

// Hosts and ports from the main register go into a redirector's target line "host:port" and
// its line feed: one that could add a field or a line there, or is no port, leaves the answer
// as it came, with no redirector and one log line; the hosts and ports that fit are redirected.
TEST(MasterMessageFilter, HostsAndPortsAreCheckedBeforeARedirectorIsOpened) {
    // A one-byte string is used because a "\0" inside a literal would end it.
    const std::string nul("\0", 1);
    struct Case {
        std::string text;
        const char* logged; // null: rewritten
        std::string call;
    } cases[] = {
        // Hosts: a line feed or carriage return, a second field, a blank, an option, bytes a
        // host name has not.
        {"login\tserver\tdb\n10.0.0.1:5433", "host of field server", ""},
        {"login\tserver\tdb\r:5433", "host of field server", ""},
        {"login\tserver\tdb shop:5433", "host of field server", ""},
        {"login\tserver\t-db:5433", "host of field server", ""},
        {"login\tserver\tdb\n", "host of field server", ""},
        {"vnc\tip\t10.0.0.9:22\tdisplay\t1", "field ip is no host", ""},
        {"vnc\tip\t10.0.0.9\n127.0.0.1\tdisplay\t1", "field ip is no host", ""},
        {"xterm\tip\t[::1]\tdisplay\t1", "field ip is no host", ""},
        {"extern_adm_answer\tip\th;x\tport\t22", "field ip is no host", ""},
        {"extern_adm_answer\tip\t" + std::string(254, 'h') + "\tport\t22", "field ip is no host",
         ""},
        {"login\tserver\tdb" + nul + "x:5433", "NUL", ""},
        {"vnc\tip\th" + nul + "\tdisplay\t1", "NUL", ""},
        // Ports: 0, above 65535, signs, blanks, more than five digits, a line feed.
        {"login\tserver\tdb:0", "port", ""},
        {"login\tserver\tdb:65536", "port", ""},
        {"login\tserver\tdb:+22", "port", ""},
        {"login\tserver\tdb:22 ", "port", ""},
        {"login\tserver\tdb:000022", "port", ""},
        {"login\tserver\tdb:22\n", "port", ""},
        {"extern_adm_answer\tip\th\tport\t0", "port", ""},
        {"extern_adm_answer\tip\th\tport\t65536", "port", ""},
        {"extern_adm_answer\tip\th\tport\t-22", "port", ""},
        {"extern_adm_answer\tip\th\tport\t 22", "port", ""},
        {"extern_adm_answer\tip\th\tport\t0000000022", "port", ""},
        {"vnc\tip\th\tdisplay\t 1", "display", ""},
        {"vnc\tip\th\tdisplay\t+1", "display", ""},
        // What fits, at the edges.
        {"login\tserver\tdb_1.shop-nord:65535", nullptr, "db_1.shop-nord:65535"},
        {"extern_adm_answer\tip\t" + std::string(253, 'h') + "\tport\t1", nullptr,
         std::string(253, 'h') + ":1"},
        {"xterm\tip\t10.0.0.9\tdisplay\t0", nullptr, "10.0.0.9:5900"},
    };
    // Hosts of 253 bytes pass and 254 are refused. Ports allow at most five digits, so 00080
    // passed in the first test while 000022 is refused here.
    for (const Case& c : cases) {
        const std::string name = "case " + c.text;
        FakeRedirect redirect;
        MasterMessageFilter filter(redirect.Callback(), 4096);
        CapturedLog log;
        Result run = Feed(filter, {c.text + "\f"});
        if (!c.logged) {
            EXPECT_EQ(std::vector<std::string>{c.call}, redirect.calls) << name;
            // Only that the answer changed is checked; the exact rewritten text is covered by the
            // first test.
            EXPECT_NE(c.text + "\f", run.out) << name;
            EXPECT_TRUE(log.lines.empty()) << name;
            continue;
        }
        EXPECT_EQ(c.text + "\f", run.out) << name;
        // No call at all, unlike the kThrow cases of the previous test: these are refused before
        // any redirector is asked.
        EXPECT_TRUE(redirect.calls.empty()) << name;
        ASSERT_EQ(1u, log.lines.size()) << name;
        EXPECT_NE(std::string::npos, log.lines[0].find(c.logged)) << name << ": " << log.lines[0];
        EXPECT_NE(std::string::npos, log.lines[0].find("unchanged")) << name;
    }
}

// A message longer than maxPending passes unchanged however it arrives, the pending text never
// grows beyond the bound, and the messages after it are filtered again.
TEST(MasterMessageFilter, MessagesLongerThanTheBoundPassUnchangedAndFilteringGoesOn) {
    const int32_t bound = 64;
    const std::string longOther(100, 'A');
    // 21 bytes of prefix plus 80 give 101 bytes, well over the bound.
    const std::string longLogin = "login\tserver\th:1\tpad\t" + std::string(80, 'x');
    // Exactly at the bound: still rewritten; one more byte: unchanged.
    const std::string atBound = "login\tserver\th:2\tpad\t" + std::string(bound - 21, 'y');
    const std::string overBound = atBound + "y";
    // 21 bytes of prefix plus 43 give 64, and its rewrite together with overBound's refusal shows
    // the bound counts the text before the form feed.
    ASSERT_EQ(size_t(bound), atBound.size());
    // This answer follows the long messages to show that filtering resumes, redirecting to h:5903
    // for display 3.
    const std::string next = "xterm\tip\th\tdisplay\t3";
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::string out;
        std::vector<std::string> calls;
        size_t logLines;
        std::string pending = "";
    } cases[] = {
        {"long other message in chunks of 30, then an answer",
         Pieces(longOther + "\f" + kLogin + "\f", 30),
         longOther + "\f" + Rewritten(kLogin.c_str(), {{"server", "localhost:40001"}}),
         {"db.shop:5433"},
         1},
        {"long answer in one chunk, then an answer",
         {longLogin + "\f" + next + "\f"},
         longLogin + "\f" + Rewritten(next.c_str(), {{"ip", "127.0.0.1"}, {"display", "34101"}}),
         {"h:5903"},
         1},
        {"long answer in pieces, its form feed with the next answer",
         {longLogin.substr(0, 40), longLogin.substr(40, 41), longLogin.substr(81),
          "\f" + next + "\f"},
         longLogin + "\f" + Rewritten(next.c_str(), {{"ip", "127.0.0.1"}, {"display", "34101"}}),
         {"h:5903"},
         1},
        {"answer at the bound is rewritten",
         Pieces(atBound + "\f", 7),
         Rewritten(atBound.c_str(), {{"server", "localhost:40001"}}),
         {"h:2"},
         0},
        {"answer one byte over the bound passes",
         Pieces(overBound + "\f", 7),
         overBound + "\f",
         {},
         1},
        {"two long messages, each logged once",
         Pieces(longOther + "\f" + longLogin + "\f", 9),
         longOther + "\f" + longLogin + "\f",
         {},
         2},
        {"a long message still running is written as it comes",
         {longOther, longOther},
         longOther + longOther,
         {},
         1},
        {"pending up to the bound waits",
         {longOther.substr(0, 60), "AAAA"},
         "",
         {},
         0,
         longOther.substr(0, 64)},
    };
    // In the last case, 60 and then 4 A's fill pending to exactly 64 bytes with nothing written
    // yet. In the case before it, 200 A's with no form feed are written as they arrive once past
    // the bound.
    for (const Case& c : cases) {
        FakeRedirect redirect;
        MasterMessageFilter filter(redirect.Callback(), bound);
        CapturedLog log;
        Result run = Feed(filter, c.chunks);
        EXPECT_EQ(c.out, run.out) << c.name;
        EXPECT_EQ(c.calls, redirect.calls) << c.name;
        // Each over-long message is logged once, however many chunks it spans.
        EXPECT_EQ(c.logLines, log.lines.size()) << c.name;
        EXPECT_EQ(c.pending, run.pending) << c.name;
        EXPECT_LE(run.maxPendingSeen, size_t(bound)) << c.name;
    }
}

// The output does not depend on how the stream is cut: every chunk size gives what one chunk
// gives, with the same redirections in the same order.
TEST(MasterMessageFilter, OutputDoesNotDependOnTheChunks) {
    // The stream holds an ordinary message, an answer, a 70-byte message over the bound, binary
    // bytes, a vnc answer, and a 73-byte login over the bound. It continues with an extern_adm
    // answer, an empty message, a login with a bad port, and a trailing start that stays pending.
    const std::string stream = kOther + "\f" + kLogin + "\f" + std::string(70, 'B') + "\f" +
                               std::string("bin\0\xff\f", 6) + kVnc + "\f" + "login\tserver\t" +
                               std::string(60, 'h') + "\f" + "extern_adm\tip\th\tport\t1\f\f" +
                               "login\tserver\tx:oops\f" + "vnc\tip";
    FakeRedirect whole;
    MasterMessageFilter reference(whole.Callback(), 64);
    const Result expected = Feed(reference, {stream});
    // Only kLogin, kVnc and the extern_adm answer lead to calls; the long login and the bad port
    // do not.
    ASSERT_EQ(3u, whole.calls.size());
    ASSERT_EQ("vnc\tip", expected.pending);
    // n 1 cuts between every pair of bytes, and larger n move the cuts across the message
    // boundaries in other ways.
    for (size_t n = 1; n <= stream.size(); ++n) {
        FakeRedirect redirect;
        MasterMessageFilter filter(redirect.Callback(), 64);
        const Result run = Feed(filter, Pieces(stream, n));
        EXPECT_EQ(expected.out, run.out) << "chunks of " << n;
        EXPECT_EQ(expected.pending, run.pending) << "chunks of " << n;
        EXPECT_EQ(whole.calls, redirect.calls) << "chunks of " << n;
    }
}

// Large traffic without answers: every byte comes out in order, the pending text stays bounded.
TEST(MasterMessageFilter, LargeBinaryTrafficPassesWithBoundedPending) {
    // Values run from 0 to 251, so form feeds and other control bytes are scattered through the
    // block.
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = char((i * 131 + 7) % 251 + (i % 3 == 0 ? 0 : 1)); // form feeds here and there
    std::string noFormFeed = block;
    // Without form feeds the middle MiB forms one message far over the 4096 bound, so pending has
    // to stop growing while it streams through.
    for (char& c : noFormFeed)
        if (c == '\f')
            c = 'x';
    const std::string stream = block + noFormFeed + "\f" + block;
    FakeRedirect redirect;
    MasterMessageFilter filter(redirect.Callback(), 4096);
    // 4000 is not a power of two, so the cuts fall at shifting places inside the blocks.
    const Result run = Feed(filter, Pieces(stream, 4000));
    // Bytes after the last form feed may still be pending, so output and pending together must
    // equal the input exactly.
    EXPECT_EQ(stream, run.out + run.pending);
    EXPECT_LE(run.maxPendingSeen, 4096u);
    EXPECT_TRUE(redirect.calls.empty());
}

} // namespace
