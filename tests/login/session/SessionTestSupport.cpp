/*
 * Helpers shared by the session tests: a GUI message recorder driven from the test thread, a
 * temporary directory with whole-file helpers, a captured log behind a mutex and a scripted main
 * register server. GuiRecorder collects messages only while Pump or WaitForCount dispatch the
 * application's pending events, so a test calls one of them before reading Names, Last or Count.
 * FakeMainRegister listens when constructed and serves on its own thread after Start, one client
 * at a time. It stops once its destructor sets mStopping. Its settings are read by that thread
 * without a lock, so they are set before Start; only the request list is guarded by mMutex.
 */
#include "SessionTestSupport.h"

#include "TcpTestTools.h"
#include "ryChecksum.h"
#include "ryException.h"
#include "ryGUIMessage.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ftw.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/app.h>

GuiRecorder::GuiRecorder() {
    // Bound to id 0 only, so GUI messages carrying another id are not recorded.
    Bind(
        ryEVT_GUI_MESSAGE,
        [this](wxCommandEvent& event) {
            // Cast back to the library's message type; push_back stores a copy that outlives the
            // event.
            mMessages.push_back(static_cast<ryMessage&>(static_cast<ryGUIMessage&>(event)));
        },
        0);
}

void GuiRecorder::Pump() {
    // Handlers run only here, on the calling thread, which is why mMessages needs no lock.
    wxAppConsole::GetInstance()->ProcessPendingEvents();
}

bool GuiRecorder::WaitForCount(const char* name, int count, int timeoutMs) {
    // Counts sleeps only, 5 ms each, so the real wait is timeoutMs plus the pumping time. A
    // timeout of 0 still pumps and checks once.
    for (int waited = 0;; waited += 5) {
        Pump();
        if (Count(name) >= count)
            return true;
        if (waited >= timeoutMs)
            return false;
        usleep(5000);
    }
}

std::vector<std::string> GuiRecorder::Names() const {
    std::vector<std::string> names;
    for (const ryMessage& message : mMessages)
        names.push_back(message.GetName().GetText());
    return names;
}

// Scans from the newest message back, so the latest message of that name wins.
ryMessage GuiRecorder::Last(const char* name) const {
    for (auto it = mMessages.rbegin(); it != mMessages.rend(); ++it)
        if (it->IsNamed(name))
            return *it;
    return ryMessage();
}

int GuiRecorder::Count(const char* name) const {
    int count = 0;
    for (const ryMessage& message : mMessages)
        count += message.IsNamed(name);
    return count;
}

int FreeUdpPort() {
    return tcptest::FreePort(SOCK_DGRAM);
}

TempDir::TempDir() {
    // mkdtemp creates the directory and fills the X's in the local buffer; mPath copies the result
    // before the buffer goes away.
    char pattern[] = "/tmp/morvana-session-XXXXXX";
    mPath = mkdtemp(pattern);
}

namespace {

// nftw callback. remove deletes files and empty directories, and a non-zero return stops the walk
// and becomes nftw's result.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
    return remove(path);
}

} // namespace

// Not through system(): a test that installed the library's SIGCHLD reaper would lose the
// shell's exit status to it.
TempDir::~TempDir() {
    // FTW_DEPTH visits contents before their directory, so each directory is empty when removed.
    // FTW_PHYS removes symbolic links instead of following them. 16 bounds the descriptors nftw
    // keeps open.
    if (nftw(mPath.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS) != 0)
        ADD_FAILURE() << "cannot remove " << mPath;
}

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

void WriteWholeFile(const std::string& path, const std::string& content, int mode) {
    // The temporary stream closes at the end of the statement, before chmod. chmod sets mode
    // exactly, whatever the umask did at creation.
    std::ofstream(path, std::ios::binary) << content;
    chmod(path.c_str(), mode_t(mode));
}

size_t CapturedLog::Count(const std::string& text) const {
    ryMutexLocker locker(&mMutex);
    size_t count = 0;
    // Counts lines, not occurrences: a line holding text twice adds one.
    for (const std::string& line : mLines)
        count += line.find(text) != std::string::npos;
    return count;
}

bool CapturedLog::Contains(const std::string& text) const {
    return !LineWith({text.c_str()}).empty();
}

std::string CapturedLog::LineWith(std::initializer_list<const char*> texts) const {
    ryMutexLocker locker(&mMutex);
    // Lines are searched in the order written, so the earliest match is returned.
    for (const std::string& line : mLines) {
        bool all = true;
        for (const char* text : texts)
            all = all && line.find(text) != std::string::npos;
        if (all)
            return line;
    }
    return std::string();
}

size_t CapturedLog::LineCount() const {
    ryMutexLocker locker(&mMutex);
    return mLines.size();
}

// maxLength is ignored; each call keeps its whole text as one line.
void CapturedLog::WriteLog(const char* text, int32_t) {
    ryMutexLocker locker(&mMutex);
    mLines.emplace_back(text);
}

