#pragma once

#include "ryLog.h"
#include "ryMessage.h"
#include "ryMutex.h"
#include "rySockClnt.h"
#include "rySockSrv.h"

#include <atomic>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <wx/event.h>

// Receives the GUI messages of a worker the way the dialog does, without a display.
// Messages are collected on the test thread by Pump/WaitFor.
class GuiRecorder : public wxEvtHandler {
public:
    GuiRecorder();

    // Dispatches pending events until a message named name arrived (true) or timeoutMs passed.
    bool WaitFor(const char* name, int timeoutMs = 20000) {
        return WaitForCount(name, 1, timeoutMs);
    }
    // The same until count messages named name arrived.
    bool WaitForCount(const char* name, int count, int timeoutMs = 20000);
    // Dispatches what is pending now.
    void Pump();
    std::vector<std::string> Names() const;
    // The last received message with that name (empty message when none).
    ryMessage Last(const char* name) const;
    int Count(const char* name) const;
    const std::vector<ryMessage>& Messages() const { return mMessages; }

private:
    std::vector<ryMessage> mMessages;
};

// Collects the lines written to it (the workers log every request they get at level 1).
// Any thread may write; the test thread reads.
class CapturedLog : public ryLog {
public:
    bool Contains(const std::string& text) const;
    // The lines that hold text.
    size_t Count(const std::string& text) const;
    // The first line that holds every one of the texts; empty when none.
    std::string LineWith(std::initializer_list<const char*> texts) const;
    size_t LineCount() const;

protected:
    void WriteLog(const char* text, int32_t maxLength) override;

private:
    mutable ryMutex mMutex;
    std::vector<std::string> mLines;
};

// A loopback port that was free a moment ago.
int FreeUdpPort();

// A temporary directory, removed with everything in it at the end of the scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& Path() const { return mPath; }
    std::string File(const char* name) const { return mPath + "/" + name; }

private:
    std::string mPath;
};

std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& content, int mode = 0644);

// A scripted main register on loopback: answers "login" with a configured reply (or not at
// all) and serves files from memory in the download protocol. One connection at a time.
class FakeMainRegister {
public:
    FakeMainRegister();
    ~FakeMainRegister();

    int GetPort() const { return mServer.GetPort(); }
    // The login reply; an empty name leaves the login unanswered.
    void SetLoginReply(const ryMessage& reply);
    void AddFile(const std::string& name, const std::string& content);
    // Serves at most this many blocks of any file, then closes the connection.
    void DropAfterBlocks(int blocks) { mDropAfterBlocks = blocks; }
    void SetBlockSize(size_t size) { mBlockSize = size; }
    // A pause before each block, as a slow link has.
    void SetBlockDelay(int ms) { mBlockDelayMs = ms; }
    // The "size" announced instead of the true one (-1: the true one).
    void SetAnnouncedSize(long size) { mAnnouncedSize = size; }
    // Answers "login" with one byte every 100 ms and never a whole frame.
    void TrickleLogin() { mTrickle = true; }
    // Starts serving; configure before.
    void Start();
    // Names of the files requested, in order.
    std::vector<std::string> Requests() const;

private:
    void Serve();
    void Answer(rySockClnt& client, ryMessage& request);
    bool SendFile(rySockClnt& client, const ryMessage& request);
    void Trickle(rySockClnt& client);
    // Sleeps ms unless the register is stopping; false when it is.
    bool Pause(int ms) const;

    rySockSrv mServer{0};
    ryMessage mLoginReply;
    std::map<std::string, std::string> mFiles;
    int mDropAfterBlocks = -1;
    size_t mBlockSize = 1000;
    int mBlockDelayMs = 0;
    long mAnnouncedSize = -1;
    bool mTrickle = false;
    mutable std::mutex mMutex;
    std::vector<std::string> mRequests;
    std::atomic<bool> mStopping{false};
    std::thread mThread;
};
