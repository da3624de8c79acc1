/*
 * Answers the requests of one main-register client. A "login" request goes to the shared
 * LoginCheck, and its result decides for the rest of the connection whether "file" requests are
 * served from the FileService or refused. Every reply goes to the connection's socket, ended by a
 * form feed.
 */
#include "RegisterConnection.h"

#include "FileService.h"
#include "LoginCheck.h"
#include "MessageSink.h"

namespace {

const char* const kTerminator = "\f";

} // namespace

RegisterConnection::RegisterConnection(std::unique_ptr<rySockClnt> socket, int32_t number,
                                       LoginCheck& logins, const FileService& files,
                                       const std::atomic<bool>& stopping,
                                       const PeerServerConfig& config)
    : PeerConnection("RegisterConnection", std::move(socket), number, stopping, config),
      mLogins(logins), mFiles(files) {}

bool RegisterConnection::IsKnown(const ryMessage& request) const {
    return request.IsNamed("login") || request.IsNamed("file");
}

bool RegisterConnection::Handle(const ryMessage& request) {
    if (request.IsNamed("login")) {
        ryMessage reply;
        // Each login request overwrites the flag, so a later refused login takes back access that
        // an earlier login granted.
        mAuthorized = mLogins.Answer(request, GetPeer(), reply);
        GetSocket().WriteMessage(reply, kTerminator);
        return true;
    }
    if (request.IsNamed("file")) {
        ServeFile(request);
        // The connection goes on after a file only when the keepalive field is exactly "1"; any
        // other value, or none, ends it.
        return request.GetField("keepalive") == "1";
    }
    return true;
}

void RegisterConnection::ServeFile(const ryMessage& request) {
    if (mAuthorized) {
        SocketMessageSink out(GetSocket());
        mFiles.Serve(out, request);
        return;
    }
    Log(1, "RegisterConnection %s: file request without an accepted login refused",
        GetPeer().GetText());
    // A refused request gets the same reply as a file that was not found.
    GetSocket().WriteMessage(FileService::NotFoundReply(), kTerminator);
}
