/*
 * Implements ryString, a length-counted byte string with a terminator that keeps short text in an
 * inline buffer and moves to a malloc block once it outgrows it, and ryLargeString, which grows in
 * a block size of its own. Every length passes through FitLength or RoundedSize, which abort the
 * process rather than exceed a signed 32-bit length. Format runs its own printf engine:
 * ParseConversion reads each conversion, widths are capped and a rebuilt format goes to the C
 * library one value at a time. The other members convert to and from Base64, hex, XML, a binary
 * escape, a reversible scramble and UTF-8.
 */
#include "ryString.h"

#include "ryStringList.h"
#include "ryStringLocale.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>
#include <utility>

namespace {

// The scrambler's fixed values. Changing any of them makes every stored PIN and checksum
// text unreadable, so they must stay as they are. The two alphabets are read as 4 rows of 16
// and differ only at positions 21 and 47.
constexpr char kPinAlphabet[] = "uSHIFbAVe2vPgO4W8YURa-ody6XDfTtZ0KCxkB5lrMQ37zJ_hiE1wsmjN9pGLnqc";
constexpr char kChecksumAlphabet[] =
    "uSHIFbAVe2vPgO4W8YURa.ody6XDfTtZ0KCxkB5lrMQ37zJ+hiE1wsmjN9pGLnqc";
// Where each of the 40 nibbles of a block goes in ScrambleBlock; UnscrambleBlock reads it the
// other way round, so it has to name each position 0 to 39 once for Unscramble to undo Scramble.
constexpr int kScramblePermutation[40] = {14, 1,  27, 4,  15, 32, 18, 2,  20, 36, 8,  12, 5,  13,
                                          31, 33, 19, 17, 30, 0,  16, 38, 37, 10, 39, 24, 22, 9,
                                          29, 35, 25, 34, 11, 7,  3,  21, 28, 26, 6,  23};
// XORed byte by byte into each 20-byte block after the nibble move and the bit rotation.
constexpr unsigned char kScrambleKey[20] = {0x87, 0x45, 0x2C, 0x7A, 0xA0, 0xB2, 0xE0,
                                            0xEF, 0xC0, 0x18, 0x27, 0x93, 0x71, 0x50,
                                            0xFC, 0xD2, 0x5F, 0x5E, 0x91, 0x1D};

constexpr int kAlphabetSize = 64;
// A scrambled block is 20 bytes: up to 16 payload bytes, a 0 that ends the payload, then filler;
// it is written as 40 characters, one per nibble.
constexpr int kBlockBytes = 20;
constexpr int kPayloadBytes = 16;
constexpr int kBlockChars = 2 * kBlockBytes;

// Lengths are signed 32-bit; one byte stays free for the terminator.
constexpr int64_t kMaxLength = INT32_MAX - 1;
// One conversion may not ask for more than this many bytes of padding or precision.
constexpr int kMaxFieldWidth = 4096;
// The stack buffer AppendPrintf tries first; a longer result is formatted a second time straight
// into the string.
constexpr int kTempSize = 256;
// Room for a rebuilt conversion: at most six flags, a width of at most four digits, a precision of
// at most five characters, a two-letter modifier and the type, far below 256.
constexpr int kPrivateFormatSize = 256;

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kHexDigits[] = "0123456789ABCDEF";

// Names of the control bytes 0 to 31, indexed by the byte, for ByteName.
constexpr const char* kControlNames[32] = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL",
                                           "BS",  "HT",  "LF",  "VT",  "FF",  "CR",  "SO",  "SI",
                                           "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB",
                                           "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};

struct XmlEntity {
    char byte;
    const char* text;
    int32_t length;
};
// The five bytes XML escapes, each with its entity text and that text's length; AppendXmlEscaped
// and DecodeXmlReference read the same table.
constexpr XmlEntity kXmlEntities[] = {
    {'&', "&amp;", 5}, {'<', "&lt;", 4}, {'>', "&gt;", 4}, {'"', "&quot;", 6}, {'\'', "&apos;", 6}};

struct BinaryEscape {
    unsigned char byte;
    char code;
};
// EscapeBinary writes each listed byte as 0x01 followed by its code; since 0x00 and 0x01 are
// listed and every code is nonzero, escaped text holds no 0 byte and each 0x01 in it starts an
// escape.
constexpr BinaryEscape kBinaryEscapes[] = {{0x00, 0x01}, {0x01, 0x02}, {'\'', 0x03}, {'\t', 0x04},
                                           {'\r', 0x05}, {'\n', 0x06}, {0x1A, 0x07}, {';', 0x08}};

// Allocation failure and length overflow end the process here instead of returning an error, so no
// caller tests for a failed growth.
[[noreturn]] void OutOfMemory() {
    fputs("Out of memory\n", stderr);
    abort();
}

// Fits a computed 64-bit length into the int32 lengths: negative gives 0, above kMaxLength aborts;
// e.g. 5 + INT32_MAX aborts instead of wrapping.
int32_t FitLength(int64_t length) {
    if (length > kMaxLength)
        OutOfMemory();
    return static_cast<int32_t>(length < 0 ? 0 : length);
}

// n + 1 rounded up to the next multiple of block.
int32_t RoundedSize(int32_t n, int32_t block) {
    // Worked in 64 bits so adding block cannot overflow; with block 16, n = 15 gives 16 and n = 16
    // gives 32, always at least n + 1 bytes.
    int64_t size = (static_cast<int64_t>(n) + block) / block * block;
    if (size > INT32_MAX)
        OutOfMemory();
    return static_cast<int32_t>(size);
}

bool PointsInto(const ryString& s, const void* p) {
    const char* begin = s.GetText();
    const char* bytes = static_cast<const char*>(p);
    // std::less gives a total order even for pointers into unrelated objects, where a plain < is
    // not defined; the range covers the whole buffer, not only the used length.
    return std::less_equal<const char*>()(begin, bytes) &&
           std::less<const char*>()(bytes, begin + s.GetCapacity());
}

ryString FromBytes(const char* data, int32_t n) {
    ryString result;
    result.Assign(data, n);
    return result;
}

unsigned char Upper(char c) {
    unsigned char b = static_cast<unsigned char>(c);
    // Only ASCII letters change; bytes from 0x80 up stay as they are, so every comparison without
    // case is ASCII-only.
    return b >= 'a' && b <= 'z' ? static_cast<unsigned char>(b - 0x20) : b;
}

bool BytesMatch(const char* a, const char* b, int32_t n, bool caseSensitive) {
    if (caseSensitive)
        return memcmp(a, b, static_cast<size_t>(n)) == 0;
    for (int32_t i = 0; i < n; ++i)
        if (Upper(a[i]) != Upper(b[i]))
            return false;
    return true;
}

bool InSet(char c, const char* set) {
    // The terminator is excluded because strchr would find it in every set; a null set contains
    // nothing.
    return c != 0 && set && strchr(set, c) != nullptr;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsPrintable(unsigned char b) {
    return b >= 0x20 && b < 0x7F;
}

// Hex texts we decode use upper-case digits only.
int UpperHexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

enum class ArgSize { kInt, kLong, kLongLong, kSize, kLongDouble };

// One parsed conversion: flags in the order met, width and precision (-1 when absent), modifier
// counts and the type character.
struct Conversion {
    char flags[8] = {};
    int flagCount = 0;
    bool leftAlign = false;
    int width = -1;
    int precision = -1;
    int shortCount = 0;
    int longCount = 0;
    bool upperL = false;
    bool quad = false;
    bool size = false;
    char type = 0;
};

void AddFlag(Conversion& conv, char flag) {
    // '-' is also recorded as leftAlign because AppendPadded pads strings and characters itself.
    if (flag == '-')
        conv.leftAlign = true;
    // Each flag is kept once, in the order first seen; the six possible flag characters fit the
    // eight slots.
    if (!memchr(conv.flags, flag, static_cast<size_t>(conv.flagCount)))
        conv.flags[conv.flagCount++] = flag;
}

int ReadDigits(const char*& p) {
    int value = 0;
    // Digits past the cap are consumed but no longer added, so the value cannot overflow: "99999"
    // stops at 9999 and returns 4096.
    for (; IsDigit(*p); ++p)
        if (value <= kMaxFieldWidth)
            value = value * 10 + (*p - '0');
    return std::min(value, kMaxFieldWidth);
}

void ReadWidth(const char*& p, va_list& args, Conversion& conv) {
    if (*p != '*') {
        if (IsDigit(*p))
            conv.width = ReadDigits(p);
        return;
    }
    ++p;
    // A '*' width comes from the arguments; read into 64 bits so negating INT_MIN stays defined,
    // and a negative width means left alignment, as in printf.
    int64_t width = va_arg(args, int);
    if (width < 0) {
        AddFlag(conv, '-');
        width = -width;
    }
    conv.width = static_cast<int>(std::min<int64_t>(width, kMaxFieldWidth));
}

void ReadPrecision(const char*& p, va_list& args, Conversion& conv) {
    if (*p != '.')
        return;
    ++p;
    if (*p == '*') {
        ++p;
        int precision = va_arg(args, int);
        // A negative '*' precision counts as none given.
        conv.precision = precision < 0 ? -1 : std::min(precision, kMaxFieldWidth);
    } else {
        conv.precision = ReadDigits(p);
    }
}

void ReadModifiers(const char*& p, Conversion& conv) {
    // Modifiers are only counted here; IntegerSize and IntegerModifier decide later what a
    // combination means.
    for (;; ++p) {
        switch (*p) {
        case 'h':
            ++conv.shortCount;
            break;
        case 'l':
            ++conv.longCount;
            break;
        case 'L':
            conv.upperL = true;
            break;
        case 'q':
            conv.quad = true;
            break;
        case 'Z':
        case 'z':
            conv.size = true;
            break;
        default:
            return;
        }
    }
}

// p points behind the '%'; returns the position of the conversion character (the terminator
// when fmt ends inside the conversion).
const char* ParseConversion(const char* p, va_list& args, Conversion& conv) {
    // A format that ends right after '%' leaves p at the terminator, which each reader below takes
    // as no value.
    while (*p && strchr(" #'+0-", *p))
        AddFlag(conv, *p++);
    ReadWidth(p, args, conv);
    ReadPrecision(p, args, conv);
    ReadModifiers(p, conv);
    conv.type = *p;
    return p;
}

ArgSize IntegerSize(const Conversion& conv) {
    if (conv.size)
        return ArgSize::kSize;
    // For integers 'L' and 'q' read a long long, as "ll" does; 'z' wins over every other modifier.
    if (conv.quad || conv.upperL || conv.longCount >= 2)
        return ArgSize::kLongLong;
    return conv.longCount == 1 ? ArgSize::kLong : ArgSize::kInt;
}

const char* IntegerModifier(const Conversion& conv) {
    switch (IntegerSize(conv)) {
    case ArgSize::kLong:
        return "l";
    case ArgSize::kLongLong:
        return "ll";
    case ArgSize::kSize:
        return "z";
    default:
        // Short modifiers change only the printed format; the argument is still read as an int,
        // since shorts are promoted when passed through '...'.
        return conv.shortCount >= 2 ? "hh" : conv.shortCount == 1 ? "h" : "";
    }
}

// The collected conversion as a format of our own, rebuilt from parsed values so that it always
// fits the private buffer and never contains '*' or '%n'.
void BuildPrivateFormat(const Conversion& conv, const char* modifier,
                        char (&out)[kPrivateFormatSize]) {
    // Example: flags "-0", width 8, precision 3 and modifier "ll" with type 'd' give "%-08.3lld".
    char width[16] = "";
    char precision[16] = "";
    if (conv.width >= 0)
        snprintf(width, sizeof width, "%d", conv.width);
    if (conv.precision >= 0)
        snprintf(precision, sizeof precision, ".%d", conv.precision);
    snprintf(out, sizeof out, "%%%.*s%s%s%s%c", conv.flagCount, conv.flags, width, precision,
             modifier, conv.type);
}

// Formats one value with the C library; the temporary buffer covers nearly every case and a
// longer result is written straight into out.
void AppendPrintf(ryString& out, const char* format, ...) {
    char buffer[kTempSize];
    va_list args;
    va_start(args, format);
    // A second copy of the arguments, because the first vsnprintf uses up args and a long result
    // is formatted again.
    va_list retry;
    va_copy(retry, args);
    int n = vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // vsnprintf returns the full length it wanted; below 256 the stack copy is complete, otherwise
    // the string grows by n and the second pass writes there. A negative result appends nothing.
    if (n >= 0 && n < kTempSize) {
        out.Append(buffer, n);
    } else if (n > 0) {
        int32_t length = out.GetLength();
        // GetBuffer gets the new total length; the n + 1 below leaves room for the terminator
        // vsnprintf writes.
        char* target = out.GetBuffer(FitLength(static_cast<int64_t>(length) + n));
        vsnprintf(target + length, static_cast<size_t>(n) + 1, format, retry);
        out.SetLengthAt(length + n);
    }
    va_end(retry);
}

template <class Signed, class Unsigned>
void AppendInteger(ryString& out, const char* format, bool isSigned, va_list& args) {
    // The va_arg type has to match what the caller passed, so the signedness chosen by the type
    // character picks one of the two types.
    if (isSigned)
        AppendPrintf(out, format, va_arg(args, Signed));
    else
        AppendPrintf(out, format, va_arg(args, Unsigned));
}

// The format is rebuilt with the modifier that matches the type read by va_arg, so the C library
// and the argument agree.
void AppendIntegerArg(ryString& out, const Conversion& conv, va_list& args) {
    char format[kPrivateFormatSize];
    BuildPrivateFormat(conv, IntegerModifier(conv), format);
    bool isSigned = conv.type == 'd' || conv.type == 'i';
    switch (IntegerSize(conv)) {
    case ArgSize::kLong:
        AppendInteger<long, unsigned long>(out, format, isSigned, args);
        break;
    case ArgSize::kLongLong:
        AppendInteger<long long, unsigned long long>(out, format, isSigned, args);
        break;
    case ArgSize::kSize:
        // size_t and its signed counterpart for 'z', so %zd and %zu read the width size_t has.
        AppendInteger<std::make_signed_t<size_t>, size_t>(out, format, isSigned, args);
        break;
    default:
        AppendInteger<int, unsigned>(out, format, isSigned, args);
        break;
    }
}

void AppendFloatArg(ryString& out, const Conversion& conv, va_list& args) {
    char format[kPrivateFormatSize];
    // 'L' or 'q' read a long double, anything else a double, which float arguments are promoted
    // to.
    bool isLong = conv.upperL || conv.quad;
    BuildPrivateFormat(conv, isLong ? "L" : "", format);
    if (isLong)
        AppendPrintf(out, format, va_arg(args, long double));
    else
        AppendPrintf(out, format, va_arg(args, double));
}

void AppendPadded(ryString& out, const char* text, int32_t n, const Conversion& conv) {
    // Padding is always spaces, on the left unless '-' was given; a text longer than the width is
    // not cut.
    int32_t padding = conv.width > n ? conv.width - n : 0;
    if (!conv.leftAlign)
        out.Fill(padding, ' ', true);
    out.Append(text, n);
    if (conv.leftAlign)
        out.Fill(padding, ' ', true);
}

void AppendTextArg(ryString& out, const Conversion& conv, va_list& args) {
    const char* text = va_arg(args, const char*);
    if (!text)
        text = "(null)";
    // %S inserts the text XML-escaped, ignoring width and precision.
    if (conv.type == 'S') {
        out.AppendXmlEscaped(text);
        return;
    }
    // A precision bounds the read, so the text need not be terminated within it.
    size_t n =
        conv.precision >= 0 ? strnlen(text, static_cast<size_t>(conv.precision)) : strlen(text);
    AppendPadded(out, text, FitLength(static_cast<int64_t>(n)), conv);
}

void StoreLength(const Conversion& conv, int32_t length, va_list& args) {
    // The length is stored through the pointer type the modifiers name, 'hh' included as short; a
    // null pointer is skipped.
    if (conv.shortCount > 0) {
        if (short* target = va_arg(args, short*))
            *target = static_cast<short>(length);
    } else if (conv.longCount >= 2 || conv.quad) {
        if (long long* target = va_arg(args, long long*))
            *target = length;
    } else if (conv.longCount == 1) {
        if (long* target = va_arg(args, long*))
            *target = length;
    } else if (int* target = va_arg(args, int*)) {
        *target = length;
    }
}

// Appends one conversion; false for a conversion character the engine does not know.
bool AppendConversion(ryString& out, const Conversion& conv, va_list& args) {
    switch (conv.type) {
    case 'd':
    case 'i':
    case 'o':
    case 'u':
    case 'x':
    case 'X':
        AppendIntegerArg(out, conv, args);
        return true;
    case 'e':
    case 'E':
    case 'f':
    case 'g':
    case 'G':
        AppendFloatArg(out, conv, args);
        return true;
    case 'p': {
        char format[kPrivateFormatSize];
        BuildPrivateFormat(conv, "", format);
        AppendPrintf(out, format, va_arg(args, void*));
        return true;
    }
    case 'c': {
        char c = static_cast<char>(va_arg(args, int));
        // A 0 character appends nothing but still gets its padding.
        AppendPadded(out, &c, c ? 1 : 0, conv);
        return true;
    }
    case 's':
    case 'S':
        AppendTextArg(out, conv, args);
        return true;
    case 'n':
        // %n stores the length of the whole string so far, including text that was there before an
        // AppendFormat.
        StoreLength(conv, out.GetLength(), args);
        return true;
    case '%':
        // %% accepts flags and width but ignores them.
        out.AppendChar('%');
        return true;
    default:
        // The caller then copies the unknown conversion into the output unchanged.
        return false;
    }
}

int GetNibble(const unsigned char* block, int index) {
    unsigned char b = block[index / 2];
    // Nibble index 2k is the high half of byte k, 2k + 1 its low half.
    return index % 2 == 0 ? b >> 4 : b & 0x0F;
}

void SetNibble(unsigned char* block, int index, int value) {
    unsigned char& b = block[index / 2];
    b = index % 2 == 0 ? static_cast<unsigned char>((b & 0x0F) | (value << 4))
                       : static_cast<unsigned char>((b & 0xF0) | value);
}

void ScrambleBlock(unsigned char* block) {
    unsigned char moved[kBlockBytes] = {};
    // Step one moves nibble i of the block to position kScramblePermutation[i] of a cleared copy.
    for (int i = 0; i < kBlockChars; ++i)
        SetNibble(moved, kScramblePermutation[i], GetNibble(block, i));
    for (int i = 0; i < kBlockBytes; ++i) {
        unsigned char previous = moved[(i + kBlockBytes - 1) % kBlockBytes];
        // Step two rotates the whole 160-bit block right by three bits, each byte taking the top
        // five bits of its own byte and the low three of the one before (the last byte for byte
        // 0), then XORs the key byte.
        block[i] = static_cast<unsigned char>((moved[i] >> 3) | (previous << 5)) ^ kScrambleKey[i];
    }
}

void UnscrambleBlock(unsigned char* block) {
    unsigned char rotated[kBlockBytes];
    // The rotation is undone first: with the key removed, each byte takes its low five bits back
    // to the top and the top three bits of the next byte.
    for (int i = 0; i < kBlockBytes; ++i) {
        unsigned char current = block[i] ^ kScrambleKey[i];
        unsigned char next = block[(i + 1) % kBlockBytes] ^ kScrambleKey[(i + 1) % kBlockBytes];
        rotated[i] = static_cast<unsigned char>((current << 3) | (next >> 5));
    }
    // Then the nibble move backwards: position i reads the nibble that ScrambleBlock stored at
    // kScramblePermutation[i].
    for (int i = 0; i < kBlockChars; ++i)
        SetNibble(block, i, GetNibble(rotated, kScramblePermutation[i]));
}

int RandomRow() {
    // One generator per thread, seeded on first use from the time and its own address, so threads
    // need no lock; it only picks which of the 4 alphabet rows spells a nibble, and decoding
    // ignores the row.
    thread_local std::minstd_rand generator(static_cast<std::minstd_rand::result_type>(
        time(nullptr) ^ reinterpret_cast<uintptr_t>(&generator)));
    return static_cast<int>((generator() >> 8) & 3);
}

// Both alphabets share all positions but two, so looking a character up in either one maps the
// variant characters onto each other. A character outside both decodes as nibble 0: such a
// text was not written by Scramble, and the result only needs to stay within the block.
int CharNibble(char c) {
    // The position modulo 16 is the nibble, whichever row RandomRow chose.
    for (const char* alphabet : {kPinAlphabet, kChecksumAlphabet})
        if (const void* found = memchr(alphabet, c, kAlphabetSize))
            return static_cast<int>(static_cast<const char*>(found) - alphabet) % 16;
    return 0;
}

// Returns 0 for pure ASCII, 1 for valid UTF-8 with at least one multi-byte sequence, 2 for
// anything broken. Lead bytes up to 0xFD pass, and only the lead and continuation bit patterns are
// checked.
int CheckUtf8Bytes(const unsigned char* p, int32_t n) {
    bool multiByte = false;
    for (int32_t i = 0; i < n;) {
        unsigned char b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        if (b < 0xC0 || b > 0xFD)
            return 2;
        int follow = b >= 0xFC ? 5 : b >= 0xF8 ? 4 : b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
        // The sequence needs follow + 1 bytes from i; e.g. a lead 0xE0 two bytes before the end
        // has only one of its two continuation bytes, so the text counts as broken.
        if (follow >= n - i)
            return 2;
        for (int k = 1; k <= follow; ++k)
            if ((p[i + k] & 0xC0) != 0x80)
                return 2;
        multiByte = true;
        i += follow + 1;
    }
    return multiByte ? 1 : 0;
}

int Utf8Bytes(uint32_t c) {
    if (c <= 0x7F)
        return 1;
    if (c <= 0x7FF)
        return 2;
    if (c <= 0xFFFF)
        return 3;
    if (c <= 0x1FFFFF)
        return 4;
    return c <= 0x3FFFFFF ? 5 : 6;
}

// Example: U+00E9 needs 2 bytes; the lead is 0xC0 (0xFF00 >> 2, low byte) | 0x03 = 0xC3, the next
// byte 0x80 | 0x29 = 0xA9.
char* WriteUtf8(char* out, uint32_t c) {
    int n = Utf8Bytes(c);
    if (n == 1) {
        *out++ = static_cast<char>(c);
        return out;
    }
    *out++ = static_cast<char>(((0xFF00 >> n) & 0xFF) | (c >> (6 * (n - 1))));
    for (int k = n - 2; k >= 0; --k)
        *out++ = static_cast<char>(0x80 | ((c >> (6 * k)) & 0x3F));
    return out;
}

// Both alphabets at once: "+" and "-" mean 62, "/" and "_" mean 63; -1 for anything else.
struct Base64Table {
    signed char value[256];
    // Built at compile time; every byte outside both alphabets, '=' included, maps to -1, which
    // ends decoding.
    constexpr Base64Table() : value() {
        for (int c = 0; c < 256; ++c)
            value[c] = -1;
        for (int i = 0; i < 26; ++i) {
            value['A' + i] = static_cast<signed char>(i);
            value['a' + i] = static_cast<signed char>(26 + i);
        }
        for (int i = 0; i < 10; ++i)
            value['0' + i] = static_cast<signed char>(52 + i);
        value[int('+')] = value[int('-')] = 62;
        value[int('/')] = value[int('_')] = 63;
    }
};
constexpr Base64Table kBase64Values;

int Base64Value(char c) {
    return kBase64Values.value[static_cast<unsigned char>(c)];
}

int64_t DecodedBase64Length(const char* text, int64_t length, bool urlSafe) {
    // urlSafe text carries no '=', so the count follows from the length: 22 characters round up to
    // 24, give 18 bytes, minus the 2 missing characters, 16. Standard text needs its padding and
    // at least one full group.
    if (urlSafe) {
        int64_t padded = (length + 3) / 4 * 4;
        return padded / 4 * 3 - (padded - length);
    }
    if (length < 4)
        return 0;
    // Example: "TWE=" has length 4; 3 bytes for the group minus one for the '=' give 2.
    int64_t decoded = 3 * length / 4;
    if (text[length - 2] == '=')
        return decoded - 2;
    return text[length - 1] == '=' ? decoded - 1 : decoded;
}

// Decodes "&amp;", "&#xHH;" or "&#DDD;" at p; returns the bytes used, 0 when p starts none.
int32_t DecodeXmlReference(const char* p, int32_t available, char& byte) {
    // Named entities are tried first, then "&#x" with exactly two hex digits, or "&#" with one to
    // three decimal digits, each closed by ';'.
    for (const XmlEntity& entity : kXmlEntities) {
        if (available >= entity.length && memcmp(p, entity.text, entity.length) == 0) {
            byte = entity.byte;
            return entity.length;
        }
    }
    if (available < 4 || p[1] != '#')
        return 0;
    if (p[2] == 'x') {
        if (available < 6 || HexValue(p[3]) < 0 || HexValue(p[4]) < 0 || p[5] != ';')
            return 0;
        byte = static_cast<char>(HexValue(p[3]) * 16 + HexValue(p[4]));
        return 6;
    }
    int value = 0;
    int32_t digits = 0;
    // Example: "&#65;" reads two digits, value 65, finds ';' at p[4] and returns 5 bytes used for
    // the byte 'A'.
    while (digits < 3 && 2 + digits < available && IsDigit(p[2 + digits]))
        value = value * 10 + (p[2 + digits++] - '0');
    // Values above 255 name no byte; such a reference stays as text.
    if (digits == 0 || 2 + digits >= available || p[2 + digits] != ';' || value > 255)
        return 0;
    byte = static_cast<char>(value);
    return 3 + digits;
}

bool EndsEnvName(char c) {
    // The terminator counts as an end too.
    return c == 0 || strchr(" /:;\\$%", c) != nullptr;
}

unsigned char SearchKeyByte(unsigned char b) {
    static constexpr char kFold[] = "AAAAAAACEEEEIIIISNOOOOOXOUUUUYSS";
    // Upper-cases ASCII letters and 0xE0 to 0xFE except 0xF7 by subtracting 0x20, turns control
    // bytes, space and 0x7F to 0xBF into a space, and replaces 0xC0 to 0xDF through kFold.
    if ((b >= 'a' && b <= 'z') || (b >= 0xE0 && b <= 0xFE && b != 0xF7))
        b = static_cast<unsigned char>(b - 0x20);
    if (b < '!' || (b >= 0x7F && b <= 0xBF))
        b = ' ';
    if (b >= 0xC0 && b <= 0xDF)
        b = static_cast<unsigned char>(kFold[b - 0xC0]);
    // Last, some letters are merged into one: C to K, J to I, P to B, T to D, V to F; 0xF7 becomes
    // '/' and 0xFF 'Y'.
    switch (b) {
    case 'C':
        return 'K';
    case 'J':
        return 'I';
    case 'P':
        return 'B';
    case 'T':
        return 'D';
    case 'V':
        return 'F';
    case 0xF7:
        return '/';
    case 0xFF:
        return 'Y';
    default:
        return b;
    }
}

// Bytes 0xC4, 0xD6, 0xDC, 0xDF, 0xE4, 0xF6 and 0xFC become the two-letter text returned; any other
// byte gives null and is copied unchanged.
const char* UmlautReplacement(unsigned char b) {
    switch (b) {
    case 0xC4:
        return "Ae";
    case 0xD6:
        return "Oe";
    case 0xDC:
        return "Ue";
    case 0xDF:
        return "ss";
    case 0xE4:
        return "ae";
    case 0xF6:
        return "oe";
    case 0xFC:
        return "ue";
    default:
        return nullptr;
    }
}

void AppendToken(ryStringList& list, const char* data, int32_t n, char stripQuote) {
    // Removes at most one quote at each end, even when only one end has it; a token that is only a
    // quote becomes empty.
    if (stripQuote && n > 0 && data[0] == stripQuote) {
        ++data;
        --n;
    }
    if (stripQuote && n > 0 && data[n - 1] == stripQuote)
        --n;
    list.Append(FromBytes(data, n));
}

} // namespace

// Reserves room only; the string starts empty.
ryString::ryString(int32_t size) {
    Reserve(size);
}

ryString::ryString(const char* text) {
    *this = text;
}

ryString::ryString(const ryString& other) {
    *this = other;
}

ryString::ryString(ryString&& other) noexcept {
    StealFrom(other);
}

ryString::ryString(const wchar_t* wide) {
    *this = wide;
}

// Only a malloc block is freed; the inline buffer belongs to the object.
ryString::~ryString() {
    if (OnHeap())
        free(mData);
}

ryString& ryString::operator=(const char* text) {
    // A null or empty text clears; assigning the string's own buffer (text == mData) keeps it as
    // it is.
    if (!text || !*text)
        Clear();
    else if (text != mData)
        Assign(text, FitLength(static_cast<int64_t>(strlen(text))));
    return *this;
}

ryString& ryString::operator=(const ryString& other) {
    if (this != &other)
        Assign(other.GetText(), other.mLength);
    return *this;
}

ryString& ryString::operator=(ryString&& other) noexcept {
    if (this == &other)
        return *this;
    // Inline bytes cannot change owner, so they are copied and other is cleared; only a heap block
    // is taken over.
    if (!other.OnHeap()) {
        Assign(other.GetText(), other.mLength);
        other.Clear();
        return *this;
    }
    if (OnHeap())
        free(mData);
    // Our old block is freed first because StealFrom overwrites mData without freeing it.
    mData = nullptr;
    mCapacity = 0;
    mLength = 0;
    StealFrom(other);
    return *this;
}

ryString& ryString::operator=(const wchar_t* wide) {
    Clear();
    if (!wide)
        return *this;
    // Two passes: the first sums the UTF-8 bytes of each wide character, masked to 31 bits, so the
    // buffer is sized once; the second writes them.
    int64_t count = 0;
    for (const wchar_t* p = wide; *p; ++p)
        count += Utf8Bytes(static_cast<uint32_t>(*p) & 0x7FFFFFFF);
    EnsureRoom(FitLength(count));
    char* out = mData;
    for (const wchar_t* p = wide; *p; ++p)
        out = WriteUtf8(out, static_cast<uint32_t>(*p) & 0x7FFFFFFF);
    SetLengthAt(static_cast<int32_t>(count));
    return *this;
}

// Takes over other's heap block, or copies its inline bytes; this holds no block yet.
void ryString::StealFrom(ryString& other) noexcept {
    if (other.OnHeap()) {
        mData = other.mData;
        mCapacity = other.mCapacity;
        mLength = other.mLength;
        other.mData = nullptr;
        other.mCapacity = 0;
        other.mLength = 0;
        other.mInline[0] = 0;
    } else if (other.mData) {
        // The whole inline array is copied, terminator included, and mData points at our own
        // array, never at other's.
        memcpy(mInline, other.mInline, kInlineSize);
        mData = mInline;
        mCapacity = kInlineSize;
        mLength = other.mLength;
        other.Clear();
    }
}

void ryString::Assign(const void* data, int32_t n) {
    if (!data || n <= 0) {
        Clear();
        return;
    }
    const char* source = static_cast<const char*>(data);
    // Own bytes, as in s.Assign(s.GetText() + 2, 3), may overlap the target, hence memmove there.
    if (PointsInto(*this, source)) {
        // Our own bytes: they sit before the end of the buffer, so no growth is needed.
        memmove(mData, source, static_cast<size_t>(n));
    } else {
        EnsureRoom(n);
        memcpy(mData, source, static_cast<size_t>(n));
    }
    mData[n] = 0;
    mLength = n;
}

bool ryString::AssignN(const char* text, int32_t n) {
    if (!text || n <= 0) {
        Clear();
        // Returns true when text held more than was kept: n <= 0 with a non-empty text, or n bytes
        // without a 0 among them and more following; AssignN("abcdef", 3) keeps "abc" and returns
        // true.
        return text && *text;
    }
    size_t length = strnlen(text, static_cast<size_t>(n));
    Assign(text, static_cast<int32_t>(length));
    return length == static_cast<size_t>(n) && text[n] != 0;
}

void ryString::Reserve(int32_t n) {
    // Capacity counts the terminator, so a capacity above n already holds n characters; growth is
    // rounded to the inline size.
    if (mCapacity > n)
        return;
    SetCapacity(RoundedSize(n, kInlineSize));
}

void ryString::SetCapacity(int32_t size) {
    // Never below mLength + 1, so a new capacity cannot cut off text.
    int32_t target = mLength < size ? size : mLength + 1;
    if (target == mCapacity)
        return;
    // A string with no block or on its inline buffer stays inline while target fits, else moves to
    // a malloc block that starts with the inline bytes; a heap string is only realloc'ed and never
    // goes back inline.
    if (!mData || mData == mInline) {
        if (target <= kInlineSize) {
            if (!mData)
                mInline[0] = 0;
            mData = mInline;
            mCapacity = kInlineSize;
            return;
        }
        char* block = static_cast<char*>(malloc(static_cast<size_t>(target)));
        if (!block)
            OutOfMemory();
        if (mData)
            memcpy(block, mInline, kInlineSize);
        else
            block[0] = 0;
        mData = block;
    } else {
        char* block = static_cast<char*>(realloc(mData, static_cast<size_t>(target)));
        if (!block)
            OutOfMemory();
        mData = block;
        // realloc leaves the new bytes undefined, so the last byte is set to 0 to keep a
        // terminator inside the block.
        mData[target - 1] = 0;
    }
    mCapacity = target;
}

char ryString::CharAt(int32_t pos) const {
    // pos == mLength is allowed and gives the terminator; any other position outside the text
    // gives 0.
    if (!mData || pos < 0 || pos > mLength)
        return 0;
    return mData[pos];
}

char* ryString::GetBuffer(int32_t n) {
    if (n < 0)
        n = 0;
    // The buffer is sized for a length of n; callers that write into it then set mLength with
    // SetLengthAt or UpdateLength.
    EnsureRoom(n);
    return mData;
}

void ryString::UpdateLength() {
    // The length runs to the first 0 byte, searched no further than capacity - 1.
    if (mData)
        SetLengthAt(static_cast<int32_t>(strnlen(mData, static_cast<size_t>(mCapacity - 1))));
}

void ryString::SetLengthAt(int32_t pos) {
    if (!mData)
        return;
    // Kept inside the buffer so that a wrong position cannot write past it.
    pos = std::max(0, std::min(pos, mCapacity - 1));
    mData[pos] = 0;
    mLength = pos;
}

void ryString::Clear() {
    if (mData)
        mData[0] = 0;
    mInline[0] = 0;
    mLength = 0;
}

void ryString::Truncate(int32_t n) {
    // Only shortens: n outside 0 to length - 1 leaves the text unchanged.
    if (n >= 0 && n < mLength) {
        mData[n] = 0;
        mLength = n;
    }
}

void ryString::RemoveLeft(int32_t n) {
    if (n < 1)
        return;
    if (n >= mLength) {
        Clear();
        return;
    }
    // The + 1 moves the terminator along.
    memmove(mData, mData + n, static_cast<size_t>(mLength - n) + 1);
    mLength -= n;
}

void ryString::Append(const char* text) {
    if (text && *text)
        Append(text, FitLength(static_cast<int64_t>(strlen(text))));
}

void ryString::Append(const ryString& text) {
    Append(text.GetText(), text.mLength);
}

void ryString::Append(const void* data, int32_t n) {
    if (!data || n <= 0)
        return;
    const char* source = static_cast<const char*>(data);
    // The new length is checked before growing, so an overflow aborts before anything is written.
    int32_t newLength = FitLength(static_cast<int64_t>(mLength) + n);
    if (PointsInto(*this, source)) {
        // Growing may move our own bytes; find them again afterwards.
        std::ptrdiff_t offset = source - mData;
        EnsureRoom(newLength);
        source = mData + offset;
    } else {
        EnsureRoom(newLength);
    }
    // memmove, because the source may be this string's own bytes.
    memmove(mData + mLength, source, static_cast<size_t>(n));
    mData[newLength] = 0;
    mLength = newLength;
}

void ryString::AppendN(const char* text, int32_t n) {
    if (text && n > 0)
        Append(text, static_cast<int32_t>(strnlen(text, static_cast<size_t>(n))));
}

void ryString::AppendChar(char c) {
    // A 0 char is dropped, which keeps mLength equal to the text's strlen.
    if (c)
        Append(&c, 1);
}

void ryString::AppendInt(int value) {
    ryString number;
    number.SetInt(value);
    Append(number);
}

void ryString::AppendLong(long value) {
    ryString number;
    number.SetLong(value);
    Append(number);
}

int32_t ryString::Format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int32_t length = FormatV(fmt, args, false);
    va_end(args);
    return length;
}

