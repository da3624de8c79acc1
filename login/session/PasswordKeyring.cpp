#include "PasswordKeyring.h"

#include <string.h> // explicit_bzero, which the compiler may not leave out

void PasswordKeyring::Wipe(ryString& text) {
    int32_t length = text.GetLength();
    if (length > 0)
        explicit_bzero(text.GetBuffer(length), static_cast<size_t>(length));
    text.Clear();
}
