#pragma once

#include "ryObject.h"

// A shared library opened at run time; the destructor closes it. Threads: one at a time.
class ryDll : public ryObject {
public:
    ryDll() = default;
    ryDll(const ryDll&) = delete;
    ryDll& operator=(const ryDll&) = delete;
    ~ryDll() override;

    // Opens "lib" + name (with addPrefix) + the platform's library extension (with
    // addExtension), resolving symbols lazily. On failure raises the loader's error text at
    // "ryDll::Load <file name>" and keeps the library it had; on success a library opened
    // before is closed.
    void Load(const char* name, bool addExtension = true, bool addPrefix = true);
    bool IsLoaded() const { return mHandle != nullptr; }
    // Null when the symbol is missing or no library is open.
    void* GetSymbol(const char* name) const;

private:
    void* mHandle = nullptr;
};