int32_t ryString::AppendFormat(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int32_t length = FormatV(fmt, args, true);
    va_end(args);
    return length;
}

int32_t ryString::FormatV(const char* fmt, va_list args, bool append) {
    if (!append)
        Clear();
    if (!fmt)
        return mLength;
    // Four output bytes per format byte reserve room once for most formats; a larger guess is
    // skipped and the string grows as it goes.
    int64_t wanted = mLength + 4 * static_cast<int64_t>(strlen(fmt));
    if (wanted <= kMaxLength)
        EnsureRoom(static_cast<int32_t>(wanted));
    va_list ap;
    // Works on a copy so the caller's va_list is left as it was.
    va_copy(ap, args);
    for (const char* p = fmt; *p;) {
        if (*p != '%') {
            const char* run = p;
            while (*p && *p != '%')
                ++p;
            Append(run, static_cast<int32_t>(p - run));
            continue;
        }
        // Example: "%y", and "%5" at the end of fmt, are copied as they stand; for "%5" typePos is
        // the terminator, so no byte after it is counted.
        Conversion conv;
        const char* typePos = ParseConversion(p + 1, ap, conv);
        // An unknown or unfinished conversion is kept as text.
        if (!*typePos || !AppendConversion(*this, conv, ap))
            Append(p, static_cast<int32_t>(typePos - p) + (*typePos ? 1 : 0));
        // After an unfinished conversion p stays at the terminator and the loop ends.
        p = *typePos ? typePos + 1 : typePos;
    }
    va_end(ap);
    return mLength;
}

