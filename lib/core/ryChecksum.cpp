#include "ryChecksum.h"

#include "ryFile.h"

#include <cstring>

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
    for (int32_t i = 0; i < count; ++i) {
        sum[mPosition] = static_cast<char>(sum[mPosition] ^ input[i]);
        if (++mPosition == mSize)
            mPosition = 0;
    }
}

void ryChecksum::AddFile(const char* path) {
    ryFile file(path);
    file.Open(4);
    char block[1024];
    for (;;) {
        int32_t n = file.ReadBlock(block, sizeof block);
        Add(block, n);
        if (n < static_cast<int32_t>(sizeof block))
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
