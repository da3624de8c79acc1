#pragma once

#include "ryString.h"

#include <cstdint>

// Random bytes from the operating system's cryptographic source, for keys and salts. Any
// thread.
class ryRandom {
public:
    // Fills the buffer; throws when the system cannot deliver.
    static void Fill(void* buffer, int32_t n);
    // Base64 of n random bytes (32 bytes give the 44 characters of a tunnel key).
    static ryString Base64Key(int32_t bytes = 32);
};
