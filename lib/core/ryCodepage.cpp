/*
 * Converts texts between UTF-8 and the code page held in the singleton's mCodepage, which
 * SetCodepage picks from a fixed name table. ToUtf8 and FromUtf8 both measure the input first and
 * turn null, empty or oversized text into an empty string. They then dispatch on the code page.
 * UTF-8 text is copied as it stands, Latin-1 is widened or narrowed by code point, and code page
 * 437 goes through a 256-entry table built at compile time.
 */
#include "ryCodepage.h"

#include "ryException.h"
#include "ryWString.h"

#include <cstring>

namespace {

struct CodepageName {
    const char* name;
    int codepage;
};
// SetCodepage matches these in order, ignoring ASCII case. Several spellings map to the same code
// page.
constexpr CodepageName kNames[] = {
    {"utf8", ryCodepage::kUtf8},         {"utf-8", ryCodepage::kUtf8},
    {"latin1", ryCodepage::kLatin1},     {"iso-8859-1", ryCodepage::kLatin1},
    {"iso_8859_1", ryCodepage::kLatin1}, {"cp437", ryCodepage::kCp437},
    {"cp-437", ryCodepage::kCp437},      {"cp_437", ryCodepage::kCp437}};

// Code page 437 in the variant that shows the control bytes 0x01-0x1F and 0x7F as symbols.
struct Cp437Table {
    uint16_t unicode[256];
    // Runs at compile time. Bytes 0-31 come from kLow, printable ASCII 32-126 maps to itself, byte
    // 127 is set on its own, and bytes 128-255 come from kHigh.
    constexpr Cp437Table() : unicode() {
        constexpr uint16_t kLow[32] = {
            0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
            0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
            0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
        constexpr uint16_t kHigh[128] = {
            0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8,
            0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2,
            0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1,
            0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD,
            0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562,
            0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534,
            0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560,
            0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
            0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393,
            0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
            0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0,
            0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};
        for (int b = 0; b < 32; ++b)
            unicode[b] = kLow[b];
        for (int b = 32; b < 127; ++b)
            unicode[b] = static_cast<uint16_t>(b);
        unicode[127] = 0x2302;
        for (int b = 0; b < 128; ++b)
            unicode[128 + b] = kHigh[b];
    }
};
constexpr Cp437Table kCp437;

// Reverse lookup by linear search over bytes 1-255. Code points without a table entry, such as the
// controls 1-30 and 127, become '?'.
char Cp437Byte(uint32_t codePoint) {
    // 31 as well: its table symbol is U+25BC, so the plain control byte only passes through.
    if (codePoint >= 31 && codePoint <= 126)
        return static_cast<char>(codePoint);
    for (int b = 1; b < 256; ++b)
        if (kCp437.unicode[b] == codePoint)
            return static_cast<char>(b);
    return '?';
}

// Two passes. The first counts bytes with the top bit set so the buffer is sized exactly. The
// second writes one byte for values below 0x80 and two otherwise. Example: 0xE9 becomes 0xC3 0xA9.
ryString Latin1ToUtf8(const unsigned char* text, size_t n) {
    size_t extra = 0;
    for (size_t i = 0; i < n; ++i)
        extra += text[i] >> 7;
    ryString result;
    char* out = result.GetBuffer(static_cast<int32_t>(n + extra));
    for (size_t i = 0; i < n; ++i) {
        unsigned char b = text[i];
        if (b < 0x80) {
            *out++ = static_cast<char>(b);
        } else {
            *out++ = static_cast<char>(0xC0 | (b >> 6));
            *out++ = static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    result.SetLengthAt(static_cast<int32_t>(n + extra));
    return result;
}

ryString Cp437ToUtf8(const unsigned char* text, size_t n) {
    // The code points go through a wide buffer so that ryString's own UTF-8 encoder writes them.
    ryWString wide;
    wchar_t* out = wide.GetBuffer(static_cast<int32_t>(n));
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<wchar_t>(kCp437.unicode[text[i]]);
    wide.SetLengthAt(static_cast<int32_t>(n));
    return ryString(wide.GetText());
}

// The output never exceeds n bytes, because each decoded character and each rejected byte writes
// exactly one. A rejected byte is skipped alone so decoding resumes at the next byte. For Latin-1,
// a negative result stops the conversion instead and keeps what was written so far.
ryString Utf8ToSingleByte(const char* text, int32_t n, bool latin1) {
    ryString result;
    char* out = result.GetBuffer(n);
    int32_t written = 0;
    uint32_t codePoint = 0;
    for (int32_t i = 0; i < n;) {
        int32_t used = ryWString::DecodeUtf8Char(text + i, n - i, codePoint);
        if (used < 0 && latin1)
            break;
        if (used <= 0) {
            out[written++] = '?';
            ++i;
            continue;
        }
        if (latin1)
            out[written++] = codePoint <= 0xFF ? static_cast<char>(codePoint) : '?';
        else
            out[written++] = Cp437Byte(codePoint);
        i += used;
    }
    result.SetLengthAt(written);
    return result;
}

// A text whose conversion could outgrow a ryString (over 700 MB) converts to nothing.
constexpr size_t kMaxInput = (INT32_MAX - 1) / 3;

// False for null, for empty text and for text longer than kMaxInput. Callers then return an empty
// string.
bool Measure(const char* text, size_t& n) {
    n = text ? strlen(text) : 0;
    return n > 0 && n <= kMaxInput;
}

} // namespace

ryCodepage* ryCodepage::sInstance = nullptr;

ryCodepage* ryCodepage::GetInstance() {
    return ryGetSingleton<ryCodepage>(sInstance);
}

// Clears the static pointer so that it does not keep referring to a destroyed instance.
ryCodepage::~ryCodepage() {
    sInstance = nullptr;
}

// A null or unknown name falls through to the throw and leaves mCodepage as it was.
void ryCodepage::SetCodepage(const char* name) {
    if (name) {
        ryString given(name);
        for (const CodepageName& known : kNames) {
            if (given.EqualsNoCase(known.name)) {
                mCodepage = known.codepage;
                return;
            }
        }
    }
    ThrowException(-1, "Codepage not supported!", "ryCodepage::SetCodepage( const char * )");
}

ryString ryCodepage::ToUtf8(const char* text) const {
    size_t n = 0;
    if (!Measure(text, n))
        return ryString();
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    switch (mCodepage) {
    case kUtf8:
        return ryString(text);
    case kLatin1:
        return Latin1ToUtf8(bytes, n);
    case kCp437:
        return Cp437ToUtf8(bytes, n);
    // Reached with kNone, when no SetCodepage call has succeeded yet.
    default:
        return ryString();
    }
}

void ryCodepage::ToUtf8(const char* text, ryString& out) const {
    out = ToUtf8(text);
}

ryString ryCodepage::FromUtf8(const char* text) const {
    size_t n = 0;
    if (!Measure(text, n))
        return ryString();
    switch (mCodepage) {
    case kUtf8:
        return ryString(text);
    case kLatin1:
    case kCp437:
        // The cast keeps n whole because Measure capped it at kMaxInput.
        return Utf8ToSingleByte(text, static_cast<int32_t>(n), mCodepage == kLatin1);
    default:
        return ryString();
    }
}

void ryCodepage::FromUtf8(const char* text, ryString& out) const {
    out = FromUtf8(text);
}
