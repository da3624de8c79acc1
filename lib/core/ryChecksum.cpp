/*
 * Keeps a checksum as the raw bytes of its own string buffer. The constructor and Reset zero mSize
 * bytes and set the length to mSize. Add XORs input in at a running position, and AddFile streams
 * a file through Add in 64 KiB blocks. GetScrambled starts from the Base64 text of GetBase64.
 */
#include "ryChecksum.h"

#include "ryFile.h"

#include <cstring>
#include <vector>

// A size of zero or less becomes 1, so the buffer always has at least one position.
ryChecksum::ryChecksum(int32_t size) : mSize(size > 0 ? size : 1) {
    Reset();
}

void ryChecksum::Reset() {
    std::memset(GetBuffer(mSize), 0, static_cast<size_t>(mSize));
    SetLengthAt(mSize);
    mPosition = 0;
}

void ryChecksum::Add(const void* bytes, int32_t count) {
    if (!bytes)
        return;
    const unsigned char* input = static_cast<const unsigned char*>(bytes);
    char* sum = GetBuffer(mSize);
    // Byte by byte up to the start of a round, whole rounds at once, then the rest.
    int32_t i = 0;
    for (; i < count && mPosition != 0; ++i) {
        sum[mPosition] = static_cast<char>(sum[mPosition] ^ input[i]);
        if (++mPosition == mSize)
            mPosition = 0;
    }
    // Example with size 16, position 14 and count 40: two bytes finish the round and leave the
    // position at 0, inputs 2 to 33 are folded as two whole rounds, and the last six land on
    // positions 0 to 5.
    for (; i + mSize <= count; i += mSize)
        for (int32_t k = 0; k < mSize; ++k)
            sum[k] = static_cast<char>(sum[k] ^ input[i + k]);
    for (; i < count; ++i) {
        sum[mPosition] = static_cast<char>(sum[mPosition] ^ input[i]);
        if (++mPosition == mSize)
            mPosition = 0;
    }
}

void ryChecksum::AddFile(const char* path) {
    ryFile file(path);
    file.Open(4);
    // Large reads: a program of tens of megabytes is summed at every request.
    std::vector<char> block(64 * 1024);
    for (;;) {
        int32_t n = file.ReadBlock(block.data(), static_cast<int32_t>(block.size()));
        Add(block.data(), n);
        if (n < static_cast<int32_t>(block.size()))
            break;
    }
}

void ryChecksum::GetBase64(ryString& text) const {
    text.EncodeBase64(GetText(), GetLength());
}

void ryChecksum::GetScrambled(ryString& text) const {
    GetBase64(text);
    text.Scramble(false);
}
