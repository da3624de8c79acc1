// Download of a 20 MB program from the demo main register on loopback: throughput and the
// client's peak memory, against a plain TCP copy of the same file with socat.
#include "BenchPeer.h"
#include "LoginAdmin.h"
#include "ryEventLoop.h"
#include "ryException.h"
#include "rySockClnt.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <netinet/in.h>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// This is 20 MiB; the printed "MB" figures divide by 1024 × 1024, so they read 20.
constexpr size_t kFileSize = 20 * 1024 * 1024;

double Now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// ru_maxrss is the peak so far in kB on Linux and never drops, so a difference shows only growth
// beyond the earlier peak.
long PeakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Binding port 0 lets the kernel pick a free port. The probe is then closed, so another process
// could take the port before socat binds it.
int FreeTcpPort() {
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(probe, reinterpret_cast<sockaddr*>(&address), length);
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    close(probe);
    return ntohs(address.sin_port);
}

// One plain TCP copy of source into target with socat over loopback: the seconds of the
// receiving side, from its start until the file is written. The sender listens before the
// clock starts.
double SocatCopySeconds(const std::string& source, const std::string& target) {
    int port = FreeTcpPort();
    std::string listen = "socat -u FILE:" + source + " TCP-LISTEN:" + std::to_string(port) +
                         ",bind=127.0.0.1,reuseaddr &";
    if (std::system(listen.c_str()) != 0)
        return -1;
    usleep(300 * 1000);
    std::string receive = "socat -u TCP:127.0.0.1:" + std::to_string(port) + " CREATE:" + target;
    double start = Now();
    // The receiving socat runs in the foreground, so the time covers the whole transfer.
    if (std::system(receive.c_str()) != 0)
        return -1;
    double seconds = Now() - start;
    unlink(target.c_str());
    return seconds;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    // For an even count this takes the upper middle value, so {1,2,3,4} gives 3; an empty set
    // gives 0.
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

// Optional argument: the number of rounds of each transfer (5); the medians are compared.
int main(int argc, char** argv) {
    // A missing, zero, negative or non-numeric argument falls back to 5 rounds.
    const int rounds = argc > 1 && atoi(argv[1]) > 0 ? atoi(argv[1]) : 5;
    char pattern[] = "/tmp/morvana-bench-XXXXXX";
    std::string dir = mkdtemp(pattern);
    std::string files = dir + "/files";
    mkdir(files.c_str(), 0700);
    {
        // Written in chunks, so that the peak memory afterwards is the download's own.
        std::mt19937 random(7);
        std::ofstream out(files + "/Morvana", std::ios::binary);
        std::string chunk(64 * 1024, '\0');
        for (size_t written = 0; written < kFileSize; written += chunk.size()) {
            for (char& c : chunk)
                c = char(random());
            out << chunk;
        }
    }
    // The register hashes the PIN itself, so the stored PinHash matches the "1234" sent at login.
    std::string hash = BenchPeer::Run(MORVANA_MAINREGISTER, "--hash-pin", "1234");
    std::string config = dir + "/mainregister.ini";
    // Port 0 lets the register choose its ports. Employee 1001 with Permission 1 is what the login
    // check below expects.
    std::ofstream(config) << "[Server]\nBindAddress = 127.0.0.1\nPort = 0\n"
                             "DiscoverBindAddress = 127.0.0.1\nDiscoverPort = 0\n"
                             "FilesFolder = files\nVersion = 2.62.8\n"
                             "[Employee.1001]\nPermission = 1\nPinHash = "
                          << hash << "\n";
    BenchPeer peer(MORVANA_MAINREGISTER, config);
    // IsRunning is true only once a nonzero tcp-port line was read.
    if (!peer.IsRunning()) {
        fprintf(stderr, "the main register did not start\n");
        return 1;
    }
    int port = peer.Port();

    int status = 0;
    try {
        rySockClnt socket("127.0.0.1", port);
        socket.Open(0);
        ryMessage login(ryString("login"));
        login.SetField("mitarbnr", "1001");
        ryString pin("1234");
        pin.Scramble(true);
        login.SetField("pin", pin);
        socket.WriteMessage(login, "\f");
        ryMessage reply;
        // A missing reply within the wait, or any permission other than "1", ends the benchmark
        // with status 1.
        if (!socket.ReadMessage(reply, "\f", 10000) || reply.GetField("permission") != "1")
            throw ryException(-1, "login refused", "bench");

        LoginAdmin worker(false);
        const double megabytes = double(kFileSize) / (1024 * 1024);
        const std::string target = dir + "/Morvana.copy";
        std::vector<double> downloads;
        // The peak is taken after login, so the difference reflects only the download rounds.
        long rssBefore = PeakRssKb();
        for (int round = 0; round < rounds; ++round) {
            // No local copy: the whole file comes every time.
            unlink(target.c_str());
            double start = Now();
            worker.GetFileFromMaster(socket, "Morvana", target.c_str(), nullptr);
            downloads.push_back(Now() - start);
        }
        long rssAfter = PeakRssKb();
        double seconds = Median(downloads);
        printf("download of %.0f MB from the main register, median of %d: %.3f s = %.1f MB/s "
               "(best %.1f MB/s); client peak memory %ld kB (%+ld kB during the downloads)\n",
               megabytes, rounds, seconds, megabytes / seconds,
               megabytes / *std::min_element(downloads.begin(), downloads.end()), rssAfter,
               rssAfter - rssBefore);

        std::vector<double> copies;
        for (int round = 0; round < rounds; ++round) {
            double copy = SocatCopySeconds(files + "/Morvana", dir + "/socat.copy");
            // Failed copies return -1 and are left out of the median.
            if (copy > 0)
                copies.push_back(copy);
        }
        if (!copies.empty()) {
            double socat = Median(copies);
            printf("plain TCP copy with socat, median of %d: %.3f s = %.1f MB/s; the download "
                   "reaches %.2f of its throughput (goal: 0.5 or more)\n",
                   int(copies.size()), socat, megabytes / socat, socat / seconds);
        }
    } catch (const ryException& e) {
        fprintf(stderr, "%s\n", e.GetText().GetText());
        status = 1;
    }
    // The whole temporary folder is removed, including the 20 MB file and the configuration.
    std::system(("rm -rf '" + dir + "'").c_str());
    return status;
}
