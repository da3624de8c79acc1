#pragma once
// What the tunnel tests share: TCP targets that play a service inside an installation, local
// programs as plain sockets, and a tunnel server with its redirector, all on loopback.

#include "RedirectSrv.h"
#include "SharedLog.h"
#include "TcpTestTools.h"
#include "TunnelKey.h"
#include "TunnelTargets.h"
#include "UDTTunnelSrv.h"
#include "ryLog.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TUNNEL_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TUNNEL_TEST_SANITIZED 1
#endif
#endif

namespace tunneltest {

// The plain TCP tools of every network test.
using namespace tcptest;

// The tunnel key: 32 bytes, as the remote server hands them out (Base64 for the redirector).
extern const char kKeyBase64[];
ryString RawKey();
// The same key as the tunnels take it.
TunnelKey Key();

// A reliable-UDP tunnel server on 127.0.0.1 that allows the given targets ("host:port" or
// "host:port=host2:port2"), started; prepare (when given) sets it up further before the start.
std::unique_ptr<UDTTunnelSrv>
StartTunnelServer(const std::string& targets, ryLog* log = nullptr, int port = 0,
                  const std::function<void(UDTTunnelSrv&)>& prepare = nullptr);
// A service that reads its request to the end of a line, thinks, and answers after a pause:
// by then the client may have stopped writing.
void AnswerLate(int fd);

// A redirector through the tunnel server at serverPort to target, started.
std::unique_ptr<RedirectSrv> StartRedirector(int serverPort, const char* targetHost,
                                             int targetPort);

} // namespace tunneltest