FakeMainRegister::FakeMainRegister() {
    mServer.Listen();
}

FakeMainRegister::~FakeMainRegister() {
    // Serve, its read loop and Pause all wait in slices of at most 50 ms, so the join returns soon
    // after this.
    mStopping = true;
    // Without Start there is no thread to join.
    if (mThread.joinable())
        mThread.join();
}

void FakeMainRegister::Start() {
    mThread = std::thread(&FakeMainRegister::Serve, this);
}

void FakeMainRegister::SetLoginReply(const ryMessage& reply) {
    mLoginReply = reply;
}

void FakeMainRegister::AddFile(const std::string& name, const std::string& content) {
    mFiles[name] = content;
}

std::vector<std::string> FakeMainRegister::Requests() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mRequests;
}

void FakeMainRegister::Serve() {
    while (!mStopping) {
        // Waits at most 50 ms for a connection, so mStopping is checked even when no client comes.
        pollfd entry{mServer.GetDescriptor(), POLLIN, 0};
        if (poll(&entry, 1, 50) <= 0)
            continue;
        rySockClnt client;
        if (!mServer.Accept(client, ""))
            continue;
        try {
            ryMessage request;
            // Each read waits up to 50 ms for a "\f"-ended frame. A false read only goes back to
            // recheck mStopping and whether the client is open.
            while (!mStopping && client.IsOpen()) {
                if (client.ReadMessage(request, "\f", 50))
                    Answer(client, request);
            }
        } catch (const ryException&) {
            // The client went away.
        }
    }
}

void FakeMainRegister::Answer(rySockClnt& client, ryMessage& request) {
    if (request.IsNamed("login")) {
        // Trickle keeps the connection until the client closes or the register stops.
        if (mTrickle)
            Trickle(client);
        else if (!mLoginReply.GetName().IsEmpty())
            client.WriteMessage(mLoginReply, "\f");
        return;
    }
    // A transfer cut short closes the connection. Requests with any other name get no answer.
    if (request.IsNamed("file") && !SendFile(client, request))
        client.Close();
}

void FakeMainRegister::Trickle(rySockClnt& client) {
    // One "l" byte per 100 ms and never the "\f" delimiter, so the client never sees a whole
    // frame.
    while (client.IsOpen() && Pause(100))
        client.Write("l", 1);
}

bool FakeMainRegister::Pause(int ms) const {
    // Sleeps in 10 ms slices, so a stop ends the pause within one slice; ms of 0 does not sleep.
    for (int slept = 0; slept < ms && !mStopping; slept += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !mStopping;
}

bool FakeMainRegister::SendFile(rySockClnt& client, const ryMessage& request) {
    std::string name = request.GetField("name").GetText();
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // Recorded before the lookup, so unknown names also appear in Requests.
        mRequests.push_back(name);
    }
    ryMessage reply(ryString("file"));
    auto file = mFiles.find(name);
    if (file == mFiles.end()) {
        // An unknown file is answered with zero blocks and the notfound flag, and the connection
        // stays open.
        reply.SetField("blocks", "0");
        reply.SetField("notfound", "1");
        client.WriteMessage(reply, "\f");
        return true;
    }
    const std::string& content = file->second;
    ryChecksum sum(16);
    sum.Add(content.data(), int32_t(content.size()));
    ryString checksum;
    sum.GetBase64(checksum);
    // Rounds up: 2500 bytes with blocks of 1000 make 3 blocks, the last 500 bytes long; empty
    // content makes 0.
    long blocks = long((content.size() + mBlockSize - 1) / mBlockSize);
    // A request whose csum equals the content's base64 checksum gets blocks 0 and no data, but
    // still the size.
    reply.SetLongField("blocks", checksum == request.GetField("csum") ? 0 : blocks);
    // mAnnouncedSize lets a test announce a size that differs from the bytes actually sent.
    reply.SetLongField("size", mAnnouncedSize >= 0 ? mAnnouncedSize : long(content.size()));
    client.WriteMessage(reply, "\f");
    if (checksum == request.GetField("csum"))
        return true;
    for (long block = 0; block < blocks; ++block) {
        // With mDropAfterBlocks 2, blocks 0 and 1 are sent and block 2 returns false, so Answer
        // closes the connection. The default -1 never matches. A stop during the pause also ends
        // the transfer.
        if (block == mDropAfterBlocks || !Pause(mBlockDelayMs))
            return false;
        size_t offset = size_t(block) * mBlockSize;
        ryString encoded;
        // min keeps the last block to the bytes that remain.
        encoded.EncodeBase64(content.data() + offset,
                             int32_t(std::min(mBlockSize, content.size() - offset)));
        ryMessage message(ryString("file"));
        message.SetField("block", encoded);
        client.WriteMessage(message, "\f");
    }
    return true;
}
