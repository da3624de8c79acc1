/*
 * Turns UTF-8 or wide text into a wide-character string that is stored first in the inline array,
 * then in one heap block. UTF-8 assignment runs DecodeUtf8Char over the input twice, once to count
 * the output characters and once to write them. Growth goes through Reserve, which rounds up to
 * multiples of kInlineSize, then SetCapacity, which picks inline or heap storage. Any length
 * beyond a signed 32-bit count aborts the process.
 */
#include "ryWString.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <functional>

namespace {

// Lengths are signed 32-bit; one character stays free for the terminator.
constexpr int64_t kMaxLength = INT32_MAX - 1;
// A broken byte is written as a backslash and three octal digits.
constexpr int32_t kEscapeLength = 4;
// The largest code point of each sequence length; a sequence must exceed its shorter form's.
constexpr uint32_t kShorterFormMax[7] = {0, 0, 0x7F, 0x7FF, 0xFFFF, 0x1FFFFF, 0x3FFFFFF};

[[noreturn]] void OutOfMemory() {
    fputs("Out of memory\n", stderr);
    abort();
}

// Negative lengths become 0, and anything above kMaxLength aborts, so the result plus a terminator
// always fits in int32_t.
int32_t FitLength(int64_t length) {
    if (length > kMaxLength)
        OutOfMemory();
    return static_cast<int32_t>(length < 0 ? 0 : length);
}

// In a UTF-8 lead byte the leading 1-bits give the sequence length: 0xE2 (11100010) gives 3, and
// 0xFF gives 8.
int LeadingOnes(unsigned char b) {
    int count = 0;
    while (count < 8 && (b & (0x80 >> count)))
        ++count;
    return count;
}

// Writes four characters and returns the position after them; 0xFF becomes \377, because 0xFF >> 6
// is 3 and both lower three-bit groups are 7.
wchar_t* WriteEscape(wchar_t* out, unsigned char b) {
    *out++ = L'\\';
    *out++ = static_cast<wchar_t>(L'0' + (b >> 6));
    *out++ = static_cast<wchar_t>(L'0' + ((b >> 3) & 7));
    *out++ = static_cast<wchar_t>(L'0' + (b & 7));
    return out;
}

} // namespace

