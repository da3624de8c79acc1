/*
 * Holds the process-wide number separators and date formats; the constructor applies the defaults
 * through SetLanguage, and each SetLanguage call rewrites every field.
 */
#include "ryStringLocale.h"

#include <cstring>

ryStringLocale* ryStringLocale::sInstance = nullptr;

ryStringLocale* ryStringLocale::GetInstance() {
    return ryGetSingleton<ryStringLocale>(sInstance);
}

ryStringLocale::ryStringLocale() {
    SetLanguage(nullptr);
}

ryStringLocale::~ryStringLocale() {
    // Clears the pointer that GetInstance hands to ryGetSingleton, so it stops naming this object.
    sInstance = nullptr;
}

void ryStringLocale::SetLanguage(const char* language) {
    mTimeFormat = "%H:%M:%S";
    if (language && strcmp(language, "de") == 0) {
        mDecimalSeparator = ',';
        mThousandsSeparator = '.';
        mDateFormat = "%d.%m.%Y";
        mDateTimeFormat = "%d.%m.%Y %H:%M:%S";
    } else {
        mDecimalSeparator = '.';
        mThousandsSeparator = ',';
        mDateFormat = "%Y/%d/%m";
        mDateTimeFormat = "%Y/%d/%m %H:%M:%S";
    }
}
