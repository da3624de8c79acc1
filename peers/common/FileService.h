#pragma once

#include "ryMessage.h"
#include "ryObject.h"
#include "ryString.h"

#include <cstdint>

class MessageSink;

// The serving side of the file download: answers a "file" request ("name", "csum") with the
// files of one folder. A client whose checksum matches gets "blocks" 0; any other gets
// "blocks" N and "size", then N messages each with one Base64 "block". Names that are not a
// plain file name inside the folder are answered "notfound", whatever lies on the disk.
// Threads: holds only the folder; any number of connection threads may call Serve at once.
class FileService : public virtual ryObject {
public:
    static constexpr int32_t kBlockSize = 8192;

    // folder: the directory whose regular files are served.
    explicit FileService(const char* folder);

    // Writes the answer to request to out; raises what out or the file raise once the transfer
    // has begun (on a connection the client then sees it end).
    void Serve(MessageSink& out, const ryMessage& request) const;
    // The first reply for a file that is not served.
    static ryMessage NotFoundReply();
    // No path separator, not empty, no leading '.' (which also excludes "." and "..").
    static bool IsPlainFileName(const ryString& name);

    const ryString& GetFolder() const { return mFolder; }

private:
    // The path of a servable regular file, or empty.
    ryString Resolve(const ryString& name) const;
    void SendBlocks(MessageSink& out, const ryString& path, int64_t size, int64_t blocks) const;

    ryString mFolder;
};