bool ryString::operator==(const char* text) const {
    // A null text and the empty string count as equal; an empty ryString equals either.
    bool otherEmpty = !text || !*text;
    if (IsEmpty() || otherEmpty)
        return IsEmpty() && otherEmpty;
    return strcmp(mData, text) == 0;
}

bool ryString::operator<(const char* text) const {
    bool otherEmpty = !text || !*text;
    // Empty sorts before any non-empty text, and null counts as empty.
    if (IsEmpty())
        return !otherEmpty;
    return !otherEmpty && strcmp(mData, text) < 0;
}

bool ryString::operator<=(const char* text) const {
    // An empty string is <= anything, null included; a non-empty one is never <= a null or empty
    // text.
    if (IsEmpty())
        return true;
    return text && *text && strcmp(mData, text) <= 0;
}

bool ryString::EqualsNoCase(const char* text) const {
    bool otherEmpty = !text || !*text;
    if (IsEmpty() || otherEmpty)
        return IsEmpty() && otherEmpty;
    return CompareNoCase(text) == 0;
}

int ryString::CompareN(const char* text, int32_t n) const {
    const char* other = text ? text : "";
    // An empty string gives minus the other's length: negative, or 0 when both are empty.
    if (IsEmpty())
        return -static_cast<int>(strlen(other));
    return n <= 0 ? 0 : strncmp(mData, other, static_cast<size_t>(n));
}

