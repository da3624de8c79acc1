/*
 * The main-register redirector: each accepted connection gets a MasterUDTTunnelClnt, whose filter
 * calls NestedPort from the tunnel's task. NestedPort keeps one started RedirectSrv per host and
 * port under mNestedMutex, reached over the same tunnel server with the same key, SSL data and
 * server verification, at most kMaxNestedRedirectors of them. The destructor stops the loop and
 * its tunnels before dropping those redirectors.
 */
#include "MasterRedirectSrv.h"

#include "MasterUDTTunnelClnt.h"
#include "ryException.h"

MasterRedirectSrv::MasterRedirectSrv(int port, const char* serverHost, int serverPort,
                                     const char* targetHost, int targetPort, const TunnelKey& key,
                                     const ryString& sslData)
    : RedirectSrv(port, serverHost, serverPort, targetHost, targetPort, key, sslData) {
    Log(1, "MasterRedirectSrv() %ld", long(this));
}

MasterRedirectSrv::~MasterRedirectSrv() {
    Log(1, "~MasterRedirectSrv() %ld", long(this));
    // The tunnels ask for nested redirectors and use this object's virtual functions: the
    // loop and its tunnels end before the derived part goes.
    StopLoop();
    WaitForEnd(-1);
    std::lock_guard<std::mutex> lock(mNestedMutex);
    for (Nested& nested : mNested)
        Log(1, "MasterRedirectSrv() %ld Removing RedirectSrv %ld", long(this),
            long(nested.redirector.get()));
    // Each nested redirector goes here, and its own destructor stops its loop.
    mNested.clear();
}

void MasterRedirectSrv::OnAcceptSocket(rySockSrv&) {
    AcceptInto([this] { return std::make_unique<MasterUDTTunnelClnt>(*this); },
               {"MasterRedirectSrv() New socket connect from %s (%d)",
                "MasterRedirectSrv() %ld OnAcceptSocket() Adding %ld",
                "MasterRedirectSrv::OnAcceptSocket"});
}

int MasterRedirectSrv::NestedPort(const ryString& host, int port) {
    std::lock_guard<std::mutex> lock(mNestedMutex);
    // The host compares without case: "DB" and "db" on the same port share one redirector.
    for (const Nested& nested : mNested)
        if (nested.port == port && nested.host.CompareNoCase(host.GetText()) == 0)
            return nested.redirector->GetPort();
    // The bound applies only to new services; known ones are still found. The exception makes the
    // filter pass the answer unchanged.
    if (int32_t(mNested.size()) >= kMaxNestedRedirectors)
        ThrowException(-1, "Too many redirectors for one main-register tunnel",
                       "MasterRedirectSrv::NestedPort");
    // Started with port 0; the port it answers is read from GetPort once it has started.
    auto redirector = std::make_unique<RedirectSrv>(0, GetServerHost().GetText(), GetServerPort(),
                                                    host.GetText(), port, GetKey(), GetSSLData());
    redirector->SetServerVerification(GetFingerprint(), GetCAFile());
    Log(1, "MasterRedirectSrv() %ld Appending RedirectSrv %ld", long(this), long(redirector.get()));
    // A redirector that fails to start is destroyed and not kept, so a later answer naming the
    // service tries again.
    if (!redirector->Start())
        ThrowException(-1, "Redirector not started", "MasterRedirectSrv::NestedPort");
    int localPort = redirector->GetPort();
    // The lock is held across creation, so two tunnels asking for one service at once get one
    // redirector.
    mNested.push_back({host, port, std::move(redirector)});
    return localPort;
}

int32_t MasterRedirectSrv::GetNestedCount() {
    std::lock_guard<std::mutex> lock(mNestedMutex);
    return int32_t(mNested.size());
}
