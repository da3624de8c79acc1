#pragma once

// The ports the Morvana programs meet at when nothing else is configured, each in this one
// place: the settings' defaults, the peers' defaults and the tunnels' fixed targets draw on it.
// Threads: constants; any thread.
class ryWellKnownPorts {
public:
    // The main register (TCP).
    static constexpr int kMainRegister = 1799;
    // The remote server (TCP).
    static constexpr int kRemoteServer = 2002;
    // The remote administration program's tunnel server at the remote server (UDP).
    static constexpr int kRemoteAdminTunnel = 2004;
    // The database inside an installation.
    static constexpr int kDatabase = 5432;
    // VNC: display n listens at kVncBase + n.
    static constexpr int kVncBase = 5900;
    // The main register's discovery (UDP), and where its answers go.
    static constexpr int kDiscovery = 33147;
    static constexpr int kDiscoveryAnswer = 33148;

    // A port as the decimal text that a table of settings holds, made from the number so that
    // the two cannot differ: Text<kMainRegister>() is "1799".
    template <int port>
    static constexpr const char* Text() {
        return kText<port>.digits;
    }

private:
    struct Digits {
        char digits[6] = {};
        constexpr explicit Digits(int port) {
            int count = 1;
            for (int rest = port / 10; rest > 0; rest /= 10)
                ++count;
            for (int i = count - 1; i >= 0; --i, port /= 10)
                digits[i] = char('0' + port % 10);
        }
    };
    template <int port>
    static constexpr Digits kText{port};
};