int ryString::CompareNoCase(const char* text, int32_t n) const {
    const char* other = text ? text : "";
    if (IsEmpty())
        return -static_cast<int>(strlen(other));
    // n <= 0 compares to the end; the loop stops at the first difference or at our terminator, and
    // other's earlier end shows up as a difference.
    for (int32_t i = 0; n <= 0 || i < n; ++i) {
        int difference = Upper(mData[i]) - Upper(other[i]);
        if (difference != 0 || !mData[i])
            return difference;
    }
    return 0;
}

int32_t ryString::Find(const char* text, int32_t start, bool caseSensitive) const {
    // start must lie inside the text; a pattern longer than the text returns -1 at once.
    if (IsEmpty() || start < 0 || start >= mLength || !text || !*text)
        return -1;
    size_t textLength = strlen(text);
    if (textLength > static_cast<size_t>(mLength))
        return -1;
    int32_t n = static_cast<int32_t>(textLength);
    for (int32_t pos = start; pos <= mLength - n; ++pos)
        if (BytesMatch(mData + pos, text, n, caseSensitive))
            return pos;
    return -1;
}

int32_t ryString::FindChar(char c, int32_t start) const {
    // A start outside the text searches the whole string from the end, giving the last occurrence
    // instead of the first.
    if (start < 0 || start >= mLength)
        return FindLastChar(c);
    const void* found = memchr(mData + start, c, static_cast<size_t>(mLength - start));
    return found ? static_cast<int32_t>(static_cast<const char*>(found) - mData) : -1;
}

