#pragma once
#include "ryEventClient.h"

// A descriptor someone else owns, polled for what its owner wants now: readable, writable,
// both or nothing. Either makes the loop call OnEvent with this client. Wanting nothing leaves
// the descriptor out of the poll, so that its hang-up or error wakes nobody while its owner
// cannot act on it.
class ryDescriptorWatch : public ryEventClient {
public:
    explicit ryDescriptorWatch(int descriptor = -1) : mDescriptor(descriptor) { Update(); }

    void Watch(int descriptor) {
        mDescriptor = descriptor;
        Update();
    }
    void Want(bool readable, bool writable) {
        mReadable = readable;
        mWritable = writable;
        Update();
    }

    bool WantsReadable() const override { return mReadable; }
    bool WantsWritable() const override { return mWritable; }
    void DispatchWritable(ryEventLoop& loop) override;

private:
    void Update() {
        bool polled = mDescriptor >= 0 && (mReadable || mWritable);
        SetEventHandle(polled ? mDescriptor : -1, ryEventHandle::kTcpClient);
    }

    int mDescriptor;
    bool mReadable = false;
    bool mWritable = false;
};
