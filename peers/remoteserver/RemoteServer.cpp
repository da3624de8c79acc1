/*
 * Runs the remote server. Open sets TLS on the listener when configured, opens TCP through
 * PeerServer and opens the journal. It then starts one UDP tunnel server per installation that
 * offers tunnels, plus one for remote administration when enabled. Each connection gets a
 * RemoteConnection that shares mServices. The tunnel servers are stopped when the server starts
 * stopping and again in the destructor, before the connections end; the second stop finds an empty
 * list.
 */
#include "RemoteServer.h"

#include "RemoteConnection.h"
#include "RemoteServerConfig.h"
#include "UDTTunnelSrv.h"
#include "ryDirectory.h"
#include "ryException.h"

namespace {

// How long a tunnel server may take to open its socket.
const int32_t kTunnelOpenWaitMs = 5000;

} // namespace

RemoteServer::RemoteServer(const RemoteServerConfig& config, const char* keyFile,
                           const char* certificateFile)
    : PeerServer("RemoteServer", config), mConfig(config), mKeyFile(keyFile),
      mCertificateFile(certificateFile), mServices(config) {}

RemoteServer::~RemoteServer() {
    StopTunnelServers();
    EndConnections();
}

void RemoteServer::Open() {
    // TLS is set on the listener before PeerServer::Open opens it.
    if (mConfig.useTls)
        GetListener().UseSSL(mKeyFile.GetText(), mCertificateFile.GetText());
    PeerServer::Open();
    const ryString& files = mServices.GetFiles().GetFolder();
    if (!ryDirectory::Exists(files.GetText()))
        Log(0, "RemoteServer: files folder %s does not exist, no file can be served",
            files.GetText());
    Log(0, "RemoteServer: %s %s:%d, %d user(s), %d installation(s), files in %s",
        mConfig.useTls ? "TLS" : "plain TCP", mConfig.bindAddress.GetText(), GetTcpPort(),
        mConfig.users.GetCount(), mConfig.installations.GetCount(), files.GetText());
    // The server starts without its journal, so that the fault can be mended while it runs;
    // until then it refuses every login and tunnel.
    ryJournal& journal = mServices.GetJournal();
    // A failed journal open is only logged; Open goes on and the tunnel servers still start.
    if (journal.Open())
        Log(0, "RemoteServer: journal %s", journal.GetPath().c_str());
    else
        Log(0,
            "RemoteServer: the journal cannot be written (%s): logins and tunnels are "
            "refused until it can",
            journal.GetError().c_str());
    for (const Installation* installation : mConfig.installations) {
        if (!installation->OffersTunnels())
            continue;
        ryString what;
        what.Format("installation %d", installation->id);
        // Installations without tunnels are skipped; the installation id goes into the journal
        // context of its tunnel records.
        StartTunnelServer(what.GetText(), installation->ip, installation->port,
                          TunnelKey(installation->key), installation->targets, installation->id);
    }
    const AdminTunnel& admin = mConfig.adminTunnel;
    if (admin.enabled)
        StartTunnelServer("remote administration", admin.bindAddress, admin.port,
                          TunnelKey(admin.keyText), admin.targets, 0);
}

void RemoteServer::StartTunnelServer(const char* what, const ryString& address, int port,
                                     const TunnelKey& key, const TunnelTargets& targets,
                                     int32_t installationId) {
    auto server = std::make_unique<UDTTunnelSrv>();
    server->SetBindAddress(address.GetText());
    server->SetPort(port);
    server->SetKey(key);
    server->SetTargets(targets);
    TunnelJournal::Context context;
    // With id 0 the context stays empty, so the records of the administration tunnel carry no
    // installation field.
    if (installationId != 0)
        context = [installationId](ryJournalRecord& record) {
            record.AddNumber("installation", installationId);
        };
    server->SetJournal(&mServices.GetJournal(), what, context);
    // A server that started but did not open within 5 s is stopped and waited for before the
    // exception. The servers started earlier stay in mTunnelServers, where StopTunnelServers
    // reaches them.
    if (!server->Start() || !server->WaitUntilOpen(kTunnelOpenWaitMs)) {
        server->StopLoop();
        server->WaitForEnd(-1);
        ryString text;
        text.Format("the tunnel server of %s cannot listen on %s:%d (UDP)", what, address.GetText(),
                    port);
        ThrowException(-1, text.GetText(), "RemoteServer::Open()");
    }
    Log(0, "RemoteServer: tunnel server of %s on %s:%d (UDP), %d target(s)", what,
        address.GetText(), server->GetPort(), targets.GetCount());
    mTunnelServers.push_back(std::move(server));
}

void RemoteServer::OnStopping() {
    StopTunnelServers();
}

void RemoteServer::StopTunnelServers() {
    // Every loop is told to stop before any is waited for, so the servers wind down side by side
    // instead of one after another.
    for (auto& server : mTunnelServers)
        server->StopLoop();
    for (auto& server : mTunnelServers)
        server->WaitForEnd(-1);
    // Clearing the list makes a later call do nothing.
    mTunnelServers.clear();
}

std::unique_ptr<PeerConnection> RemoteServer::CreateConnection(std::unique_ptr<rySockClnt> socket,
                                                               int32_t number) {
    return std::make_unique<RemoteConnection>(std::move(socket), number, mServices, GetStopping(),
                                              mConfig);
}
