/*
 * Draws bytes from getrandom into a buffer and turns them into Base64 keys.
 */
#include "ryRandom.h"

#include "ryException.h"

#include <cerrno>
#include <sys/random.h>
#include <vector>

void ryRandom::Fill(void* buffer, int32_t n) {
    unsigned char* out = static_cast<unsigned char*>(buffer);
    while (n > 0) {
        // getrandom may deliver fewer bytes than asked or be interrupted; the loop goes on until n
        // reaches 0.
        ssize_t got = getrandom(out, size_t(n), 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            ThrowErrno("ryRandom::Fill getrandom()");
        }
        out += got;
        n -= int32_t(got);
    }
}

ryString ryRandom::Base64Key(int32_t bytes) {
    std::vector<unsigned char> raw(size_t(bytes > 0 ? bytes : 0));
    Fill(raw.data(), int32_t(raw.size()));
    ryString key;
    key.EncodeBase64(raw.data(), int32_t(raw.size()));
    return key;
}
