#pragma once

#include "rySingleton.h"
#include "ryString.h"

// Separators and date formats used when numbers and times become text. One process-wide
// instance; the program selects its language during start-up on the main thread, and every
// thread reads the settings afterwards without a lock.
class ryStringLocale : public rySingleton {
public:
    static ryStringLocale* GetInstance();
    ~ryStringLocale() override;

    // "de" selects German separators and dates; any other language restores the defaults.
    void SetLanguage(const char* language);

    char GetDecimalSeparator() const { return mDecimalSeparator; }
    char GetThousandsSeparator() const { return mThousandsSeparator; }
    const ryString& GetTimeFormat() const { return mTimeFormat; }
    const ryString& GetDateFormat() const { return mDateFormat; }
    const ryString& GetDateTimeFormat() const { return mDateTimeFormat; }

private:
    template <class T>
    friend T* ryGetSingleton(T*& instance);

    ryStringLocale();

    static ryStringLocale* sInstance;

    char mDecimalSeparator = '.';
    char mThousandsSeparator = ',';
    ryString mTimeFormat;
    ryString mDateFormat;
    ryString mDateTimeFormat;
};
