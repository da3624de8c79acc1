// morvana-impairlink: joins two network namespaces through one TUN device in each and forwards
// the IP packets between them in user space, with one-way delay, jitter, loss, duplication,
// reordering, a rate limit and a drop-tail queue. For benchmarks on one machine: all traffic
// stays inside the two namespaces. It reports its own CPU use, so that a figure limited by
// the link itself is recognised as such.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <queue>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

// Printed on stdout by --help and on stderr after argument errors; the defaults in parentheses are
// those of Options, and for --reorder-delay the rule Parse applies afterwards.
const char* const kUsage =
    "usage: morvana-impairlink --ns-a NAME --ns-b NAME [options]\n"
    "  --addr-a IP         address of namespace A on the link (10.77.0.1)\n"
    "  --addr-b IP         address of namespace B on the link (10.77.0.2)\n"
    "  --delay MS          one-way delay, each direction (0)\n"
    "  --jitter MS         extra uniform delay 0..MS per packet, order kept (0)\n"
    "  --loss PERCENT      packets dropped at random, each direction (0)\n"
    "  --reorder PERCENT   packets held back by --reorder-delay, so later ones overtake (0)\n"
    "  --reorder-delay MS  extra delay of a reordered packet (the one-way delay, at least 1)\n"
    "  --duplicate PERCENT packets sent twice (0)\n"
    "  --rate MBIT         link rate each direction in Mbit/s (0: unlimited)\n"
    "  --queue PACKETS     packets waiting for the rate-limited link, each direction;\n"
    "                      drop-tail beyond (1000; packets on their way are not counted)\n"
    "  --seed N            seed of the random choices (1)\n"
    "  --mtu BYTES         MTU of both TUN devices (1500)\n"
    "  --dev NAME          name of the TUN device in each namespace (mvlink0)\n"
    "  --stats SECONDS     statistics interval on stderr, 0: only at exit (5)\n"
    "  --cpu-warn PERCENT  warn when the tool uses this much of a core in an interval (90)\n"
    "A namespace that does not exist is created and deleted again at exit.\n"
    "Prints \"ready\" on stdout when the link is up; SIGINT/SIGTERM end it.\n";

struct Options {
    std::string nsA, nsB;
    std::string addrA = "10.77.0.1", addrB = "10.77.0.2";
    std::string dev = "mvlink0";
    // reorderDelayMs stays -1 until Parse replaces it with max(1, delayMs), so an explicit 0 is
    // kept as given.
    double delayMs = 0, jitterMs = 0, lossPct = 0, reorderPct = 0, reorderDelayMs = -1;
    double duplicatePct = 0, rateMbit = 0, statsSeconds = 5, cpuWarnPct = 90;
    // Counts only packets waiting in front of the rate limit in one direction, not those already
    // sent and only delayed.
    size_t queueLimit = 1000;
    uint64_t seed = 1;
    int mtu = 1500;
};

// Monotonic nanoseconds, so due times and report intervals do not move with the wall clock.
int64_t NowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// User plus system CPU time of the process in nanoseconds; Report divides the change between two
// calls by the wall time between them to get the percent of a core.
int64_t CpuNs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto ns = [](const timeval& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_usec * 1000; };
    return ns(usage.ru_utime) + ns(usage.ru_stime);
}

// xoshiro256**, seeded through splitmix64: the same seed gives the same choices everywhere.
class Random {
public:
    // Fills the four state words one after another from a counter started at the seed, so the
    // whole sequence of choices is fixed by --seed.
    explicit Random(uint64_t seed) {
        for (auto& word : state_) {
            seed += 0x9e3779b97f4a7c15ULL;
            uint64_t z = seed;
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
            z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
            word = z ^ (z >> 31);
        }
    }
    uint64_t Next() {
        // The output is taken from state_[1] before the state advances.
        uint64_t result = Rotl(state_[1] * 5, 7) * 9;
        uint64_t t = state_[1] << 17;
        state_[2] ^= state_[0];
        state_[3] ^= state_[1];
        state_[1] ^= state_[2];
        state_[0] ^= state_[3];
        state_[2] ^= t;
        state_[3] = Rotl(state_[3], 45);
        return result;
    }
    // Uniform in [0, 1).
    double Unit() { return double(Next() >> 11) * 0x1.0p-53; }
    // With percent 0 the && stops before Unit, so no number is drawn and disabling one impairment
    // does not shift the choices of the others; with percent 1 a draw of 0.004 gives 0.4 < 1, so
    // the event happens.
    bool Chance(double percent) { return percent > 0 && Unit() * 100.0 < percent; }

private:
    // Only called with k of 7 or 45, so neither shift is by 64.
    static uint64_t Rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    uint64_t state_[4];
};

