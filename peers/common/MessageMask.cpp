/*
 * Builds log text from messages and strings: each byte below 0x20 and DEL becomes '?', values of
 * secret fields become "***", and the text is cut at maxLength with a " ..." mark.
 */
#include "MessageMask.h"

namespace {

// Matched case-insensitively by IsSecretField, so "PIN" is masked too.
const char* const kSecretFields[] = {"pin", "pwd", "passwd", "key", "keys"};

void AppendPrintable(ryString& out, const ryString& text) {
    for (int32_t i = 0; i < text.GetLength(); ++i) {
        unsigned char c = static_cast<unsigned char>(text.CharAt(i));
        // Bytes from 0x80 up are kept, since only control codes could break the log line.
        out.AppendChar(c < 0x20 || c == 0x7F ? '?' : char(c));
    }
}

} // namespace

bool MessageMask::IsSecretField(const ryString& name) {
    for (const char* secret : kSecretFields)
        if (name.EqualsNoCase(secret))
            return true;
    return false;
}

ryString MessageMask::Printable(const ryString& text, int32_t maxLength) {
    ryString shown;
    // Cutting before escaping gives the same length, as each byte maps to exactly one byte.
    AppendPrintable(shown, text.GetLength() > maxLength ? text.Left(maxLength) : text);
    if (text.GetLength() > maxLength)
        shown.Append(" ...");
    return shown;
}

ryString MessageMask::ToText(const ryMessage& message, int32_t maxLength) {
    ryString text;
    AppendPrintable(text, message.GetName());
    for (const ryField* field : message.GetFields()) {
        text.AppendChar(' ');
        AppendPrintable(text, field->GetName());
        text.AppendChar('=');
        if (IsSecretField(field->GetName()))
            text.Append(field->GetValue().IsEmpty() ? "" : "***");
        else
            AppendPrintable(text, field->GetValue());
        // Stopping early spares the work on the remaining fields; the cut below then trims to
        // exactly maxLength.
        if (text.GetLength() > maxLength)
            break;
    }
    if (text.GetLength() > maxLength) {
        text.Truncate(maxLength);
        text.Append(" ...");
    }
    return text;
}
