#pragma once

#include "ryString.h"

#include <cstdint>

// A short fingerprint of bytes: each byte is XOR-folded into the next of N positions, wrapping
// around, so the order of additions matters only through the position. Not a cryptographic
// digest. The string's bytes are the checksum. One thread at a time.
class ryChecksum : public ryString {
public:
    // The program always uses 16 bytes.
    explicit ryChecksum(int32_t size = 16);

    void Reset();
    void Add(const void* bytes, int32_t count);
    void Add(const ryString& text) { Add(text.GetText(), text.GetLength()); }
    // Folds in the whole file; raises the open or read error.
    void AddFile(const char* path);

    // Standard Base64 (24 characters for 16 bytes).
    void GetBase64(ryString& text) const;
    void GetScrambled(ryString& text) const;

private:
    int32_t mSize;
    int32_t mPosition = 0;
};