int32_t ryString::FindLastChar(char c) const {
    for (int32_t pos = mLength - 1; pos >= 0; --pos)
        if (mData[pos] == c)
            return pos;
    return -1;
}

bool ryString::ContainsChar(char c) const {
    return mLength > 0 && memchr(mData, c, mLength);
}

bool ryString::ContainsAnyOf(const char* chars) const {
    for (int32_t i = 0; i < mLength; ++i)
        if (InSet(mData[i], chars))
            return true;
    return false;
}

bool ryString::ConsistsOf(const char* chars) const {
    // A null or empty set accepts every string; otherwise each byte must be in it, and an empty
    // string always passes.
    if (!chars || !*chars)
        return true;
    for (int32_t i = 0; i < mLength; ++i)
        if (!InSet(mData[i], chars))
            return false;
    return true;
}

ryString ryString::Mid(int32_t pos, int32_t count) const {
    if (pos < 0 || pos >= mLength)
        return ryString();
    int32_t available = mLength - pos;
    // A count below 1 takes the rest of the text as it is; a positive count also drops a UTF-8
    // sequence cut off at its end, so the result may be shorter than count.
    if (count < 1)
        return FromBytes(mData + pos, available);
    ryString result = FromBytes(mData + pos, std::min(count, available));
    result.DropIncompleteUtf8();
    return result;
}

ryString ryString::Before(const char* text, bool caseSensitive) const {
    // Text before the first match; no match gives empty.
    int32_t pos = Find(text, 0, caseSensitive);
    return pos < 0 ? ryString() : FromBytes(mData, pos);
}

ryString ryString::After(const char* text, bool caseSensitive) const {
    if (IsEmpty() || !text || !*text || strlen(text) > static_cast<size_t>(mLength))
        return ryString();
    int32_t n = static_cast<int32_t>(strlen(text));
    // Searches backwards, so the text after the last match is returned.
    for (int32_t pos = mLength - n; pos >= 0; --pos)
        if (BytesMatch(mData + pos, text, n, caseSensitive))
            return FromBytes(mData + pos + n, mLength - pos - n);
    return ryString();
}

void ryString::TruncateUtf8(int32_t characters) {
    if (characters < 0)
        return;
    int32_t seen = 0;
    // Each byte that is not a continuation byte starts a character, and the cut falls before
    // character characters + 1; 2 on "aé" + "b" keeps "aé" (3 bytes). A shorter text stays as it
    // is.
    for (int32_t i = 0; i < mLength; ++i) {
        if ((static_cast<unsigned char>(mData[i]) & 0xC0) == 0x80)
            continue;
        if (seen++ == characters) {
            Truncate(i);
            return;
        }
    }
}

int32_t ryString::Replace(const char* from, const char* to) {
    const char* replacement = to ? to : "";
    // Equal from and to, an empty from or an empty string change nothing and count 0.
    if (IsEmpty() || !from || !*from || strcmp(from, replacement) == 0)
        return 0;
    int32_t fromLength = FitLength(static_cast<int64_t>(strlen(from)));
    ryString result;
    int32_t count = 0;
    int32_t start = 0;
    // Matches are found left to right without overlap: "aaa" with "aa" replaced by "b" gives "ba"
    // and count 1.
    for (int32_t pos; (pos = Find(from, start)) >= 0; start = pos + fromLength) {
        result.Append(mData + start, pos - start);
        result.Append(replacement);
        ++count;
    }
    // The string is replaced only when something matched.
    if (count > 0) {
        result.Append(mData + start, mLength - start);
        *this = std::move(result);
    }
    return count;
}

int32_t ryString::ReplaceChar(char from, char to) {
    if (from == to)
        return 0;
    int32_t count = 0;
    for (int32_t i = 0; i < mLength; ++i) {
        if (mData[i] == from) {
            mData[i] = to;
            ++count;
        }
    }
    return count;
}

void ryString::TrimLeft(const char* chars) {
    int32_t n = 0;
    // A null or empty set trims nothing, since InSet finds no byte in it.
    while (n < mLength && InSet(mData[n], chars))
        ++n;
    RemoveLeft(n);
}

void ryString::TrimRight(const char* chars) {
    int32_t end = mLength;
    while (end > 0 && InSet(mData[end - 1], chars))
        --end;
    Truncate(end);
}

void ryString::TrimRightChar(char c) {
    const char set[2] = {c, 0};
    TrimRight(set);
}

void ryString::PadTo(const char* fill, int32_t n) {
    // Repeats fill until the length reaches n, then cuts the last copy: "ab" padded with "xy" to 5
    // gives "abxyx".
    if (!fill || !*fill || mLength >= n)
        return;
    ryString pattern(fill);
    while (mLength < n)
        Append(pattern);
    Truncate(n);
}

