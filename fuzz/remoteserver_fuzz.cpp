// Received bytes in arbitrary pieces through the frame splitter, as a remote-server connection
// reads them, every complete frame handled as a request by one client session, without
// sockets. The first input byte chooses the read size (1 to 64 bytes); the rest is the stream.
// The replies must stay well-formed: known names, error texts, parallel lists of equal length.
#include "CredentialHash.h"
#include "FileService.h"
#include "MessageSink.h"
#include "PeerConnection.h"
#include "RemoteServerConfig.h"
#include "RemoteServices.h"
#include "RemoteSession.h"
#include "ryException.h"
#include "ryFrameSplitter.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const kTerminator = "\f";
const char* const kInstallationLists[] = {"ids",         "descs", "versions", "states",
                                          "ips",         "ports", "keys",     "masters",
                                          "masterports", "ssls",  "conns"};
const char* const kLoginLists[] = {"ids", "descs", "ips", "osusers", "osdescs", "hostnames"};

void Check(bool condition) {
    if (!condition)
        abort();
}

int32_t CountItems(const ryString& list) {
    if (list.IsEmpty())
        return 0;
    int32_t count = 1;
    for (int32_t i = 0; i < list.GetLength(); ++i)
        count += list.CharAt(i) == '\x08' ? 1 : 0;
    return count;
}

// The client builds one row per item of the shortest list: every list must reach as far as
// the ids do.
void CheckParallel(const ryMessage& reply, const char* const* names, size_t count) {
    int32_t items = CountItems(reply.GetField(names[0]));
    for (size_t i = 1; i < count; ++i)
        Check(CountItems(reply.GetField(names[i])) >= items);
    if (reply.HasField("installations"))
        Check(reply.GetField("installations").ToInt() == items);
}

class CheckingSink : public MessageSink {
public:
    void Write(const ryMessage& reply) override {
        // What the client reads back must be what was meant: no value breaks the text form.
        ryString text = reply.ToText();
        Check(text.Find("\f") < 0);
        Check(ryMessage(text.GetText()).GetFieldCount() == reply.GetFieldCount());
        if (reply.IsNamed("error"))
            Check(!reply.GetField("text").IsEmpty());
        else if (reply.IsNamed("getinstallations") || reply.IsNamed("login"))
            CheckParallel(reply, kInstallationLists, std::size(kInstallationLists));
        else if (reply.IsNamed("getlogins"))
            CheckParallel(reply, kLoginLists, std::size(kLoginLists));
        else
            Check(reply.IsNamed("file") || reply.IsNamed("block"));
    }
};

Installation* AddInstallation(RemoteServerConfig& config, int32_t id, const char* desc) {
    Installation* installation =
        config.installations.AppendPtr(new Installation, true)->GetMember();
    installation->id = id;
    installation->desc = desc;
    installation->ip = "127.0.0.1";
    installation->key = "a2V5";
    return installation;
}

std::string ScratchFolder() {
    std::string folder = "/tmp/morvana-remoteserver-fuzz-" + std::to_string(getpid());
    mkdir(folder.c_str(), 0700);
    if (FILE* file = fopen((folder + "/RemoteAdmin").c_str(), "wb")) {
        fputs("#!/bin/sh\n", file);
        fclose(file);
    }
    return folder;
}

// Users "support" (password "s", administrator) and "gast" (password "g", installation 2
// only); one hash iteration keeps every login cheap. The lockout clock moves a second per
// look, so locks come and go.
RemoteServices& Services() {
    static RemoteServerConfig config = [] {
        RemoteServerConfig made;
        made.filesFolder = ScratchFolder().c_str();
        made.lockout = {3, 60, 30};
        RemoteUser* support = made.users.AppendPtr(new RemoteUser, true)->GetMember();
        support->name = "support";
        support->admin = true;
        support->passwordHash = CredentialHash::Create("s", 1);
        RemoteUser* gast = made.users.AppendPtr(new RemoteUser, true)->GetMember();
        gast->name = "gast";
        gast->passwordHash = CredentialHash::Create("g", 1);
        gast->installations.Append(2);
        AddInstallation(made, 1, "Eins")->seen = Installation::Seen::kAgo;
        AddInstallation(made, 2, "Zwei")->seen = Installation::Seen::kAt;
        AddInstallation(made, 3, "Drei");
        return made;
    }();
    static int64_t nowMs = 0;
    static RemoteServices services(
        config, [] { return nowMs += 1000; }, [] { return time_t(1700000000); });
    return services;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const size_t readSize = size_t(data[0] & 0x3F) + 1;
    RemoteSession session(Services(), "127.0.0.1", "fuzz");
    CheckingSink out;
    ryFrameSplitter frames;
    frames.SetMaxFrameLength(PeerConnection::kMaxRequestLength);
    ryString frame;
    ryMessage request;
    for (size_t offset = 1; offset < size; offset += readSize) {
        size_t piece = size - offset < readSize ? size - offset : readSize;
        frames.Append(data + offset, int32_t(piece));
        // A connection ends at an overlong frame.
        if (!frames.Split(kTerminator))
            return 0;
        while (frames.TakeFrame(frame)) {
            // As the connection does: a frame with a NUL byte is refused, never handled.
            if (!ryFrameSplitter::ParseMessage(frame, kTerminator, request))
                continue;
            if (!session.Handle(request, out))
                return 0;
        }
    }
    return 0;
}