int32_t ryWString::DecodeUtf8Char(const char* text, int32_t n, uint32_t& codePoint) {
    unsigned char lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    int length = LeadingOnes(lead);
    if (length < 2 || length > 6)
        return 0;
    // Keeps only the payload bits of the lead byte: for length 3, 0x7F >> 3 is 0x0F, so 0xE2
    // contributes 2.
    uint32_t value = lead & (0x7Fu >> length);
    for (int k = 1; k < length; ++k) {
        if (k >= n)
            return -1;
        unsigned char next = static_cast<unsigned char>(text[k]);
        if ((next & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (next & 0x3F);
    }
    // Rejects overlong forms: C0 80 decodes to 0, which is not above kShorterFormMax[2] = 0x7F, so
    // it is reported as broken.
    if (value <= kShorterFormMax[length])
        return 0;
    codePoint = value;
    return length;
}

ryWString::ryWString(int32_t size) {
    Reserve(size);
}

ryWString::ryWString(const char* utf8) {
    *this = utf8;
}

ryWString::ryWString(const wchar_t* text) {
    *this = text;
}

ryWString::ryWString(const ryWString& other) {
    *this = other;
}

ryWString::~ryWString() {
    if (OnHeap())
        free(mData);
}

ryWString& ryWString::operator=(const char* utf8) {
    Clear();
    if (!utf8 || !*utf8)
        return *this;
    int32_t n = FitLength(static_cast<int64_t>(strlen(utf8)));
    // Two passes over the same rules: count, then write into a buffer of exactly that size.
    int64_t count = 0;
    uint32_t codePoint = 0;
    // Both 0 and -1 count as one escaped byte and advance by one, so the next byte is tried again
    // as a start: "A" followed by byte C3 counts 1 + 4 = 5.
    for (int32_t i = 0; i < n;) {
        int32_t used = DecodeUtf8Char(utf8 + i, n - i, codePoint);
        count += used > 0 ? 1 : kEscapeLength;
        i += used > 0 ? used : 1;
    }
    // count is 64-bit because escapes quadruple the input; FitLength aborts past kMaxLength.
    wchar_t* out = GetBuffer(FitLength(count));
    for (int32_t i = 0; i < n;) {
        int32_t used = DecodeUtf8Char(utf8 + i, n - i, codePoint);
        if (used > 0) {
            *out++ = static_cast<wchar_t>(codePoint);
            i += used;
        } else {
            out = WriteEscape(out, static_cast<unsigned char>(utf8[i]));
            ++i;
        }
    }
    SetLengthAt(static_cast<int32_t>(count));
    return *this;
}

ryWString& ryWString::operator=(const wchar_t* text) {
    if (!text || !*text)
        Clear();
    else if (text != mData)
        Assign(text, FitLength(static_cast<int64_t>(wcslen(text))));
    return *this;
}

ryWString& ryWString::operator=(const ryWString& other) {
    if (this != &other)
        Assign(other.GetText(), other.mLength);
    return *this;
}

void ryWString::Assign(const wchar_t* text, int32_t n) {
    if (n <= 0) {
        Clear();
        return;
    }
    // std::less and std::less_equal give a total order even for pointers into unrelated arrays, so
    // this test is defined for any text.
    bool own = std::less_equal<const wchar_t*>()(mData, text) &&
               std::less<const wchar_t*>()(text, mData + mCapacity);
    if (mData && own) {
        // A part of our own text: it ends before the buffer does, so no growth is needed.
        wmemmove(mData, text, static_cast<size_t>(n));
    } else {
        if (n >= mCapacity)
            Reserve(n);
        wmemcpy(mData, text, static_cast<size_t>(n));
    }
    mData[n] = 0;
    mLength = n;
}

// Rounds n + 1 up to a multiple of kInlineSize: n = 31 gives 32 and n = 32 gives 64, so capacity
// always exceeds n; larger capacity is never shrunk here.
void ryWString::Reserve(int32_t n) {
    if (mCapacity > n)
        return;
    int64_t size = (static_cast<int64_t>(n) + kInlineSize) / kInlineSize * kInlineSize;
    if (size > INT32_MAX)
        OutOfMemory();
    SetCapacity(static_cast<int32_t>(size));
}

void ryWString::SetCapacity(int32_t size) {
    // target never drops below mLength + 1, so a smaller size cannot cut off the text or its
    // terminator.
    int32_t target = mLength < size ? size : mLength + 1;
    if (target == mCapacity)
        return;
    size_t bytes = static_cast<size_t>(target) * sizeof(wchar_t);
    if (!mData || mData == mInline) {
        // Any target up to kInlineSize stays inline and reports capacity kInlineSize, whatever
        // smaller size was asked for.
        if (target <= kInlineSize) {
            if (!mData)
                mInline[0] = 0;
            mData = mInline;
            mCapacity = kInlineSize;
            return;
        }
        wchar_t* block = static_cast<wchar_t*>(malloc(bytes));
        if (!block)
            OutOfMemory();
        if (mData)
            wmemcpy(block, mInline, kInlineSize);
        else
            block[0] = 0;
        mData = block;
    } else {
        wchar_t* block = static_cast<wchar_t*>(realloc(mData, bytes));
        if (!block)
            OutOfMemory();
        mData = block;
        mData[target - 1] = 0;
    }
    mCapacity = target;
}

void ryWString::Clear() {
    if (mData)
        mData[0] = 0;
    mInline[0] = 0;
    mLength = 0;
}

wchar_t* ryWString::GetBuffer(int32_t n) {
    if (n < 0)
        n = 0;
    if (n >= mCapacity)
        Reserve(n);
    return mData;
}

void ryWString::UpdateLength() {
    // Scans at most mCapacity - 1 characters, so a buffer written without a terminator gets length
    // mCapacity - 1 and is terminated there.
    if (mData)
        SetLengthAt(static_cast<int32_t>(wcsnlen(mData, static_cast<size_t>(mCapacity - 1))));
}

void ryWString::SetLengthAt(int32_t pos) {
    if (!mData)
        return;
    // Kept inside the buffer so that a wrong position cannot write past it.
    pos = std::max(0, std::min(pos, mCapacity - 1));
    mData[pos] = 0;
    mLength = pos;
}