void ryString::Fill(int32_t n, char c, bool append) {
    if (n < 1 || !c)
        return;
    int32_t newLength = FitLength(static_cast<int64_t>(mLength) + n);
    EnsureRoom(newLength);
    // Prepending moves the old text up by n, then writes the fill at the front; the buffer was
    // grown first.
    if (append) {
        memset(mData + mLength, c, static_cast<size_t>(n));
    } else {
        memmove(mData + n, mData, static_cast<size_t>(mLength));
        memset(mData, c, static_cast<size_t>(n));
    }
    mData[newLength] = 0;
    mLength = newLength;
}

void ryString::ToUpper() {
    for (int32_t i = 0; i < mLength; ++i)
        mData[i] = static_cast<char>(Upper(mData[i]));
}

void ryString::SetInt(int value) {
    // Reserve sizes the buffer for the number before Format writes it.
    Reserve(16);
    Format("%d", value);
}

void ryString::SetLong(long value) {
    Reserve(16);
    Format("%ld", value);
}

void ryString::SetDouble(double value) {
    Reserve(16);
    Format("%lf", value);
}

void ryString::SetLongLong(long long value) {
    Reserve(30);
    Format("%lld", value);
}

// strtol and friends give the atoi results without atoi's undefined behaviour on overflow.
short ryString::ToShort() const {
    return static_cast<short>(ToInt());
}

int ryString::ToInt() const {
    return static_cast<int>(strtol(GetText(), nullptr, 10));
}

long ryString::ToLong() const {
    return strtol(GetText(), nullptr, 10);
}

long long ryString::ToLongLong() const {
    return strtoll(GetText(), nullptr, 10);
}

double ryString::ToDouble() const {
    return strtod(GetText(), nullptr);
}

bool ryString::IsInteger() const {
    if (IsEmpty())
        return false;
    // True only when printing the value back gives the same bytes, so "007", "+5", " 5" and values
    // outside the range of long are rejected.
    ryString rendered;
    rendered.SetLong(ToLong());
    return rendered.mLength == mLength && memcmp(rendered.mData, mData, mLength) == 0;
}

bool ryString::IsNumber(char decimalSeparator) const {
    // Accepts leading blanks, one sign, digits and at most one separator after at least one digit;
    // with '.' as separator "-12" and "3." pass, ".5" and "1 2" do not.
    int32_t i = 0;
    while (i < mLength && (mData[i] == ' ' || mData[i] == '\t'))
        ++i;
    if (i < mLength && (mData[i] == '+' || mData[i] == '-'))
        ++i;
    int32_t digits = 0;
    bool separatorSeen = false;
    for (; i < mLength; ++i) {
        if (IsDigit(mData[i]))
            ++digits;
        else if (mData[i] == decimalSeparator && decimalSeparator && !separatorSeen && digits > 0)
            separatorSeen = true;
        else
            return false;
    }
    return digits > 0;
}

int32_t ryString::EncodeBase64(const void* data, int32_t n, bool urlSafe) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    ryString result;
    if (bytes && n > 0) {
        // Room for every group of up to three bytes as four characters.
        char* out = result.GetBuffer(FitLength((static_cast<int64_t>(n) + 2) / 3 * 4));
        int32_t written = 0, i = 0;
        for (; i + 3 <= n; i += 3) {
            uint32_t bits = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
            out[written++] = kBase64Alphabet[bits >> 18];
            out[written++] = kBase64Alphabet[(bits >> 12) & 0x3F];
            out[written++] = kBase64Alphabet[(bits >> 6) & 0x3F];
            out[written++] = kBase64Alphabet[bits & 0x3F];
        }
        // One or two bytes left: two or three characters, then '=' to a full group unless urlSafe;
        // "Ma" gives "TWE=", or "TWE" with urlSafe.
        if (i < n) {
            uint32_t bits = uint32_t(bytes[i]) << 16 | (i + 1 < n ? uint32_t(bytes[i + 1]) << 8 : 0);
            out[written++] = kBase64Alphabet[bits >> 18];
            out[written++] = kBase64Alphabet[(bits >> 12) & 0x3F];
            if (i + 1 < n)
                out[written++] = kBase64Alphabet[(bits >> 6) & 0x3F];
            for (int32_t k = n - i; k < 3 && !urlSafe; ++k)
                out[written++] = '=';
        }
        result.SetLengthAt(written);
    }
    // The urlSafe form is made from the standard one by swapping the two characters that differ.
    if (urlSafe) {
        result.ReplaceChar('/', '_');
        result.ReplaceChar('+', '-');
    }
    *this = std::move(result);
    return mLength;
}

int32_t ryString::DecodeBase64(const char* text, bool urlSafe) {
    int64_t length = text ? static_cast<int64_t>(strlen(text)) : 0;
    // The output size is computed before decoding, and decoding never writes past it.
    int32_t decodedLength = FitLength(DecodedBase64Length(text, length, urlSafe));
    ryString result;
    if (decodedLength > 0) {
        char* out = result.GetBuffer(decodedLength);
        int32_t written = 0;
        uint32_t bits = 0;
        int pending = 0;
        int64_t i = 0;
        // Whole groups of four characters while at least three bytes fit.
        for (; i + 4 <= length && written + 3 <= decodedLength; i += 4) {
            int a = Base64Value(text[i]), b = Base64Value(text[i + 1]);
            int c = Base64Value(text[i + 2]), d = Base64Value(text[i + 3]);
            // Any invalid character, '=' included, ends the fast path; the byte-wise loop below
            // then decodes up to it.
            if ((a | b | c | d) < 0)
                break;
            uint32_t group = uint32_t(a) << 18 | uint32_t(b) << 12 | uint32_t(c) << 6 | uint32_t(d);
            out[written++] = static_cast<char>(group >> 16);
            out[written++] = static_cast<char>(group >> 8);
            out[written++] = static_cast<char>(group);
        }
        // Collects six bits per character and emits a byte whenever eight are ready, until an
        // invalid character or the computed size. Example: "TWE=" skips the fast path because only
        // 2 bytes fit; T, W and E give the 2 bytes "Ma".
        for (; i < length && written < decodedLength; ++i) {
            int value = Base64Value(text[i]);
            if (value < 0)
                break;
            bits = ((bits << 6) | static_cast<uint32_t>(value)) & 0xFFFFFF;
            pending += 6;
            if (pending >= 8) {
                pending -= 8;
                out[written++] = static_cast<char>((bits >> pending) & 0xFF);
            }
        }
        result.SetLengthAt(written);
    }
    *this = std::move(result);
    return mLength;
}

int32_t ryString::EncodeHex(const void* data, int32_t n) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    ryString result;
    if (bytes && n > 0) {
        // Two upper-case hex digits per byte.
        char* out = result.GetBuffer(FitLength(2 * static_cast<int64_t>(n)));
        for (int32_t i = 0; i < n; ++i) {
            out[2 * i] = kHexDigits[bytes[i] >> 4];
            out[2 * i + 1] = kHexDigits[bytes[i] & 0x0F];
        }
        result.SetLengthAt(2 * n);
    }
    *this = std::move(result);
    return mLength;
}

// Only upper-case digits are valid; anything else counts as 0, and an odd last character is
// ignored.
int32_t ryString::DecodeHex(const char* text) {
    ryString result;
    // strlen / 2 drops an odd last character: "4A6" decodes to the single byte 0x4A.
    int32_t n = text ? FitLength(static_cast<int64_t>(strlen(text)) / 2) : 0;
    if (n > 0) {
        char* out = result.GetBuffer(n);
        for (int32_t i = 0; i < n; ++i) {
            int high = UpperHexValue(text[2 * i]);
            int low = UpperHexValue(text[2 * i + 1]);
            // An invalid digit counts as 0 through max(-1, 0).
            out[i] = static_cast<char>((std::max(high, 0) << 4) | std::max(low, 0));
        }
        result.SetLengthAt(n);
    }
    *this = std::move(result);
    return mLength;
}

namespace {

// The ";" that ends a hexadecimal character reference starting at p ("&#x", hex digits,
// ";"), or null.
const char* HexReferenceEnd(const char* p) {
    // Any number of hex digits, in either case, is accepted here, unlike the exactly two
    // DecodeXmlReference reads.
    if (p[0] != '&' || p[1] != '#' || p[2] != 'x')
        return nullptr;
    const char* q = p + 3;
    while (isxdigit(static_cast<unsigned char>(*q)))
        ++q;
    return q > p + 3 && *q == ';' ? q : nullptr;
}

} // namespace

void ryString::AppendXmlEscaped(const char* text) {
    if (!text || !*text)
        return;
    // A text inside our own buffer is copied first, since the Appends below may move the buffer.
    if (PointsInto(*this, text)) {
        ryString copy(text);
        AppendXmlEscaped(copy.GetText());
        return;
    }
    for (const char* p = text; *p;) {
        // Only a real hexadecimal character reference passes unchanged: anything else after
        // "&#x" (a "<", say) would smuggle markup into the document.
        const char* end = HexReferenceEnd(p);
        if (end) {
            Append(p, static_cast<int32_t>(end + 1 - p));
            p = end + 1;
            continue;
        }
        // Named and decimal references are escaped again: "&amp;" becomes "&amp;amp;".
        const XmlEntity* entity = nullptr;
        for (const XmlEntity& candidate : kXmlEntities)
            if (candidate.byte == *p)
                entity = &candidate;
        if (entity)
            Append(entity->text, entity->length);
        else
            AppendChar(*p);
        ++p;
    }
}

