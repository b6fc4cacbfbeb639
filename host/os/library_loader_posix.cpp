// The library loader on POSIX systems: dlopen and dlsym.
#include "host/os/library_loader.h"

#include <dlfcn.h>

namespace tolvan {

LoadedLibrary LoadedLibrary::open(const std::string &path, std::string &error) {
    LoadedLibrary library;
    dlerror(); // clear any earlier message
    // RTLD_NOW: every host operation the module imports is resolved here,
    // so a module that needs something the host lacks fails at load time.
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char *reason = dlerror();
        error = reason != nullptr ? reason : "cannot load the library";
        return library;
    }
    library.handle_ = handle;
    library.path_ = path;
    return library;
}

void LoadedLibrary::close() noexcept {
    if (handle_ != nullptr) {
        dlclose(handle_);
        handle_ = nullptr;
    }
}

void *LoadedLibrary::symbol(const char *name, std::string &error) const {
    if (handle_ == nullptr) {
        error = "library is not open";
        return nullptr;
    }
    dlerror();
    void *address = dlsym(handle_, name);
    if (address == nullptr) {
        const char *reason = dlerror();
        error = reason != nullptr ? reason : std::string("no symbol ") + name;
    }
    return address;
}

} // namespace tolvan
