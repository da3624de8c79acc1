#pragma once

#include "rySingleton.h"
#include "ryString.h"

// Converts texts between the process code page and UTF-8. One process-wide instance; the code
// page is set during start-up on the main thread, before any worker starts, and every thread
// converts afterwards without a lock.
class ryCodepage : public rySingleton {
public:
    enum Codepage { kNone = 0, kUtf8 = 1, kLatin1 = 2, kCp437 = 3 };

    static ryCodepage* GetInstance();
    ~ryCodepage() override;

    // Accepts "utf8", "utf-8", "latin1", "iso-8859-1", "iso_8859_1", "cp437", "cp-437" and
    // "cp_437" in any ASCII case; throws for any other name and keeps the current code page.
    void SetCodepage(const char* name);
    int GetCodepage() const { return mCodepage; }

    // Without a code page the result is empty; a null text gives an empty result.
    void ToUtf8(const char* text, ryString& out) const;
    ryString ToUtf8(const char* text) const;

    // Characters the code page lacks, and bytes that are not valid UTF-8, become "?". With
    // Latin-1 a sequence cut off by the end of the text ends the conversion, so that a text
    // split inside a character loses only that character.
    void FromUtf8(const char* text, ryString& out) const;
    ryString FromUtf8(const char* text) const;

private:
    template <class T>
    friend T* ryGetSingleton(T*& instance);

    ryCodepage() = default;

    static ryCodepage* sInstance;

    int mCodepage = kNone;
};
