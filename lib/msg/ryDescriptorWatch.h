#pragma once
#include "ryEventClient.h"

// A descriptor someone else owns, polled for what its owner wants now: readable, writable,
// its errors, any of them or nothing. The loop calls OnEvent with this client, once for
// readability (or a hang-up or an error) and once for writability; WasReadable and
// WasWritable tell which. Wanting nothing leaves the descriptor out of the poll, so that its
// hang-up or error wakes nobody while its owner cannot act on it.
class ryDescriptorWatch : public ryEventClient {
public:
    explicit ryDescriptorWatch(int descriptor = -1) : mDescriptor(descriptor) { Update(); }

    void Watch(int descriptor) {
        mDescriptor = descriptor;
        Update();
    }
    // errors: polled for a hang-up or an error even while neither reading nor writing.
    void Want(bool readable, bool writable, bool errors = false) {
        mReadable = readable;
        mWritable = writable;
        mErrors = errors;
        Update();
    }
    // What the loop found for the call of OnEvent that is running.
    bool WasReadable() const { return mWasReadable; }
    bool WasWritable() const { return !mWasReadable; }

    bool WantsReadable() const override { return mReadable; }
    bool WantsWritable() const override { return mWritable; }
    void DispatchReadable(ryEventLoop& loop) override;
    void DispatchWritable(ryEventLoop& loop) override;

private:
    void Update() {
        bool polled = mDescriptor >= 0 && (mReadable || mWritable || mErrors);
        SetEventHandle(polled ? mDescriptor : -1, ryEventHandle::kTcpClient);
    }

    int mDescriptor;
    bool mReadable = false;
    bool mWritable = false;
    bool mErrors = false;
    bool mWasReadable = false;
};