// due is the monotonic time the packet is to be written, order the admission serial that breaks
// ties, dir the index into dirs_, and data a buffer of mtu+256 bytes allocated once by Take and
// reused through the pool.
struct Packet {
    int64_t due = 0;
    uint64_t order = 0;
    int dir = 0;
    size_t len = 0;
    std::unique_ptr<uint8_t[]> data;
};

// std::priority_queue puts the greatest element on top, so answering "a is later" puts the
// earliest due time on top; equal due times leave in admission order, which keeps a duplicate
// right behind its original.
struct Later {
    bool operator()(const Packet* a, const Packet* b) const {
        return a->due != b->due ? a->due > b->due : a->order > b->order;
    }
};

// Bounds the packets held in one direction for memory alone; Admit checks it before queuing a
// packet and before queuing a duplicate.
const size_t kMaxHeld = 1 << 20;

struct Counters {
    // total feeds the report at exit; interval is cleared after every report.
    uint64_t inPackets = 0, inBytes = 0, outPackets = 0, outBytes = 0;
    uint64_t lost = 0, queueDrops = 0, duplicated = 0, reordered = 0, writeErrors = 0;
};

// One direction of the link: packets read from inFd are written to outFd.
struct Direction {
    const char* name = "";
    int inFd = -1, outFd = -1;
    int64_t linkFree = 0;        // when the rate-limited link has sent what it holds
    std::deque<int64_t> sending; // when each packet waiting for the link will have been sent
    int64_t lastDue = 0;         // due time of the last packet in order (jitter keeps the order)
    // Incremented by Queue and decremented by SendDue, so it counts heap entries of this
    // direction.
    size_t held = 0;             // packets held in this direction, on their way or waiting
    Counters total, interval;
};

[[noreturn]] void Fail(const std::string& what) {
    // strerror is appended only when errno is nonzero, which is why callers failing without a
    // system error clear errno first.
    throw std::runtime_error(what + (errno ? std::string(": ") + strerror(errno) : std::string()));
}