void ryString::UnescapeXml() {
    int32_t out = 0;
    for (int32_t in = 0; in < mLength;) {
        char byte = 0;
        // Decodes in place: each reference becomes one byte and never grows the text, so out stays
        // at or behind in.
        int32_t used = mData[in] == '&' ? DecodeXmlReference(mData + in, mLength - in, byte) : 0;
        if (used > 0) {
            mData[out++] = byte;
            in += used;
        } else {
            mData[out++] = mData[in++];
        }
    }
    if (mData)
        SetLengthAt(out);
}

void ryString::EscapeBinary(const void* data, int32_t n, bool escapeSemicolon) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    ryString result;
    for (int32_t i = 0; bytes && i < n; ++i) {
        char code = 0;
        for (const BinaryEscape& escape : kBinaryEscapes)
            if (escape.byte == bytes[i] && (escape.byte != ';' || escapeSemicolon))
                code = escape.code;
        if (code) {
            result.AppendChar(0x01);
            result.AppendChar(code);
        } else {
            result.AppendChar(static_cast<char>(bytes[i]));
        }
    }
    *this = std::move(result);
}

void ryString::UnescapeBinary(const char* text) {
    ryString result;
    for (const char* p = text; p && *p;) {
        if (*p != 0x01) {
            result.AppendChar(*p++);
            continue;
        }
        // A lone 0x01 at the end stops decoding.
        if (!p[1])
            break;
        // An unknown code drops both bytes; Append is used because AppendChar would discard a
        // decoded 0 byte.
        for (const BinaryEscape& escape : kBinaryEscapes)
            if (escape.code == p[1])
                result.Append(&escape.byte, 1);
        p += 2;
    }
    *this = std::move(result);
}

void ryString::Scramble(bool variant) {
    // Text that already looks scrambled is left alone, so a second call does nothing; the result
    // is '#' followed by 40 characters per block.
    if (IsScrambled())
        return;
    const char* alphabet = variant ? kPinAlphabet : kChecksumAlphabet;
    // Filler for the unused tail of each block, counted up from a value taken from the clock;
    // Unscramble discards it.
    unsigned char filler = static_cast<unsigned char>(time(nullptr) & 0x7F);
    ryString result("#");
    // 16 payload bytes per block: a 16-byte text makes one block ('#' plus 40 characters), 17
    // bytes make two.
    for (int32_t pos = 0; pos < mLength; pos += kPayloadBytes) {
        unsigned char block[kBlockBytes];
        int32_t n = std::min(kPayloadBytes, mLength - pos);
        memcpy(block, mData + pos, static_cast<size_t>(n));
        // The 0 after the payload marks where Unscramble stops; a full 16-byte payload still has
        // room for it at index 16.
        block[n] = 0;
        for (int32_t i = n + 1; i < kBlockBytes; ++i)
            block[i] = filler++;
        ScrambleBlock(block);
        for (unsigned char b : block) {
            // Each nibble is spelt with a character from a random one of the 4 rows of the chosen
            // alphabet, so equal texts seldom give equal characters.
            result.AppendChar(alphabet[RandomRow() * 16 + (b >> 4)]);
            result.AppendChar(alphabet[RandomRow() * 16 + (b & 0x0F)]);
        }
    }
    *this = std::move(result);
}

void ryString::Unscramble() {
    if (!IsScrambled())
        return;
    ryString result;
    // Walks the 40-character blocks after the '#'; IsScrambled has made sure the length is whole
    // blocks.
    for (int32_t pos = 1; pos < mLength; pos += kBlockChars) {
        unsigned char block[kBlockBytes];
        for (int i = 0; i < kBlockBytes; ++i)
            block[i] = static_cast<unsigned char>(CharNibble(mData[pos + 2 * i]) << 4 |
                                                  CharNibble(mData[pos + 2 * i + 1]));
        UnscrambleBlock(block);
        // The payload ends at its 0 byte; a block that has none was not made by Scramble
        // and gives at most the payload size.
        result.Append(block, static_cast<int32_t>(
                                 strnlen(reinterpret_cast<const char*>(block), kPayloadBytes)));
    }
    *this = std::move(result);
}

bool ryString::IsScrambled() const {
    // "#" alone passes, being what Scramble makes of an empty text.
    return mLength > 0 && mData[0] == '#' && (mLength - 1) % kBlockChars == 0;
}

void ryString::TransliterateUmlauts() {
    ryString result;
    // Builds a new string, since each replaced byte grows to two.
    for (int32_t i = 0; i < mLength; ++i) {
        const char* replacement = UmlautReplacement(static_cast<unsigned char>(mData[i]));
        if (replacement)
            result.Append(replacement);
        else
            result.Append(mData + i, 1);
    }
    *this = std::move(result);
}

void ryString::ToSearchKey() {
    // Three passes in place: each byte goes through SearchKeyByte, runs of equal bytes collapse to
    // one, and an 'E' after A, O or U is dropped. Example: "Goethe" maps to G O E D H E, and
    // dropping the E after O gives "GODHE".
    for (int32_t i = 0; i < mLength; ++i)
        mData[i] = static_cast<char>(SearchKeyByte(static_cast<unsigned char>(mData[i])));
    int32_t collapsed = 0;
    for (int32_t i = 0; i < mLength; ++i)
        if (collapsed == 0 || mData[i] != mData[collapsed - 1])
            mData[collapsed++] = mData[i];
    int32_t out = 0;
    for (int32_t i = 0; i < collapsed; ++i) {
        bool afterVowel = i > 0 && InSet(mData[i - 1], "AOU");
        if (mData[i] != 'E' || !afterVowel)
            mData[out++] = mData[i];
    }
    if (mData)
        SetLengthAt(out);
}

void ryString::FormatDuration(int seconds) {
    int minutes = seconds / 60 % 60;
    int hours = seconds / 3600 % 24;
    // Picks the largest unit the value reaches: 3725 gives "1h 2m 5s", 90061 gives "1d 1h 1m 1s".
    if (seconds > -60 && seconds < 60)
        Format("%ds", seconds);
    else if (seconds > -3600 && seconds < 3600)
        Format("%dm %ds", minutes, seconds % 60);
    else if (seconds > -86400 && seconds < 86400)
        Format("%dh %dm %ds", seconds / 3600, minutes, seconds % 60);
    else
        Format("%dd %dh %dm %ds", seconds / 86400, hours, minutes, seconds % 60);
}

void ryString::FormatDurationMs(int milliseconds) {
    FormatDuration(milliseconds / 1000);
    // Example: 61500 gives "1m 1s 500ms".
    AppendFormat(" %03dms", milliseconds % 1000);
}

void ryString::FormatTimeWith(time_t t, const ryString& format) {
    Clear();
    struct tm parts;
    // Times at or before the epoch and an empty format give an empty string.
    if (t <= 0 || format.IsEmpty() || !localtime_r(&t, &parts))
        return;
    // strftime gives 0 when the buffer is too small; retry with more room a few times.
    for (int32_t size = 32; size <= 32 * 1024; size *= 8) {
        // Tries 32, 256, 2048 and 16384 characters; the + 1 counts the terminator strftime writes.
        // A format whose output is empty also gives 0 and ends empty.
        char* buffer = GetBuffer(size);
        size_t n = strftime(buffer, static_cast<size_t>(size) + 1, format.GetText(), &parts);
        if (n > 0) {
            SetLengthAt(static_cast<int32_t>(n));
            return;
        }
    }
    Clear();
}

void ryString::FormatTime(time_t t) {
    FormatTimeWith(t, ryStringLocale::GetInstance()->GetTimeFormat());
}

void ryString::FormatDate(time_t t) {
    FormatTimeWith(t, ryStringLocale::GetInstance()->GetDateFormat());
}

void ryString::FormatDateTime(time_t t) {
    FormatTimeWith(t, ryStringLocale::GetInstance()->GetDateTimeFormat());
}

// Appends number with the locale's thousands separator between groups of three digits of its
// leading digit run; a sign and anything after the digits are copied as they are.
void ryString::AppendGrouped(const char* number) {
    // Example with ',' as separator: "-1234567.5" is appended as "-1,234,567.5".
    char separator = ryStringLocale::GetInstance()->GetThousandsSeparator();
    const char* p = number;
    if (*p == '-' || *p == '+')
        AppendChar(*p++);
    size_t digits = 0;
    while (IsDigit(p[digits]))
        ++digits;
    for (size_t i = 0; i < digits; ++i) {
        if (i > 0 && (digits - i) % 3 == 0)
            AppendChar(separator);
        AppendChar(p[i]);
    }
    Append(p + digits);
}

void ryString::FormatNumber(long long value) {
    char digits[32];
    snprintf(digits, sizeof digits, "%lld", value);
    Clear();
    AppendGrouped(digits);
}

void ryString::FormatDecimal(double value, int decimals) {
    ryString plain;
    plain.FormatDecimalPlain(value, decimals);
    Clear();
    AppendGrouped(plain.GetText());
}

void ryString::FormatDecimal(double value, int decimals, int width) {
    FormatDecimal(value, decimals);
    // Right-aligns in width by putting spaces in front.
    if (mLength < width)
        Fill(width - mLength, ' ', false);
}

void ryString::FormatDecimalPlain(double value, int decimals) {
    // decimals is held to 0 to 64, and the C library's '.' is replaced by the locale's separator.
    Format("%.*f", std::max(0, std::min(decimals, 64)), value);
    ReplaceChar('.', ryStringLocale::GetInstance()->GetDecimalSeparator());
}

