/*
 * Splits a list field into items with one scan, copying each span between separators into a new
 * string.
 */
#include "ryListField.h"

std::vector<ryString> ryListField::Split(const ryString& field) {
    std::vector<ryString> items;
    if (field.IsEmpty())
        return items;
    const char* text = field.GetText();
    int32_t start = 0;
    // Runs one past the end so the last item is emitted: "a", separator, "b" gives "a" then "b"; a
    // trailing separator gives an empty last item.
    for (int32_t i = 0; i <= field.GetLength(); ++i) {
        if (i == field.GetLength() || text[i] == kSeparator) {
            items.emplace_back();
            items.back().Assign(text + start, i - start);
            start = i + 1;
        }
    }
    return items;
}
