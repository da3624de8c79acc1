#pragma once

#include "ryTask.h"

#include <wx/event.h>

class rySockClnt;

// What the two session workers share: the dialog they report to, the program directory, and
// the download of program files from the peer they are connected to.
//
// Threads: the dialog sets handler and directory before Start; everything else runs on the
// worker's own thread.
class LoginWorker : public ryTask {
public:
    // name is the worker's class name, used in log and error texts ("LoginAdmin").
    explicit LoginWorker(const char* name);

    void SetDialogHandler(wxEvtHandler* handler) { mHandler = handler; }
    void SetProgramDirectory(const char* directory) { mProgramDirectory = directory; }
    const ryString& GetProgramDirectory() const { return mProgramDirectory; }
    // The "os" value of file requests.
    void SetFileOs(const char* os) { mFileOs = os; }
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

private:
    bool Download(rySockClnt& socket, const char* remoteName, const char* target,
                  const char* checksumFile);
    void ReadNextBlock(rySockClnt& socket, ryMessage& reply);
    // "LoginAdmin::GetFileFromMaster": the where text of the download's own failures.
    ryString OperationName() const;
    [[noreturn]] void ThrowNoAnswer() const;

    ryString mName;
    wxEvtHandler* mHandler = nullptr;
    ryString mProgramDirectory;
    ryString mFileOs{"Mac32"};
    int32_t mFirstReplyMs = 10000;
    int32_t mBlockMs = 5000;
    int32_t mBlockWaits = 6;
};
