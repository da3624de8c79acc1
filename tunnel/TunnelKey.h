#pragma once
#include "ryString.h"

#include <cstdint>

// A tunnel's key, made once from the text the remote server hands out (Base64; morvana-tunnel
// takes the same text). A reliable-UDP tunnel ciphers with the first kCipherBytes decoded
// bytes; a TLS tunnel presents the text exactly as given, for the remote server to compare
// with the key it issued. Which of the two a tunnel uses is the tunnel's business, never its
// caller's: the caller only ever holds this value.
// A text that is not Base64 or holds fewer than kCipherBytes bytes is refused where the key is
// made, so that a wrong key never gets as far as a tunnel server that silently drops what it
// cannot decipher.
// Threads: a value; a const one may be read from any thread.
class TunnelKey {
public:
    // The cipher's key size, and so the fewest bytes a key may hold.
    static constexpr int32_t kCipherBytes = 16;

    enum class Fault { kNone, kNotBase64, kTooShort };

    // Raises an ryException naming what is wrong (never the key itself).
    explicit TunnelKey(const ryString& text);

    // What keeps text from making a key, for callers that word the error themselves;
    // byteCount is set to the decoded length when the text is Base64.
    static Fault Check(const ryString& text, int32_t& byteCount);
    // Strict Base64 (standard alphabet, padding optional): a stray character is an error here,
    // where a lenient decoder would quietly cut the key short. bytes is set when true.
    static bool DecodeBase64(const ryString& text, ryString& bytes);

    // The text as given, for TLS tunnels.
    const ryString& GetText() const { return mText; }
    // The reliable-UDP cipher key: kCipherBytes bytes.
    const char* GetCipherBytes() const { return mBytes.GetText(); }
    int32_t GetCipherLength() const { return kCipherBytes; }
    // How many bytes the text decodes to (at least kCipherBytes).
    int32_t GetByteCount() const { return mBytes.GetLength(); }

private:
    ryString mText;
    ryString mBytes;
};
