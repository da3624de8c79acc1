/*
 * Buffers received bytes, copied in by Append or read in place through PrepareAppend and
 * CommitAppend; Split moves each terminated frame into a pending list that TakeFrame drains in
 * arrival order. mScanned marks how far the buffer was searched for the current terminator, so
 * every path that removes bytes resets or recomputes it.
 */
#include "ryFrameSplitter.h"

#include "ryMessage.h"

#include <cstring>
#include <utility>

ryFrameSplitter::ryFrameSplitter() {
    mBuffer.Reserve(kInitialCapacity);
}

void ryFrameSplitter::Clear() {
    mBuffer.Clear();
    ReleaseSpareCapacity();
    mPending.Clear();
    mScanned = 0;
}

void ryFrameSplitter::Append(const void* data, int32_t n) {
    AppendGrowing(mBuffer, data, n);
}

char* ryFrameSplitter::PrepareAppend(int32_t n) {
    const int32_t length = mBuffer.GetLength();
    const int32_t needed = length + (n > 0 ? n : 0);
    // Capacity 200, length 150 and n 100 give needed 250, so 400 is reserved; near INT32_MAX only
    // needed is reserved, so the doubling cannot overflow.
    if (needed >= mBuffer.GetCapacity()) {
        // Doubling, as AppendGrowing: a long frame read piece by piece stays linear.
        int32_t doubled =
            mBuffer.GetCapacity() < INT32_MAX / 2 ? mBuffer.GetCapacity() * 2 : needed;
        mBuffer.Reserve(needed > doubled ? needed : doubled);
    }
    return mBuffer.GetBuffer(needed) + length;
}

void ryFrameSplitter::CommitAppend(int32_t n) {
    if (n > 0)
        mBuffer.SetLengthAt(mBuffer.GetLength() + n);
}

void ryFrameSplitter::ReleaseSpareCapacity() {
    const int32_t length = mBuffer.GetLength();
    // Small buffers, and those still holding more than half the retained capacity, stay as they
    // are; a 1 MB buffer with 10 bytes left becomes one of 200.
    if (mBuffer.GetCapacity() <= kRetainedCapacity || length > kRetainedCapacity / 2)
        return;
    ryString smaller;
    smaller.Reserve(length > kInitialCapacity ? length : kInitialCapacity);
    smaller.Append(mBuffer.GetText(), length);
    mBuffer = std::move(smaller);
}

bool ryFrameSplitter::Split(const char* terminator) {
    // A position scanned for another terminator says nothing about this one, so the search starts
    // over.
    if (mTerminator != terminator) {
        mTerminator = terminator;
        mScanned = 0;
    }
    const int32_t termLength = mTerminator.GetLength();
    bool withinLimit = true;
    int32_t start = 0;
    if (termLength > 0) {
        const char* data = mBuffer.GetText();
        const int32_t length = mBuffer.GetLength();
        int32_t from = mScanned;
        while (const void* hit =
                   memmem(data + from, size_t(length - from), terminator, size_t(termLength))) {
            int32_t end = int32_t(static_cast<const char*>(hit) - data);
            // An overlong frame is skipped but still consumed, so splitting goes on with the bytes
            // after its terminator.
            if (end - start > mMaxFrameLength)
                withinLimit = false;
            else
                mPending.AppendPtr(new ryString(), true)
                    ->GetMember()
                    ->Assign(data + start, end - start);
            start = from = end + termLength;
        }
        mBuffer.RemoveLeft(start);
    }
    // A rest over the limit can only grow into an overlong frame, so it is discarded here.
    if (mBuffer.GetLength() > mMaxFrameLength) {
        mBuffer.Clear();
        withinLimit = false;
    }
    ReleaseSpareCapacity();
    // A terminator may be cut by a read: its first bytes stay in the part still to search.
    mScanned = mBuffer.GetLength() - (termLength > 0 ? termLength - 1 : 0);
    if (mScanned < 0)
        mScanned = 0;
    return withinLimit;
}

bool ryFrameSplitter::TakeFrame(ryString& out) {
    ryListItem<ryString>* first = mPending.GetHead();
    if (!first)
        return false;
    out = std::move(*first->GetMember());
    mPending.Remove(first);
    return true;
}

bool ryFrameSplitter::TakeBytes(void* destination, int32_t n) {
    if (n < 0 || mBuffer.GetLength() < n)
        return false;
    if (n == 0)
        return true;
    memcpy(destination, mBuffer.GetText(), size_t(n));
    mBuffer.RemoveLeft(n);
    ReleaseSpareCapacity();
    // Removing bytes from the front shifts every offset, so the scanned mark no longer holds.
    mScanned = 0;
    return true;
}

bool ryFrameSplitter::ParseMessage(ryString& frame, const char* terminator, ryMessage& message) {
    frame.TrimRight(terminator);
    return message.Parse(frame, '\t', '\t');
}

void ryFrameSplitter::AppendGrowing(ryString& target, const void* data, int32_t n) {
    if (n <= 0)
        return;
    int32_t needed = target.GetLength() + n;
    if (needed >= target.GetCapacity()) {
        int32_t doubled = target.GetCapacity() < INT32_MAX / 2 ? target.GetCapacity() * 2 : needed;
        target.Reserve(needed > doubled ? needed : doubled);
    }
    target.Append(data, n);
}
