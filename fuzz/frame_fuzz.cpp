#include "ryFrameSplitter.h"
#include "ryMessage.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

// Received bytes in arbitrary pieces through the frame splitter, every complete frame parsed
// into a message. The first input byte chooses the read size (1 to 64 bytes) and, with its
// top bit, the two-byte terminator "\r\n" instead of the form feed; the rest is the stream.
// The limit is lowered so that dropping long frames is reached too.
namespace {

const int32_t kLimit = 256;

void Check(bool condition) {
    if (!condition)
        abort();
}

void TakeFrames(ryFrameSplitter& frames, const char* terminator) {
    ryString frame;
    ryMessage message;
    while (frames.TakeFrame(frame)) {
        Check(frame.GetLength() <= kLimit);
        Check(frame.Find(terminator) < 0);
        ryFrameSplitter::ParseMessage(frame, terminator, message);
        ryString text = message.ToText();
        Check(text.GetLength() <= frame.GetLength());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const size_t readSize = size_t(data[0] & 0x3F) + 1;
    const char* terminator = (data[0] & 0x80) ? "\r\n" : "\f";
    ryFrameSplitter frames;
    frames.SetMaxFrameLength(kLimit);
    for (size_t offset = 1; offset < size; offset += readSize) {
        size_t piece = size - offset < readSize ? size - offset : readSize;
        frames.Append(data + offset, int32_t(piece));
        frames.Split(terminator);
        Check(frames.GetBuffer().GetLength() <= kLimit);
        Check(frames.GetBuffer().Find(terminator) < 0);
        TakeFrames(frames, terminator);
    }
    return 0;
}
