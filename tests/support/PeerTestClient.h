#pragma once

#include "ryMessage.h"
#include "rySockClnt.h"

#include <string>

// A client of the peers as the login program talks to them: one TCP connection (with TLS when
// given the server's fingerprint), requests and replies framed by a form feed, downloads as
// "file" plus Base64 blocks.
// Threads: one thread at a time.
class PeerTestClient {
public:
    static constexpr int32_t kPatienceMs = 15000; // for a reply that is on its way

    // Connects; raises when it cannot. fingerprint: TLS with the server's certificate pinned.
    explicit PeerTestClient(int port, const std::string& fingerprint = "");

    // A "login" request with the PIN scrambled as the client stores it (or as typed).
    static ryMessage LoginRequest(const char* number, const char* pin, bool scramble = true);
    // The Base64 checksum the client sends for a local copy with this content.
    static std::string ChecksumOf(const std::string& content);

    bool Exchange(const ryMessage& request, ryMessage& reply);
    bool Login(const char* number, const char* pin, ryMessage& reply);
    // Requests name with csum, reads the first reply and every block it announces into
    // content; false when a reply is missing or a block message lacks "block".
    bool Download(const char* name, const std::string& csum, ryMessage& first,
                  std::string& content);

    rySockClnt& Socket() { return mSocket; }

private:
    rySockClnt mSocket;
};
