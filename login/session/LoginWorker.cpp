/*
 * Downloads program files from the peer over a session socket and passes progress on to the
 * dialog, all on the worker's own thread. GetFileFromMaster wraps Download. Download checksums the
 * local copy and sends one "file" request. It then reads the reply announcing block count and
 * size, and reads each block through ReadNextBlock into a ".download" file beside the target,
 * which is renamed over the target at the end. The dialog handler is the one piece of state
 * another thread touches, so every send and every change of it takes mHandlerMutex.
 */
#include "LoginWorker.h"

#include "SessionTexts.h"
#include "ryChecksum.h"
#include "ryException.h"
#include "ryFile.h"
#include "ryGUIMessage.h"
#include "rySockClnt.h"

#include <sys/stat.h>
#include <vector>

namespace {

// The owner may read, write and execute; group and others get nothing.
constexpr mode_t kProgramMode = 0700;
// Every message written or read on the session ends with a form feed.
constexpr const char* kTerminator = "\f";

bool IsSecretField(const ryString& name) {
    // Case does not matter: "PWD" and "Key" are masked as well.
    for (const char* secret : {"pin", "pwd", "passwd", "key"})
        if (name.EqualsNoCase(secret))
            return true;
    return false;
}

// Removes a half-written download, whatever happened to it.
class PartialFile {
public:
    explicit PartialFile(const ryString& path) : mPath(path) {}
    // Runs on every way out of Download, thrown failures included, so the partial file is removed
    // unless Keep was reached after the rename.
    ~PartialFile() {
        if (!mKept)
            unlink(mPath.GetText());
    }
    void Keep() { mKept = true; }

private:
    ryString mPath;
    bool mKept = false;
};

} // namespace

LoginWorker::LoginWorker(const char* name) : mName(name) {}

void LoginWorker::SetDialogHandler(wxEvtHandler* handler) {
    std::lock_guard<std::mutex> lock(mHandlerMutex);
    mHandler = handler;
}

void LoginWorker::Watch(rySockBase& socket) const {
    socket.SetCancelDescriptor(GetStopDescriptor());
}

void LoginWorker::WatchClient(rySockClnt& socket) const {
    Watch(socket);
    socket.SetMaxFrameLength(rySockClnt::kMaxSessionFrameLength);
}

void LoginWorker::ThrowIfStopping(const char* step) const {
    if (!IsStopRequested())
        return;
    ryString where;
    where.Format("%s::%s", mName.GetText(), step);
    // Example: a worker named "LoginAdmin" stopped between blocks throws with the where text
    // "LoginAdmin::GetFileFromMaster".
    throw ryException(-1, "Cancelled", where.GetText());
}

void LoginWorker::SetDownloadTimeouts(int32_t firstReplyMs, int32_t blockMs, int32_t blockWaits) {
    mFirstReplyMs = firstReplyMs;
    mBlockMs = blockMs;
    // Zero or negative counts become 1, so ReadNextBlock waits at least once; with the defaults a
    // block may come up to 6 × 5000 ms = 30 s late.
    mBlockWaits = blockWaits > 0 ? blockWaits : 1;
}

void LoginWorker::SendToDialog(const ryMessage& message) const {
    std::lock_guard<std::mutex> lock(mHandlerMutex);
    ryGUIMessage::SendMessage(message, mHandler); // nothing once detached (null)
}

ryString LoginWorker::LogText(const ryMessage& message) {
    // The copy keeps the message's name and field order; the message passed in is left unchanged.
    ryMessage masked(message.GetName());
    for (const ryField* field : message.GetFields())
        masked.SetField(field->GetName().GetText(),
                        IsSecretField(field->GetName()) ? "***" : field->GetValue().GetText());
    return masked.ToText();
}

ryString LoginWorker::OperationName() const {
    ryString where;
    where.Format("%s::GetFileFromMaster", mName.GetText());
    return where;
}

void LoginWorker::ThrowNoAnswer() const {
    ThrowException(-1, SessionTexts::kNoAnswer, OperationName().GetText());
}

bool LoginWorker::GetFileFromMaster(rySockClnt& socket, const char* remoteName, const char* target,
                                    const char* checksumFile) {
    ryString context;
    context.Format("%s::GetFileFromMaster %s -> %s", mName.GetText(), remoteName,
                   target ? target : "");
    Log(1, "%s", context.GetText());
    try {
        return Download(socket, remoteName, target, checksumFile);
    } catch (const ryException& e) {
        LogException(1, e, "%s", context.GetText());
        SendToDialog(ryMessage(ryString("progressend")));
        throw;
    }
}

