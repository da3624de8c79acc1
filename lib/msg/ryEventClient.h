#pragma once

#include "ryObject.h"

class ryEventLoop;

// What a loop polls for a client: a descriptor and how to treat it.
class ryEventHandle {
public:
    enum Kind {
        kPlain = 1,     // dispatched when readable
        kSemaphore = 2, // one token is read before the handler runs
        kTcpClient = 4, // also polled for writability while output is queued
    };

    ryEventHandle() = default;
    ryEventHandle(int descriptor, int kind) : mDescriptor(descriptor), mKind(kind) {}
    virtual ~ryEventHandle() = default;

    int GetDescriptor() const { return mDescriptor; }
    int GetKind() const { return mKind; }
    void Set(int descriptor, int kind) {
        mDescriptor = descriptor;
        mKind = kind;
    }

private:
    int mDescriptor = -1; // -1: nothing to poll
    int mKind = kPlain;
};

class ryTrigger;

// Something a loop waits on. A client does not know its loop: whoever creates it registers it
// with ryEventLoop::AddClient and removes it again with RemoveClient.
class ryEventClient : public virtual ryObject {
public:
    ryEventClient() = default;
    ryEventClient(const ryEventClient&) = delete;
    ryEventClient& operator=(const ryEventClient&) = delete;
    virtual ~ryEventClient() = default;

    virtual const ryEventHandle& GetEventHandle() const { return mHandle; }

    // Calls the loop's handler for this kind of client; runs on the loop's thread. The default
    // is ryEventLoop::OnEvent.
    virtual void DispatchReadable(ryEventLoop& loop);
    // False while the client does not want to be read (its reader cannot take more): the
    // loop then polls it for nothing but writability, hang-up and errors.
    virtual bool WantsReadable() const { return true; }
    // For kind 4 handles: whether output is queued, and one write step once writable.
    virtual bool WantsWritable() const { return false; }
    virtual void DispatchWritable(ryEventLoop&) {}
    // Triggers lower the loop's poll timeout; every other client answers null.
    virtual ryTrigger* AsTrigger() { return nullptr; }

protected:
    void SetEventHandle(int descriptor, int kind) { mHandle.Set(descriptor, kind); }

private:
    ryEventHandle mHandle;
};
