#pragma once

#include <cstdint>

// Wide text for the toolkit boundary: 4-byte characters, laid out and grown like ryString
// (31 characters inline, then one heap block in steps of 32 characters that is kept while the
// string lives). Not synchronised: one thread at a time.
class ryWString {
public:
    static constexpr int32_t kInlineSize = 32;

    ryWString() = default;
    explicit ryWString(int32_t size);
    // Decodes UTF-8; see operator=(const char*).
    ryWString(const char* utf8);
    ryWString(const wchar_t* text);
    ryWString(const ryWString& other);
    virtual ~ryWString();

    // Decodes UTF-8 (sequences of up to six bytes). Every byte that does not belong to a valid,
    // shortest-form sequence becomes a backslash and its three octal digits, so that broken
    // input stays visible and nothing is read past the terminator.
    ryWString& operator=(const char* utf8);
    ryWString& operator=(const wchar_t* text);
    ryWString& operator=(const ryWString& other);

    // Ensures room for n characters plus the terminator.
    virtual void Reserve(int32_t n);

    const wchar_t* GetText() const { return mData ? mData : L""; }
    int32_t GetLength() const { return mLength; }
    int32_t GetCapacity() const { return mCapacity; }
    bool IsEmpty() const { return mLength == 0; }
    void Clear();

    // Writable buffer with room for n characters plus terminator; follow with UpdateLength or
    // SetLengthAt after writing into it.
    wchar_t* GetBuffer(int32_t n);
    void UpdateLength();
    void SetLengthAt(int32_t pos);

    // Reads one UTF-8 character from the n > 0 bytes at text. Returns the byte count of a valid
    // sequence and stores its code point; 0 when the first byte cannot start one (stray
    // continuation, invalid lead byte, missing continuation, overlong form); -1 when the bytes
    // end inside a sequence that was valid so far. Never reads beyond n bytes.
    static int32_t DecodeUtf8Char(const char* text, int32_t n, uint32_t& codePoint);

protected:
    void SetCapacity(int32_t size);

private:
    bool OnHeap() const { return mData && mData != mInline; }
    void Assign(const wchar_t* text, int32_t n);

    wchar_t* mData = nullptr;
    wchar_t mInline[kInlineSize] = {};
    int32_t mCapacity = 0;
    int32_t mLength = 0;
};
