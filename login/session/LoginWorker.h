#pragma once

#include "ryTask.h"

#include <mutex>
#include <wx/event.h>

class rySockBase;
class rySockClnt;

// What the two session workers share: the dialog they report to, the program directory, and
// the download of program files from the peer they are connected to.
//
// A stop request (StopLoop) ends a request in progress: every wait on a watched socket ends
// at once, and no program is started after it.
//
// Threads: the dialog sets handler and directory before Start and may detach the handler from
// the GUI thread at any time; everything else runs on the worker's own thread.
class LoginWorker : public ryTask {
public:
    // The longest wait for a connect to a peer.
    static constexpr int32_t kConnectTimeoutMs = 10000;

    // name is the worker's class name, used in log and error texts ("LoginAdmin").
    explicit LoginWorker(const char* name);

    void SetDialogHandler(wxEvtHandler* handler);
    // Any thread. No GUI message reaches the dialog after this returns; a dialog that leaves
    // a worker running calls it before it goes.
    void DetachDialog() { SetDialogHandler(nullptr); }
    void SetProgramDirectory(const char* directory) { mProgramDirectory = directory; }
    const ryString& GetProgramDirectory() const { return mProgramDirectory; }
    // The "os" value of file requests.
    void SetFileOs(const char* os) { mFileOs = os; }
    // The longest wait for a connect (kConnectTimeoutMs unless set).
    void SetConnectTimeout(int32_t ms) { mConnectTimeoutMs = ms; }
    int32_t GetConnectTimeout() const { return mConnectTimeoutMs; }
    // Waits of the download: for the first reply, and for each block (the transfer gives up
    // after blockWaits silent waits of blockMs).
    void SetDownloadTimeouts(int32_t firstReplyMs, int32_t blockMs, int32_t blockWaits);

    // Fetches remoteName into target (null: the remote name) when the peer's copy differs from
    // the local checksumFile (null: the target). True when a new copy was written; failures
    // are thrown after the dialog got "progressend". The new copy replaces the target only
    // when complete.
    bool GetFileFromMaster(rySockClnt& socket, const char* remoteName, const char* target,
                           const char* checksumFile);

    // The message's text form with secrets ("pin", "pwd", "passwd", "key") masked, for the
    // log.
    static ryString LogText(const ryMessage& message);

protected:
    void SendToDialog(const ryMessage& message) const;
    const ryString& GetWorkerName() const { return mName; }
    // A socket to a peer: its waits end when the worker is asked to stop. WatchClient also
    // gives a connection the frame limit of sessions.
    void Watch(rySockBase& socket) const;
    void WatchClient(rySockClnt& socket) const;
    // Raises -1 "Cancelled" (where: the worker's name and the step) once a stop is requested:
    // before each block and before any program is started.
    void ThrowIfStopping(const char* step) const;

private:
    bool Download(rySockClnt& socket, const char* remoteName, const char* target,
                  const char* checksumFile);
    void ReadNextBlock(rySockClnt& socket, ryMessage& reply);
    // "LoginAdmin::GetFileFromMaster": the where text of the download's own failures.
    ryString OperationName() const;
    [[noreturn]] void ThrowNoAnswer() const;

    ryString mName;
    // Guards mHandler: a send and a detach never overlap.
    mutable std::mutex mHandlerMutex;
    wxEvtHandler* mHandler = nullptr;
    ryString mProgramDirectory;
    ryString mFileOs{"Mac32"};
    int32_t mConnectTimeoutMs = kConnectTimeoutMs;
    int32_t mFirstReplyMs = 10000;
    int32_t mBlockMs = 5000;
    int32_t mBlockWaits = 6;
};
