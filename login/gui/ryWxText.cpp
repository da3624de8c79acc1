/*
 * Converts text between the process code page and wxString, both ways by way of UTF-8.
 */
#include "ryWxText.h"

#include "ryCodepage.h"

wxString ryToWx(const char* text) {
    return wxString::FromUTF8(ryCodepage::GetInstance()->ToUtf8(text).GetText());
}

ryString ryFromWx(const wxString& text) {
    return ryCodepage::GetInstance()->FromUtf8(text.utf8_str());
}
