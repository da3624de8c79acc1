#pragma once

#include <cstdarg>
#include <cstdint>
#include <ctime>

template <class T>
class ryList;
class ryString;
using ryStringList = ryList<ryString>;

#if defined(__GNUC__)
#define RY_PRINTF(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))
#else
#define RY_PRINTF(fmtIndex, firstArg)
#endif

// The byte string of the whole program. Holds bytes (Latin-1 in most places, UTF-8 in a few);
// every copy owns its bytes. Strings up to 31 bytes live in the inline buffer; longer ones in
// one heap block that grows in steps of 32 bytes and is never given back while the string lives.
// Not synchronised: one thread at a time.
class ryString {
public:
    static constexpr int32_t kInlineSize = 32;

    ryString() = default;
    explicit ryString(int32_t size);
    ryString(const char* text);
    ryString(const ryString& other);
    ryString(ryString&& other) noexcept;
    ryString(const wchar_t* wide);
    virtual ~ryString();

    ryString& operator=(const char* text);
    ryString& operator=(const ryString& other);
    ryString& operator=(ryString&& other) noexcept;
    ryString& operator=(const wchar_t* wide);

    // Copies exactly n bytes (n = 0 clears).
    void Assign(const void* data, int32_t n);
    // Copies at most n bytes of a C text; true when the text was longer than n.
    bool AssignN(const char* text, int32_t n);

    // Ensures room for n bytes plus the terminator.
    virtual void Reserve(int32_t n);

    const char* GetText() const { return mData ? mData : ""; }
    int32_t GetLength() const { return mLength; }
    int32_t GetCapacity() const { return mCapacity; }
    bool IsEmpty() const { return mLength == 0; }
    char CharAt(int32_t pos) const;

    // Writable buffer with room for n bytes plus terminator; follow with UpdateLength or
    // SetLengthAt after writing into it.
    char* GetBuffer(int32_t n);
    void UpdateLength();
    void SetLengthAt(int32_t pos);

    void Clear();
    void Truncate(int32_t n);
    void RemoveLeft(int32_t n);

    void Append(const char* text);
    void Append(const ryString& text);
    void Append(const void* data, int32_t n);
    void AppendN(const char* text, int32_t n);
    void AppendChar(char c);
    void AppendInt(int value);
    void AppendLong(long value);

    int32_t Format(const char* fmt, ...) RY_PRINTF(2, 3);
    int32_t AppendFormat(const char* fmt, ...) RY_PRINTF(2, 3);
    // The formatting engine. Beyond printf it knows "%S" (the text XML-escaped); integer
    // conversions take an int, a long after "l", a long long after "ll" or "q", a size_t after
    // "Z". Field widths and precisions above 4096 are clamped.
    int32_t FormatV(const char* fmt, va_list args, bool append);

    bool operator==(const char* text) const;
    bool operator==(const ryString& other) const { return *this == other.GetText(); }
    bool operator!=(const char* text) const { return !(*this == text); }
    bool operator!=(const ryString& other) const { return !(*this == other); }
    bool operator<(const char* text) const;
    bool operator<(const ryString& other) const { return *this < other.GetText(); }
    bool operator<=(const char* text) const;
    bool operator<=(const ryString& other) const { return *this <= other.GetText(); }
    bool operator>(const char* text) const { return !(*this <= text); }
    bool operator>(const ryString& other) const { return !(*this <= other); }
    bool operator>=(const char* text) const { return !(*this < text); }
    bool operator>=(const ryString& other) const { return !(*this < other); }
    bool EqualsNoCase(const char* text) const;
    int CompareN(const char* text, int32_t n) const;
    // n = 0 compares the whole texts.
    int CompareNoCase(const char* text, int32_t n = 0) const;

    int32_t Find(const char* text, int32_t start = 0, bool caseSensitive = true) const;
    // With start outside [0, length) (callers pass -1) finds the last c.
    int32_t FindChar(char c, int32_t start = 0) const;
    int32_t FindLastChar(char c) const;
    bool ContainsChar(char c) const;
    bool ContainsAnyOf(const char* chars) const;
    bool ConsistsOf(const char* chars) const;

    // With a count (1 or more) an incomplete UTF-8 sequence at the end of the result is
    // dropped, also when the count reaches the end of the text; a count below 1 takes the rest
    // as it is.
    ryString Mid(int32_t pos, int32_t count = 0) const;
    ryString Left(int32_t n) const { return Mid(0, n); }
    ryString Right(int32_t n) const {
        return n < 1 || n > mLength ? ryString() : Mid(mLength - n, n);
    }
    ryString Before(const char* text, bool caseSensitive = true) const;
    ryString After(const char* text, bool caseSensitive = true) const;
    void TruncateUtf8(int32_t characters);

