#pragma once

#include "ryEventClient.h"

// An anonymous pipe that a loop can watch (kind 1, read end). Owned and used by one thread;
// the write end may be handed to another thread or process.
class ryPipe : public ryEventClient {
public:
    explicit ryPipe(ryEventLoop* loop = nullptr);
    ~ryPipe() override;

    // Creates the pipe and registers it (not owned) with the loop, if any.
    void Create();
    // True when data (or end of file) is readable now.
    bool Peek(bool throwOnError);
    // One read of up to n bytes; 0 when nothing is readable.
    int32_t Read(void* buffer, int32_t n);
    // Everything readable now, in chunks of 32 bytes; true when anything was read.
    bool ReadAll(ryString& out);
    void Write(const void* data, int32_t n);
    void Write(const ryString& text) { Write(text.GetText(), text.GetLength()); }
    void CloseRead();
    void CloseWrite();

    int GetReadDescriptor() const { return mRead; }
    int GetWriteDescriptor() const { return mWrite; }
    void DispatchReadable(ryEventLoop& loop) override;

private:
    int mRead = -1; // -1: closed
    int mWrite = -1;
    ryEventLoop* mLoop;
};
