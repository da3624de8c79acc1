#include "ryField.h"

#include <cstdlib>
#include <cstring>

void ryField::PutEnv() const {
    ryString text;
    text.Format("%s=%s", mName.GetText(), mValue.GetText());
    // putenv keeps this very block as part of the environment, so it must outlive us.
    char* block = static_cast<char*>(std::malloc(size_t(text.GetLength()) + 1));
    if (!block)
        return;
    std::memcpy(block, text.GetText(), size_t(text.GetLength()) + 1);
    putenv(block);
}
