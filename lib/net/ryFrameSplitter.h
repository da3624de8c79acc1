#pragma once

#include "ryList.h"
#include "ryString.h"

class ryMessage;

// Cuts a received byte stream into frames that each end with a terminator. Bytes that do not
// end a frame yet stay buffered; complete frames wait in a list until taken. A frame longer
// than the limit is dropped, so a peer that never sends a terminator cannot grow the buffer
// without bound. Capacity that one large frame needed is given back once the frame has left
// the buffer, so memory does not stay at the peak. The sockets feed it from their reads; it
// needs no descriptor, so it can be driven from any byte buffer.
// Threads: owned and used by one thread, like the socket that holds it.
class ryFrameSplitter {
public:
    static constexpr int32_t kMaxFrameLength = 64 * 1024 * 1024;
    // The buffer keeps at most this capacity between frames (and at least kInitialCapacity).
    static constexpr int32_t kRetainedCapacity = 64 * 1024;
    static constexpr int32_t kInitialCapacity = 200;

    ryFrameSplitter();
    ryFrameSplitter(const ryFrameSplitter&) = delete;
    ryFrameSplitter& operator=(const ryFrameSplitter&) = delete;

    // Drops the buffered bytes and the pending frames.
    void Clear();
    // Appends received bytes as they are (binary).
    void Append(const void* data, int32_t n);
    // Room for n more bytes at the end of the buffer, so that a read can go straight into it;
    // CommitAppend then takes the count that was read (0 to n).
    char* PrepareAppend(int32_t n);
    void CommitAppend(int32_t n);
    // Moves every complete frame of the buffer into the pending list, the text before each
    // terminator (two adjacent terminators give an empty frame); the incomplete rest stays
    // buffered. False when a frame or the rest was longer than the limit and was dropped.
    // An empty terminator ends no frame.
    bool Split(const char* terminator);
    // Moves the first pending frame into out; false when none is pending.
    bool TakeFrame(ryString& out);
    bool HasPending() const { return !mPending.IsEmpty(); }
    int32_t GetPendingCount() const { return mPending.GetCount(); }

    // The buffered bytes of the incomplete frame (or of a binary block).
    const ryString& GetBuffer() const { return mBuffer; }
    // Copies the first n buffered bytes out and removes them; false when fewer are buffered.
    bool TakeBytes(void* destination, int32_t n);

    void SetMaxFrameLength(int32_t n) { mMaxFrameLength = n > 0 ? n : kMaxFrameLength; }
    int32_t GetMaxFrameLength() const { return mMaxFrameLength; }

    // Strips from the frame's end every character that occurs in the terminator and parses
    // the rest into the message (TAB as both separators). Parsing stops at a NUL byte: false
    // when the frame held one, so that a receiver can refuse what it would only see a part of.
    static bool ParseMessage(ryString& frame, const char* terminator, ryMessage& message);
    // Appends with doubling capacity: ryString alone grows in 32-byte steps, which makes a
    // long run of appends quadratic.
    static void AppendGrowing(ryString& target, const void* data, int32_t n);

private:
    // Swaps a buffer that one large frame grew for one that fits what is left.
    void ReleaseSpareCapacity();

    ryString mBuffer;
    ryList<ryString> mPending;
    // The first mScanned bytes of mBuffer hold no start of mTerminator, so a split searches
    // only what arrived since: one long frame read in many pieces stays linear.
    ryString mTerminator;
    int32_t mScanned = 0;
    int32_t mMaxFrameLength = kMaxFrameLength;
};
