#include "RemoteServer.h"

#include "RemoteConnection.h"
#include "RemoteServerConfig.h"
#include "ryDirectory.h"

RemoteServer::RemoteServer(const RemoteServerConfig& config, const char* keyFile,
                           const char* certificateFile)
    : PeerServer("RemoteServer", config), mConfig(config), mKeyFile(keyFile),
      mCertificateFile(certificateFile), mServices(config) {}

RemoteServer::~RemoteServer() {
    EndConnections();
}

void RemoteServer::Open() {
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
}

std::unique_ptr<PeerConnection> RemoteServer::CreateConnection(std::unique_ptr<rySockClnt> socket,
                                                               int32_t number) {
    return std::make_unique<RemoteConnection>(std::move(socket), number, mServices, GetStopping(),
                                              mConfig);
}