void ryString::FormatSize(long long bytes) {
    const double kGiga = 1024.0 * 1024.0 * 1024.0;
    const double kMega = 1024.0 * 1024.0;
    double value = static_cast<double>(bytes);
    // Above 1000 bytes the value is already shown in kB, divided by 1024: 1500 gives 1.5 kB with
    // the locale's separator.
    if (value > kGiga) {
        FormatDecimal(value / kGiga, 1);
        Append(" GB");
    } else if (value > kMega) {
        FormatDecimal(value / kMega, 1);
        Append(" MB");
    } else if (value > 1000) {
        FormatDecimal(value / 1024.0, 1);
        Append(" kB");
    } else {
        FormatNumber(bytes);
        Append(" B");
    }
}

void ryString::ByteName(unsigned char b, bool named) {
    unsigned value = b;
    // Two lower-case hex digits, with the control name or the printable character after a dash
    // when named: 0x0A gives "0a-LF", 'A' gives "41-A".
    if (named && b < 32)
        Format("%2.2x-%s", value, kControlNames[b]);
    else if (named && IsPrintable(b))
        Format("%2.2x-%c", value, b);
    else
        Format("%2.2x", value);
}

void ryString::HexDump(const void* data, int32_t n, bool named) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    ryString result;
    ryString name;
    for (int32_t i = 0; bytes && i < n; ++i) {
        if (i > 0)
            result.AppendChar(' ');
        name.ByteName(bytes[i], named);
        result.Append(name);
    }
    *this = std::move(result);
}

void ryString::Dump(const void* data, int32_t n, bool named) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    ryString result;
    ryString name;
    for (int32_t i = 0; bytes && i < n;) {
        if (i > 0)
            result.AppendChar(' ');
        // Printable runs are quoted as one item, other bytes get ByteName, items are separated by
        // spaces: "Hi" and a line feed, named, give "\"Hi\" 0a-LF".
        if (!IsPrintable(bytes[i])) {
            name.ByteName(bytes[i++], named);
            result.Append(name);
            continue;
        }
        result.AppendChar('"');
        while (i < n && IsPrintable(bytes[i]))
            result.AppendChar(static_cast<char>(bytes[i++]));
        result.AppendChar('"');
    }
    *this = std::move(result);
}

bool ryString::GetEnv(const char* name) {
    // A null or empty name clears the string and returns false; a variable that is set but empty
    // returns true with an empty string.
    const char* value = name && *name ? getenv(name) : nullptr;
    *this = value;
    return value != nullptr;
}

// A value is expanded one level deeper than the text that names it, so a variable that refers
// to itself stops after a few levels instead of recursing without end.
void ryString::ExpandEnv(int depth) {
    if (depth > 15 || IsEmpty())
        return;
    ryString result;
    for (int32_t i = 0; i < mLength;) {
        if (mData[i] != '$' && mData[i] != '%') {
            result.Append(mData + i++, 1);
            continue;
        }
        // The name runs to the first ending character or the end of the text; a '$' or '%' with no
        // name after it is kept as text.
        int32_t end = i + 1;
        while (end < mLength && !EndsEnvName(mData[end]))
            ++end;
        ryString name = FromBytes(mData + i + 1, end - i - 1);
        const char* value = depth <= 15 && !name.IsEmpty() ? getenv(name.GetText()) : nullptr;
        if (value) {
            ryString expanded(value);
            // The value is expanded one level deeper, and each expansion also raises depth for the
            // rest of this text, so after enough of them further names are kept as written.
            expanded.ExpandEnv(depth + 1);
            result.Append(expanded);
            ++depth;
        } else {
            result.Append(mData + i, end - i);
        }
        // The character that ended the name is copied and skipped, so it never starts another
        // name: "$HOME/bin" gives the value, then "/", then "bin".
        if (end < mLength)
            result.Append(mData + end, 1);
        i = end + 1;
    }
    *this = std::move(result);
}

bool ryString::ReadFile(const char* path) {
    Clear();
    if (!path || !*path)
        return false;
    ryString fixedPath(path);
    // Backslashes become slashes before stat and open.
    fixedPath.ReplaceChar('\\', '/');
    struct stat info;
    // Directories and files too long for a ryString are refused before anything is read.
    if (stat(fixedPath.GetText(), &info) != 0 || S_ISDIR(info.st_mode) || info.st_size < 0 ||
        info.st_size > kMaxLength)
        return false;
    int fd = open(fixedPath.GetText(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Reads at most the size stat reported; a file that grew meanwhile is cut to that size.
    int32_t size = static_cast<int32_t>(info.st_size);
    char* buffer = GetBuffer(size);
    int32_t got = 0;
    bool failed = false;
    while (got < size) {
        ssize_t n = read(fd, buffer + got, static_cast<size_t>(size - got));
        if (n < 0 && errno == EINTR)
            continue;
        failed = n < 0;
        // 0: the file shrank since stat; what was read is its content.
        if (n <= 0)
            break;
        got += static_cast<int32_t>(n);
    }
    close(fd);
    // A read error leaves the string empty.
    SetLengthAt(failed ? 0 : got);
    return !failed;
}

int32_t ryString::Utf8Length() const {
    int32_t count = 0;
    // Counts the bytes that are not continuation bytes, so a broken sequence still counts each
    // lead byte once.
    for (int32_t i = 0; i < mLength; ++i)
        if ((static_cast<unsigned char>(mData[i]) & 0xC0) != 0x80)
            ++count;
    return count;
}

int ryString::CheckUtf8() const {
    return CheckUtf8Bytes(reinterpret_cast<const unsigned char*>(GetText()), mLength);
}

int32_t ryString::SplitIncompleteUtf8(ryString& rest) {
    rest.Clear();
    int32_t start = mLength;
    // Walks back over continuation bytes to the last lead byte; an ASCII byte stops the walk
    // without being taken.
    while (start > 0) {
        unsigned char b = static_cast<unsigned char>(mData[start - 1]);
        if (!(b & 0x80))
            break;
        --start;
        if ((b & 0xC0) == 0xC0)
            break;
    }
    int32_t count = mLength - start;
    // The tail is split off only when it is broken on its own: "abc" + 0xC3 moves the 0xC3 into
    // rest, while a complete 0xC3 0xA9 stays and gives 0.
    if (count == 0 ||
        CheckUtf8Bytes(reinterpret_cast<const unsigned char*>(mData + start), count) != 2)
        return 0;
    rest.Assign(mData + start, count);
    Truncate(start);
    return count;
}

int32_t ryString::DropIncompleteUtf8() {
    ryString rest;
    return SplitIncompleteUtf8(rest);
}

void ryString::Split(ryStringList& list, const char* separators, char quote, bool stripQuotes,
                     bool append) const {
    if (!append)
        list.Clear();
    bool quoted = false;
    int32_t start = 0;
    for (int32_t i = 0; i < mLength; ++i) {
        // A quote character toggles quoting and stays in the token; separators inside quotes do
        // not split.
        if (quote && mData[i] == quote)
            quoted = !quoted;
        else if (!quoted && InSet(mData[i], separators)) {
            AppendToken(list, mData + start, i - start, stripQuotes ? quote : 0);
            start = i + 1;
        }
    }
    // Each separator ends a token, so "a,,b" gives "a", "" and "b", and "a," gives "a" and ""; an
    // empty string gives no token.
    if (mLength > 0)
        AppendToken(list, mData + start, mLength - start, stripQuotes ? quote : 0);
}

void ryString::Split(ryStringList& list, char separator, char quote, bool stripQuotes,
                     bool append) const {
    const char separators[2] = {separator, 0};
    Split(list, separators, quote, stripQuotes, append);
}

void ryString::SplitByString(ryStringList& list, const char* separator, bool caseSensitive) const {
    list.Clear();
    // A null or empty separator leaves the whole text as one item.
    int32_t separatorLength = separator ? FitLength(static_cast<int64_t>(strlen(separator))) : 0;
    int32_t start = 0;
    if (separatorLength > 0) {
        for (int32_t pos; (pos = Find(separator, start, caseSensitive)) >= 0;
             start = pos + separatorLength)
            list.Append(FromBytes(mData + start, pos - start));
    }
    // A text ending in the separator gets no empty last item, while one starting with it gets an
    // empty first item: ",a," gives "" and "a".
    if (start < mLength)
        list.Append(FromBytes(mData + start, mLength - start));
}

ryLargeString::ryLargeString(const char* text) {
    *this = text;
}

ryLargeString::ryLargeString(const ryString& text) {
    *this = text;
}

// The block size is copied before the assignment so the copy grows in the same steps as other.
ryLargeString::ryLargeString(const ryLargeString& other)
    : ryString(), mBlockSize(other.mBlockSize) {
    *this = other;
}

ryLargeString::ryLargeString(int32_t initialSize, int32_t blockSize) {
    // The block size is set before Reserve so the first allocation already uses it.
    SetBlockSize(blockSize);
    Reserve(initialSize);
}

void ryLargeString::Reserve(int32_t n) {
    if (GetCapacity() > n)
        return;
    // Like ryString::Reserve but rounded to mBlockSize instead of the inline size, so a large text
    // grows in fewer, larger steps.
    SetCapacity(RoundedSize(n, mBlockSize));
}