// Runs a program (no shell) and returns its exit status.
int Run(const std::vector<std::string>& args) {
    // The pointers point into args, which lives until Run returns, so they stay valid through fork
    // and exec.
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        Fail("fork");
    if (pid == 0) {
        // execvp searches PATH; if it returns, the child leaves with 127 through _exit, so the
        // parent's exit handlers and copied stdio buffers do not run in the child.
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal reports 128, which MustRun and the cleanup in main count as a
    // failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

void MustRun(const std::vector<std::string>& args) {
    if (Run(args) != 0) {
        std::string line;
        for (const auto& a : args)
            line += (line.empty() ? "" : " ") + a;
        // Cleared so the message does not carry a system error left over from an unrelated call.
        errno = 0;
        Fail("command failed: " + line);
    }
}

// NamespaceExists only checks that this path exists.
std::string NetnsPath(const std::string& name) { return "/var/run/netns/" + name; }

bool NamespaceExists(const std::string& name) {
    struct stat st{};
    return stat(NetnsPath(name).c_str(), &st) == 0;
}

// Opens a TUN device inside the namespace: enters it, opens the device, goes back.
int OpenTun(const std::string& ns, const std::string& dev) {
    // setns changes the namespace of the calling thread; home keeps a handle to the starting
    // namespace so the thread can return after the device is created inside ns.
    int home = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (home < 0)
        Fail("open /proc/self/ns/net");
    int target = open(NetnsPath(ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (target < 0) {
        close(home);
        Fail("open namespace " + ns);
    }
    if (setns(target, CLONE_NEWNET) != 0) {
        close(home);
        close(target);
        Fail("enter namespace " + ns);
    }
    close(target);
    int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
    // Saved because the later setns and close calls may overwrite errno before Fail reads it.
    int openErrno = errno;
    if (fd >= 0) {
        ifreq ifr{};
        // IFF_NO_PI makes reads and writes carry bare IP packets with no extra header, so packets
        // pass from one device to the other unchanged.
        ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
        // Copying at most IFNAMSIZ-1 bytes keeps the terminator from the zeroed ifreq; Parse
        // already refuses longer names.
        strncpy(ifr.ifr_name, dev.c_str(), IFNAMSIZ - 1);
        if (ioctl(fd, TUNSETIFF, &ifr) != 0) {
            openErrno = errno;
            close(fd);
            fd = -1;
        }
    }
    bool back = setns(home, CLONE_NEWNET) == 0;
    close(home);
    // A thread that cannot return would carry on in the wrong namespace, so the process exits at
    // once instead of throwing into main's cleanup.
    if (!back) {
        perror("impairlink: return to the original namespace");
        _exit(1);
    }
    if (fd < 0) {
        errno = openErrno;
        Fail("TUN device " + dev + " in namespace " + ns);
    }
    return fd;
}

// Brings up lo, then the TUN device with the MTU, then gives it a /32 address with the peer's /32,
// so each namespace reaches the other's address through this device.
void ConfigureSide(const Options& o, const std::string& ns, const std::string& self,
                   const std::string& peer) {
    MustRun({"ip", "-n", ns, "link", "set", "dev", "lo", "up"});
    MustRun({"ip", "-n", ns, "link", "set", "dev", o.dev, "mtu", std::to_string(o.mtu),
             "txqueuelen", "1000", "up"});
    MustRun({"ip", "-n", ns, "addr", "add", self + "/32", "peer", peer + "/32", "dev", o.dev});
}

double Number(const char* option, const char* text, double min, double max) {
    char* end = nullptr;
    errno = 0;
    double value = strtod(text, &end);
    // Refuses empty text, trailing characters, overflow, infinity or NaN and values outside [min,
    // max], exiting with status 2; "1.5x" stops at 'x' and is refused.
    if (errno != 0 || end == text || *end != '\0' || !std::isfinite(value) || value < min ||
        value > max) {
        fprintf(stderr, "impairlink: %s: not a number from %g to %g: %s\n", option, min, max,
                text);
        exit(2);
    }
    return value;
}

Options Parse(int argc, char** argv) {
    Options o;
    // Every option except -h/--help takes a value, so each step consumes two arguments and a final
    // option without a value is an error.
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            fputs(kUsage, stdout);
            exit(0);
        }
        if (i + 1 >= argc) {
            fprintf(stderr, "impairlink: %s needs a value\n%s", arg.c_str(), kUsage);
            exit(2);
        }
        const char* v = argv[++i];
        if (arg == "--ns-a")
            o.nsA = v;
        else if (arg == "--ns-b")
            o.nsB = v;
        else if (arg == "--addr-a")
            o.addrA = v;
        else if (arg == "--addr-b")
            o.addrB = v;
        else if (arg == "--dev")
            o.dev = v;
        else if (arg == "--delay")
            o.delayMs = Number("--delay", v, 0, 60000);
        else if (arg == "--jitter")
            o.jitterMs = Number("--jitter", v, 0, 60000);
        else if (arg == "--loss")
            o.lossPct = Number("--loss", v, 0, 100);
        else if (arg == "--reorder")
            o.reorderPct = Number("--reorder", v, 0, 100);
        else if (arg == "--reorder-delay")
            o.reorderDelayMs = Number("--reorder-delay", v, 0, 60000);
        else if (arg == "--duplicate")
            o.duplicatePct = Number("--duplicate", v, 0, 100);
        else if (arg == "--rate")
            o.rateMbit = Number("--rate", v, 0, 1e6);
        else if (arg == "--queue")
            o.queueLimit = size_t(Number("--queue", v, 1, 1e6));
        else if (arg == "--seed")
            o.seed = uint64_t(Number("--seed", v, 0, 9e15));
        else if (arg == "--mtu")
            o.mtu = int(Number("--mtu", v, 576, 65000));
        else if (arg == "--stats")
            o.statsSeconds = Number("--stats", v, 0, 3600);
        else if (arg == "--cpu-warn")
            o.cpuWarnPct = Number("--cpu-warn", v, 0, 1000);
        else {
            fprintf(stderr, "impairlink: unknown option %s\n%s", arg.c_str(), kUsage);
            exit(2);
        }
    }
    // Needs two distinct namespaces and a device name short enough for IFNAMSIZ with its
    // terminator.
    if (o.nsA.empty() || o.nsB.empty() || o.nsA == o.nsB || o.dev.empty() ||
        o.dev.size() >= IFNAMSIZ) {
        fprintf(stderr, "impairlink: two different namespaces and a device name are needed\n%s",
                kUsage);
        exit(2);
    }
    // With --delay 20 and no --reorder-delay the reorder delay becomes 20 ms; with no delay it
    // becomes 1 ms.
    if (o.reorderDelayMs < 0)
        o.reorderDelayMs = std::max(1.0, o.delayMs);
    return o;
}

// Moves packets between the two TUN descriptors on one thread: Receive reads batches, Admit
// decides loss, queue drops and the due time, Queue pushes onto heap_, SendDue writes what is due,
// and Run sleeps in ppoll until the next due time, report or signal.
class Link {
public:
    // o_ is a reference, so the Options passed in must outlive the Link, as main's do.
    explicit Link(const Options& o) : o_(o), random_(o.seed) {}

    void Run(int fdA, int fdB, int signalFd) {
        dirs_[0].name = "A->B";
        dirs_[0].inFd = fdA;
        dirs_[0].outFd = fdB;
        dirs_[1].name = "B->A";
        dirs_[1].inFd = fdB;
        dirs_[1].outFd = fdA;
        const int64_t statsNs = int64_t(o_.statsSeconds * 1e9);
        start_ = intervalStart_ = NowNs();
        startCpu_ = intervalCpu_ = CpuNs();
        // A --stats of 0 leaves nextStats at INT64_MAX, so only the report at exit is printed.
        int64_t nextStats = statsNs > 0 ? start_ + statsNs : INT64_MAX;
        pollfd fds[3] = {{fdA, POLLIN, 0}, {fdB, POLLIN, 0}, {signalFd, POLLIN, 0}};
        for (;;) {
            int64_t now = NowNs();
            // Sending before polling lets a wakeup by timeout deliver the packets it woke for.
            SendDue(now);
            if (now >= nextStats) {
                Report(now, false);
                nextStats = now + statsNs;
            }
            int64_t wake = nextStats;
            if (!heap_.empty())
                wake = std::min(wake, heap_.top()->due);
            timespec timeout{};
            timespec* wait = nullptr;
            // When nothing is held and no report is scheduled, wait stays null and ppoll blocks
            // until a device or signal is readable.
            if (wake != INT64_MAX) {
                int64_t left = std::max<int64_t>(0, wake - now);
                timeout.tv_sec = left / 1000000000;
                timeout.tv_nsec = left % 1000000000;
                wait = &timeout;
            }
            // The signals have been blocked since main, so they arrive only through signalFd;
            // EINTR is retried all the same.
            int ready = ppoll(fds, 3, wait, nullptr);
            if (ready < 0) {
                if (errno == EINTR)
                    continue;
                Fail("ppoll");
            }
            // Any event on the signal descriptor ends the loop without reading it; packets still
            // held are not written.
            if (fds[2].revents)
                break;
            for (int d = 0; d < 2; ++d) {
                // An error or hangup on either TUN device is fatal.
                if (fds[d].revents & (POLLERR | POLLHUP | POLLNVAL)) {
                    errno = 0;
                    Fail(std::string("TUN device of ") + (d == 0 ? "A" : "B") + " failed");
                }
                if (fds[d].revents & POLLIN)
                    Receive(d);
            }
        }
        Report(NowNs(), true);
    }

private:
    // Reuses a pooled packet or allocates one; pool_ only grows, so allocation stops once the
    // largest number of packets in flight so far has been reached.
    Packet* Take() {
        if (pool_.empty()) {
            auto* p = new Packet;
            p->data.reset(new uint8_t[size_t(o_.mtu) + 256]);
            return p;
        }
        Packet* p = pool_.back();
        pool_.pop_back();
        return p;
    }
    void Give(Packet* p) { pool_.push_back(p); }

    // Reads what the TUN device of one side holds (a bounded batch, so both sides get turns).
    void Receive(int d) {
        Direction& dir = dirs_[d];
        // At most 64 reads per call, and the non-blocking descriptor returns EAGAIN when empty,
        // ending the batch; a zero-length read or EINTR ends it too.
        for (int batch = 0; batch < 64; ++batch) {
            Packet* p = Take();
            ssize_t n = read(dir.inFd, p->data.get(), size_t(o_.mtu) + 256);
            if (n <= 0) {
                Give(p);
                if (n < 0 && errno != EAGAIN && errno != EINTR)
                    Fail(std::string("read from the TUN device of ") + (d == 0 ? "A" : "B"));
                return;
            }
            p->len = size_t(n);
            // Each packet is stamped when read, so times within a batch never decrease.
            Admit(d, p, NowNs());
        }
    }

    // Steps in order: count the packet in, loss, queue limit, rate, delay, jitter with order kept,
    // reordering, duplication; a lost or dropped packet counts as in but never as out.
    void Admit(int d, Packet* p, int64_t now) {
        Direction& dir = dirs_[d];
        for (Counters* c : {&dir.total, &dir.interval}) {
            c->inPackets++;
            c->inBytes += p->len;
        }
        if (random_.Chance(o_.lossPct)) {
            Count(dir, &Counters::lost);
            Give(p);
            return;
        }
        // The queue is the buffer in front of the rate-limited link: packets already sent
        // and only delayed are on the wire, not in it. kMaxHeld bounds the memory alone.
        while (!dir.sending.empty() && dir.sending.front() <= now)
            dir.sending.pop_front();
        if (dir.sending.size() >= o_.queueLimit || dir.held >= kMaxHeld) {
            Count(dir, &Counters::queueDrops);
            Give(p);
            return;
        }
        int64_t base = now;
        if (o_.rateMbit > 0) {
            // A 1500-byte packet at 100 Mbit/s takes 1500*8*1000/100 = 120000 ns; linkFree moves
            // on by that from the later of itself and now, so back-to-back packets line up behind
            // each other.
            int64_t wire = int64_t(double(p->len) * 8.0 * 1000.0 / o_.rateMbit); // ns
            dir.linkFree = std::max(dir.linkFree, now) + wire;
            dir.sending.push_back(dir.linkFree);
            base = dir.linkFree;
        }
        // The delay is added to the link finish time, so serialisation and delay add up.
        int64_t due = base + int64_t(o_.delayMs * 1e6);
        if (o_.jitterMs > 0)
            due += int64_t(random_.Unit() * o_.jitterMs * 1e6);
        // Clamping to the previous due time keeps jitter from reordering: if the last packet was
        // due at 105 ms and this one draws 102 ms, it becomes 105 ms and order then keeps them in
        // sequence.
        due = std::max(due, dir.lastDue);
        dir.lastDue = due;
        // The reorder delay is added after lastDue is stored, so only this packet is held back and
        // later ones may overtake it.
        if (random_.Chance(o_.reorderPct)) {
            due += int64_t(o_.reorderDelayMs * 1e6);
            Count(dir, &Counters::reordered);
        }
        Queue(d, p, due);
        // The copy takes the same due time and follows the original by order; only kMaxHeld limits
        // it, not the queue limit.
        if (random_.Chance(o_.duplicatePct) && dir.held < kMaxHeld) {
            Packet* copy = Take();
            memcpy(copy->data.get(), p->data.get(), p->len);
            copy->len = p->len;
            Queue(d, copy, due);
            Count(dir, &Counters::duplicated);
        }
    }

    void Queue(int d, Packet* p, int64_t due) {
        p->due = due;
        // order_ increases across both directions and is the heap's tie breaker.
        p->order = order_++;
        p->dir = d;
        dirs_[d].held++;
        heap_.push(p);
    }

    // Writes every packet due by now, earliest first; a short or failed write is counted as a
    // write error and the packet is dropped, never retried.
    void SendDue(int64_t now) {
        while (!heap_.empty() && heap_.top()->due <= now) {
            Packet* p = heap_.top();
            heap_.pop();
            Direction& dir = dirs_[p->dir];
            dir.held--;
            if (write(dir.outFd, p->data.get(), p->len) == ssize_t(p->len)) {
                for (Counters* c : {&dir.total, &dir.interval}) {
                    c->outPackets++;
                    c->outBytes += p->len;
                }
            } else {
                Count(dir, &Counters::writeErrors);
            }
            Give(p);
        }
    }

    // A pointer to member lets one helper bump the same counter in total and interval.
    static void Count(Direction& dir, uint64_t Counters::*field) {
        dir.total.*field += 1;
        dir.interval.*field += 1;
    }

    // CPU percent is CPU time over wall time for the interval, or for the whole run at exit: 0.45
    // s of CPU over 5 s gives 9%.
    void Report(int64_t now, bool atExit) {
        int64_t cpu = CpuNs();
        int64_t wall = now - (atExit ? start_ : intervalStart_);
        double cpuPct =
            wall > 0 ? 100.0 * double(cpu - (atExit ? startCpu_ : intervalCpu_)) / double(wall)
                     : 0;
        if (!atExit) {
            peakPct_ = std::max(peakPct_, cpuPct);
        } else {
            // The peak also covers the last, partial interval (if long enough to say
            // something) and can never be below the average of the whole run.
            int64_t partWall = now - intervalStart_;
            // A trailing part shorter than half a second is left out of the peak, since a short
            // span gives an unsteady percentage.
            if (partWall >= 500000000)
                peakPct_ = std::max(peakPct_, 100.0 * double(cpu - intervalCpu_) / double(partWall));
            peakPct_ = std::max(peakPct_, cpuPct);
        }
        fprintf(stderr, "impairlink: %s %.1fs", atExit ? "total" : "last", double(wall) / 1e9);
        for (Direction& dir : dirs_) {
            const Counters& c = atExit ? dir.total : dir.interval;
            fprintf(stderr,
                    " | %s in %llu pkts, out %llu pkts %.1f MB (%.2f MB/s), lost %llu, "
                    "queue-drop %llu, dup %llu, reord %llu",
                    dir.name, (unsigned long long)c.inPackets, (unsigned long long)c.outPackets,
                    double(c.outBytes) / 1e6, wall > 0 ? double(c.outBytes) * 1e3 / double(wall) : 0,
                    (unsigned long long)c.lost, (unsigned long long)c.queueDrops,
                    (unsigned long long)c.duplicated, (unsigned long long)c.reordered);
            if (c.writeErrors)
                fprintf(stderr, ", write-errors %llu", (unsigned long long)c.writeErrors);
            dir.interval = Counters();
        }
        fprintf(stderr, " | CPU %.0f%% of a core\n", cpuPct);
        // The per-interval warning is skipped at exit, where the peak decides instead.
        if (cpuPct >= o_.cpuWarnPct && !atExit)
            fprintf(stderr, "impairlink: CPU-bound (%.0f%% of a core): figures measured through "
                            "this link are limited by the link itself\n",
                    cpuPct);
        if (atExit) {
            fprintf(stderr, "impairlink: CPU peak %.0f%% of a core\n", peakPct_);
            if (peakPct_ >= o_.cpuWarnPct)
                fprintf(stderr,
                        "impairlink: CPU-bound (%.0f%% of a core at the peak): figures measured "
                        "through this link are limited by the link itself\n",
                        peakPct_);
        }
        // The next interval starts at this report, which also makes the reports back to back.
        intervalStart_ = now;
        intervalCpu_ = cpu;
    }

    const Options& o_;
    Random random_;
    Direction dirs_[2];
    // Holds the packets of both directions, earliest due on top; each is returned to pool_ by Give
    // once written.
    std::priority_queue<Packet*, std::vector<Packet*>, Later> heap_;
    std::vector<Packet*> pool_;
    uint64_t order_ = 0;
    int64_t start_ = 0, intervalStart_ = 0, startCpu_ = 0, intervalCpu_ = 0;
    double peakPct_ = 0;
};

} // namespace

int main(int argc, char** argv) {
    // Parse exits on bad arguments before any namespace or device is touched.
    Options o = Parse(argc, argv);
    // A write to a closed stdout or stderr pipe then fails with an error instead of ending the
    // process before cleanup.
    signal(SIGPIPE, SIG_IGN);
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGHUP);
    sigprocmask(SIG_BLOCK, &mask, nullptr); // read through signalFd; a signal during setup ends the loop at once
    int signalFd = signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signalFd < 0) {
        perror("impairlink: signalfd");
        return 1;
    }
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0); // wake on time: the delays are the point

    std::vector<std::string> created;
    int fdA = -1, fdB = -1, status = 0;
    try {
        // Namespaces that already existed are left in place; only those created here are recorded
        // for deletion at exit.
        for (const std::string& ns : {o.nsA, o.nsB}) {
            if (!NamespaceExists(ns)) {
                MustRun({"ip", "netns", "add", ns});
                created.push_back(ns);
            }
        }
        // Both devices must exist before ConfigureSide, since ip addresses them by name inside
        // each namespace.
        fdA = OpenTun(o.nsA, o.dev);
        fdB = OpenTun(o.nsB, o.dev);
        ConfigureSide(o, o.nsA, o.addrA, o.addrB);
        ConfigureSide(o, o.nsB, o.addrB, o.addrA);
        fprintf(stderr,
                "impairlink: %s (%s) <-> %s (%s) on %s: delay %g ms, jitter %g ms, loss %g%%, "
                "reorder %g%% (+%g ms), duplicate %g%%, rate %s, queue %zu, seed %llu, mtu %d\n",
                o.nsA.c_str(), o.addrA.c_str(), o.nsB.c_str(), o.addrB.c_str(), o.dev.c_str(),
                o.delayMs, o.jitterMs, o.lossPct, o.reorderPct, o.reorderDelayMs, o.duplicatePct,
                o.rateMbit > 0 ? (std::to_string(o.rateMbit) + " Mbit/s").c_str() : "unlimited",
                o.queueLimit, (unsigned long long)o.seed, o.mtu);
        // Printed only once both sides are configured, and flushed because a piped stdout would
        // otherwise hold it in its buffer.
        printf("ready\n");
        fflush(stdout);
        Link link(o);
        link.Run(fdA, fdB, signalFd);
    } catch (const std::exception& e) {
        // Setup failures and fatal errors from Link::Run both end here with status 1, and the
        // cleanup below still runs.
        fprintf(stderr, "impairlink: %s\n", e.what());
        status = 1;
    }
    // Closing a TUN device removes it (it is not persistent).
    if (fdA >= 0)
        close(fdA);
    if (fdB >= 0)
        close(fdB);
    // A namespace that cannot be deleted also makes the exit status 1.
    for (const std::string& ns : created)
        if (Run({"ip", "netns", "delete", ns}) != 0)
            status = 1;
    return status;
}
