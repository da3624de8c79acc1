/*
 * Builds and checks tunnel keys from Base64 text. The constructor and Check both use the strict
 * DecodeBase64 and apply the same minimum length; the constructor throws, while Check returns a
 * Fault.
 */
#include "TunnelKey.h"

#include "ryException.h"

namespace {

// Maps the standard alphabet to 0..63 ('a' gives 26, '9' gives 61) and anything else to -1.
int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    return c == '/' ? 63 : -1;
}

} // namespace

TunnelKey::TunnelKey(const ryString& text) : mText(text) {
    const char* const where = "TunnelKey::TunnelKey()";
    if (!DecodeBase64(text, mBytes))
        ThrowException(-1, "Tunnel key is not Base64 text", where);
    // A valid 12-byte key is still refused here, because at least kCipherBytes bytes are needed.
    if (mBytes.GetLength() < kCipherBytes) {
        ryString why;
        why.Format("Tunnel key holds %d bytes; at least %d are needed", mBytes.GetLength(),
                   kCipherBytes);
        ThrowException(-1, why.GetText(), where);
    }
}

TunnelKey::Fault TunnelKey::Check(const ryString& text, int32_t& byteCount) {
    ryString bytes;
    if (!DecodeBase64(text, bytes))
        return Fault::kNotBase64;
    // byteCount is only set once the text has decoded.
    byteCount = bytes.GetLength();
    return byteCount < kCipherBytes ? Fault::kTooShort : Fault::kNone;
}

bool TunnelKey::DecodeBase64(const ryString& text, ryString& bytes) {
    int32_t length = text.GetLength();
    int32_t padding = 0;
    // At most two '=' are stripped; a third one stays in the text and fails as a non-alphabet
    // character.
    while (padding < 2 && length > 0 && text.CharAt(length - 1) == '=') {
        --length;
        ++padding;
    }
    // One character alone carries no whole byte; padding completes a group of four.
    if (length == 0 || length % 4 == 1 || (padding > 0 && (length + padding) % 4 != 0))
        return false;
    ryString decoded;
    uint32_t bits = 0;
    int pending = 0;
    for (int32_t i = 0; i < length; ++i) {
        int value = Base64Value(text.GetText()[i]);
        if (value < 0)
            return false;
        // Masking to 24 bits keeps long input from overflowing; at most 13 bits are still pending
        // here.
        bits = ((bits << 6) | uint32_t(value)) & 0xFFFFFF;
        pending += 6;
        // "QQ" gives 12 bits: one byte 65 is emitted, and the 4 bits left over are discarded
        // without being checked.
        if (pending >= 8) {
            pending -= 8;
            // Append, not AppendChar, which leaves out a zero byte.
            const char byte = char((bits >> pending) & 0xFF);
            decoded.Append(&byte, 1);
        }
    }
    // bytes is only set on success.
    bytes = decoded;
    return true;
}
