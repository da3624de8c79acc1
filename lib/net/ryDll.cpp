/*
 * Opens a shared library with dlopen under a name built from an optional "lib" prefix and the
 * platform extension, and looks symbols up in the open handle.
 */
#include "ryDll.h"

#include "ryException.h"

#include <dlfcn.h>

namespace {

#if defined(__APPLE__)
const char kExtension[] = ".dylib";
#else
const char kExtension[] = ".so";
#endif

} // namespace

ryDll::~ryDll() {
    if (mHandle)
        dlclose(mHandle);
}

void ryDll::Load(const char* name, bool addExtension, bool addPrefix) {
    // With both flags, "foo" becomes "libfoo.so", or "libfoo.dylib" on Apple systems.
    ryString file(addPrefix ? "lib" : "");
    file.Append(name ? name : "");
    if (addExtension)
        file.Append(kExtension);
    void* handle = dlopen(file.GetText(), RTLD_LAZY);
    if (!handle) {
        const char* error = dlerror();
        ryString where("ryDll::Load ");
        where.Append(file);
        ThrowException(-1, error ? error : "", where.GetText());
    }
    // Closing only after the new open succeeded keeps the old library when Load throws.
    if (mHandle)
        dlclose(mHandle);
    mHandle = handle;
}

void* ryDll::GetSymbol(const char* name) const {
    // dlsym with a null handle would search the whole process instead.
    return mHandle && name ? dlsym(mHandle, name) : nullptr;
}
