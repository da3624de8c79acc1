/*
 * Serves the regular files of one folder over a MessageSink. Resolve admits only a plain name that
 * names a regular file. Serve compares the file's checksum with the client's "csum" and answers
 * "notfound", "current" (blocks 0), or a block count followed by the data. SendBlocks streams that
 * data as Base64 blocks of kBlockSize bytes. The only state is the folder path, which is fixed at
 * construction.
 */
#include "FileService.h"

#include "MessageMask.h"
#include "MessageSink.h"
#include "ryChecksum.h"
#include "ryException.h"
#include "ryFile.h"

#include <sys/stat.h>

FileService::FileService(const char* folder) : mFolder(folder) {
    // The trailing slash lets Resolve append the name directly; an empty folder stays empty, and
    // Resolve then serves nothing.
    if (!mFolder.IsEmpty() && mFolder.CharAt(mFolder.GetLength() - 1) != '/')
        mFolder.AppendChar('/');
}

bool FileService::IsPlainFileName(const ryString& name) {
    return !name.IsEmpty() && name.CharAt(0) != '.' && !name.ContainsAnyOf("/\\");
}

ryMessage FileService::NotFoundReply() {
    ryMessage reply(ryString("file"));
    reply.SetField("blocks", "0");
    reply.SetField("size", "0");
    reply.SetField("notfound", "1");
    return reply;
}

ryString FileService::Resolve(const ryString& name) const {
    if (!IsPlainFileName(name) || mFolder.IsEmpty())
        return ryString();
    ryString path(mFolder);
    path.Append(name);
    struct stat info;
    // A missing entry, a directory or a device gives an empty path, which Serve answers with
    // "notfound".
    if (stat(path.GetText(), &info) != 0 || !S_ISREG(info.st_mode))
        return ryString();
    return path;
}

void FileService::Serve(MessageSink& out, const ryMessage& request) const {
    const ryString& name = request.GetField("name");
    ryString path = Resolve(name);
    ryString ours;
    int64_t size = 0;
    // A checksum or size failure clears the path, so the client gets "notfound" before anything
    // else has been written.
    try {
        if (!path.IsEmpty()) {
            ryChecksum checksum(16);
            checksum.AddFile(path.GetText());
            checksum.GetBase64(ours);
            size = ryFile(path.GetText()).GetSize(true);
        }
    } catch (const ryException& e) {
        LogException(1, e, "FileService::Serve(%s)", path.GetText());
        path.Clear();
    }
    if (path.IsEmpty()) {
        Log(1, "FileService::Serve '%s' not found in %s",
            MessageMask::Printable(name, 100).GetText(), mFolder.GetText());
        out.Write(NotFoundReply());
        return;
    }
    ryMessage reply(ryString("file"));
    // A match means the client's copy equals this file, so only the size goes out.
    if (request.GetField("csum") == ours) {
        reply.SetField("blocks", "0");
        reply.SetLongLongField("size", size);
        out.Write(reply);
        Log(1, "FileService::Serve '%s' is current", name.GetText());
        return;
    }
    // An empty file still goes as one empty block: "blocks" 0 would tell the client that the
    // copy it does not have is current.
    int64_t blocks = size > 0 ? (size + kBlockSize - 1) / kBlockSize : 1;
    reply.SetLongLongField("blocks", blocks);
    reply.SetLongLongField("size", size);
    out.Write(reply);
    Log(1, "FileService::Serve '%s': %lld bytes in %lld blocks", name.GetText(), (long long)size,
        (long long)blocks);
    SendBlocks(out, path, size, blocks);
}

void FileService::SendBlocks(MessageSink& out, const ryString& path, int64_t size,
                             int64_t blocks) const {
    ryFile file(path.GetText());
    file.Open(4);
    char data[kBlockSize];
    ryMessage message(ryString("block"));
    ryString text;
    int64_t sent = 0;
    for (int64_t i = 0; i < blocks; ++i) {
        int32_t n = 0;
        // A file that shrank meanwhile still yields the announced number of blocks.
        while (n < kBlockSize) {
            int32_t got = file.ReadBlock(data + n, kBlockSize - n);
            // At end of file, or on a read error, the block ends short; any remaining announced
            // blocks then go out empty.
            if (got <= 0)
                break;
            n += got;
        }
        text.EncodeBase64(data, n);
        message.SetField("block", text.GetText());
        out.Write(message);
        sent += n;
    }
    // A file that grew can send at most the announced blocks, so sent exceeds size by no more than
    // the room left in the last block.
    if (sent != size)
        Log(1, "FileService::SendBlocks %s changed during the transfer: %lld of %lld bytes sent",
            path.GetText(), (long long)sent, (long long)size);
}