bool LoginWorker::Download(rySockClnt& socket, const char* remoteName, const char* target,
                           const char* checksumFile) {
    ryString localPath(target ? target : remoteName);
    ryFile checksumSource(checksumFile ? checksumFile : localPath.GetText());
    ryString checksum;
    // When the file to compare does not exist, the checksum stays empty and an empty "csum" field
    // is still sent.
    if (checksumSource.Exists()) {
        ryChecksum sum(16);
        sum.AddFile(checksumSource.GetName().GetText());
        sum.GetBase64(checksum);
    }

    ryMessage request(ryString("file"));
    request.SetField("os", mFileOs.GetText());
    request.SetField("name", remoteName);
    request.SetField("keepalive", "1");
    request.SetField("csum", checksum.GetText());
    socket.WriteMessage(request, kTerminator);

    ryMessage reply;
    // Only the first reply gets mFirstReplyMs; a timeout throws the no-answer failure.
    if (!socket.ReadMessage(reply, kTerminator, mFirstReplyMs))
        ThrowNoAnswer();
    int32_t blocks = reply.GetField("blocks").ToInt();
    // No blocks: with "notfound" set the file is missing on the peer; otherwise false tells the
    // caller that no new copy was written.
    if (blocks <= 0) {
        if (reply.GetField("notfound") == "1") {
            ryString text;
            text.Format(SessionTexts::kFileNotFound, remoteName);
            ThrowException(-1, text.GetText(), OperationName().GetText());
        }
        return false;
    }

    // The announced size bounds what is written: a peer that sends more is refused.
    long long size = reply.GetField("size").ToLongLong();
    // A size of "0" passes here, and then any block with decoded bytes is refused below.
    if (!reply.HasField("size") || size < 0)
        ThrowException(-1, "No valid size from Master", OperationName().GetText());

    ryMessage progress(ryString("progress"));
    progress.SetField("size", reply.GetField("size"));
    progress.SetField("name", remoteName);

    // The new copy is written beside the target and replaces it only when complete, so a
    // failed transfer leaves the previous program as it was.
    ryString partialPath(localPath);
    partialPath.Append(".download");
    PartialFile partial(partialPath);
    ryFile file(partialPath.GetText());
    file.Open(5);
    long long total = 0;
    std::vector<char> bytes;
    for (int32_t block = 0; block < blocks; ++block) {
        ThrowIfStopping("GetFileFromMaster");
        ReadNextBlock(socket, reply);
        if (!reply.HasField("block"))
            ThrowException(-1, SessionTexts::kNoBlock, OperationName().GetText());
        ryString decoded;
        int32_t count = decoded.DecodeBase64(reply.GetField("block").GetText());
        // Example: size 1000, 900 bytes written, next block decodes to 200; 1100 > 1000 throws
        // before anything is written, and PartialFile removes the file.
        if (count > 0 && total + count > size) {
            ryString text;
            text.Format("More bytes from Master than the announced %lld", size);
            ThrowException(-1, text.GetText(), OperationName().GetText());
        }
        if (count > 0)
            file.WriteBlock(decoded.GetText(), count);
        total += count;
        // Progress goes out after blocks 0, 10, 20 and so on, so the first block of a transfer is
        // always reported.
        if (block % 10 == 0) {
            progress.SetLongLongField("read", total);
            SendToDialog(progress);
        }
    }
    file.Close();
    // The mode is set on the partial file before the rename, so the target never appears without
    // it.
    if (chmod(partialPath.GetText(), kProgramMode) != 0)
        ThrowErrno("LoginWorker::GetFileFromMaster chmod()");
    // The partial file sits in the target's directory, so the rename replaces the target in one
    // step.
    if (rename(partialPath.GetText(), localPath.GetText()) != 0)
        ThrowErrno("LoginWorker::GetFileFromMaster rename()");
    // Only now does the partial path stop being removed: a failed chmod or rename still deletes
    // it.
    partial.Keep();
    progress.SetName("progressend");
    SendToDialog(progress);
    return true;
}

void LoginWorker::ReadNextBlock(rySockClnt& socket, ryMessage& reply) {
    for (int32_t wait = 0; wait < mBlockWaits; ++wait) {
        // Cleared before each wait, so a field left from the first reply or the previous block
        // cannot be taken for this block's "block".
        reply.Clear();
        if (socket.ReadMessage(reply, kTerminator, mBlockMs))
            return;
    }
    ThrowNoAnswer();
}