    int32_t Replace(const char* from, const char* to);
    int32_t ReplaceChar(char from, char to);
    void TrimLeft(const char* chars = " \t\r\n");
    void TrimRight(const char* chars = " \t\r\n");
    void TrimRightChar(char c);
    void PadTo(const char* fill, int32_t n);
    void Fill(int32_t n, char c, bool append);
    void ToUpper();

    void SetInt(int value);
    void SetLong(long value);
    void SetDouble(double value);
    void SetLongLong(long long value);

    short ToShort() const;
    int ToInt() const;
    long ToLong() const;
    long long ToLongLong() const;
    double ToDouble() const;
    bool IsInteger() const;
    bool IsNumber(char decimalSeparator = '.') const;

    // Encoders replace the content with the encoding of data; decoders replace it with the
    // decoded bytes and return their count.
    int32_t EncodeBase64(const void* data, int32_t n, bool urlSafe = false);
    int32_t DecodeBase64(const char* text, bool urlSafe = false);
    int32_t EncodeHex(const void* data, int32_t n);
    int32_t DecodeHex(const char* text);
    void AppendXmlEscaped(const char* text);
    void UnescapeXml();
    void EscapeBinary(const void* data, int32_t n, bool escapeSemicolon);
    void UnescapeBinary(const char* text);

    // The reversible scrambler for stored secrets. variant = true is the PIN alphabet,
    // false the checksum alphabet; Unscramble reads both.
    void Scramble(bool variant);
    void Unscramble();
    bool IsScrambled() const;

    void TransliterateUmlauts();
    void ToSearchKey();

    void FormatDuration(int seconds);
    void FormatDurationMs(int milliseconds);
    void FormatTime(time_t t);
    void FormatDate(time_t t);
    void FormatDateTime(time_t t);
    void FormatNumber(long long value);
    void FormatDecimal(double value, int decimals);
    void FormatDecimal(double value, int decimals, int width);
    void FormatDecimalPlain(double value, int decimals);
    void FormatSize(long long bytes);
    void ByteName(unsigned char b, bool named);
    void HexDump(const void* data, int32_t n, bool named);
    void Dump(const void* data, int32_t n, bool named);

    bool GetEnv(const char* name);
    void ExpandEnv(int depth = 1);
    bool ReadFile(const char* path);

    int32_t Utf8Length() const;
    // 0 = 7-bit text, 1 = valid UTF-8 with a multi-byte sequence, 2 = not valid UTF-8.
    int CheckUtf8() const;
    int32_t SplitIncompleteUtf8(ryString& rest);
    int32_t DropIncompleteUtf8();

    // Results are new strings owned by the list; append = false clears the list first.
    void Split(ryStringList& list, const char* separators, char quote = 0, bool stripQuotes = false,
               bool append = false) const;
    void Split(ryStringList& list, char separator, char quote = 0, bool stripQuotes = false,
               bool append = false) const;
    void SplitByString(ryStringList& list, const char* separator, bool caseSensitive = true) const;

protected:
    void SetCapacity(int32_t size);
    // Reserve for a length L, called only when L does not fit.
    void EnsureRoom(int32_t length) {
        if (length >= mCapacity)
            Reserve(length);
    }

private:
    bool OnHeap() const { return mData && mData != mInline; }
    void StealFrom(ryString& other) noexcept;
    void AppendGrouped(const char* number);
    void FormatTimeWith(time_t t, const ryString& format);

    char* mData = nullptr;
    char mInline[kInlineSize] = {};
    int32_t mCapacity = 0;
    int32_t mLength = 0;
};

// A ryString for contents of many kilobytes: grows in blocks (1024 bytes by default).
class ryLargeString : public ryString {
public:
    ryLargeString() = default;
    ryLargeString(const char* text);
    ryLargeString(const ryString& text);
    ryLargeString(const ryLargeString& other);
    ryLargeString(ryLargeString&& other) noexcept = default;
    ryLargeString(int32_t initialSize, int32_t blockSize);

    ryLargeString& operator=(const ryLargeString& other) {
        ryString::operator=(other);
        return *this;
    }
    ryLargeString& operator=(ryLargeString&& other) noexcept {
        ryString::operator=(static_cast<ryString&&>(other));
        return *this;
    }

    ryLargeString& operator=(const char* text) {
        ryString::operator=(text);
        return *this;
    }
    ryLargeString& operator=(const ryString& text) {
        ryString::operator=(text);
        return *this;
    }

    void Reserve(int32_t n) override;
    void SetBlockSize(int32_t n) { mBlockSize = n > 0 ? n : 1024; }
    int32_t GetBlockSize() const { return mBlockSize; }

private:
    int32_t mBlockSize = 1024;
};
