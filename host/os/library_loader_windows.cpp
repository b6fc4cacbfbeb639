// The library loader on Windows: LoadLibrary and GetProcAddress.
#include "host/os/library_loader.h"

#include <windows.h>

namespace tolvan {

namespace {

// The system's text for the calling thread's last error, with its code.
std::string last_error_text(const std::string &what) {
    const DWORD code = GetLastError();
    char *text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char *>(&text), 0, nullptr);
    std::string message = what + ": error " + std::to_string(code);
    if (length > 0 && text != nullptr) {
        std::string reason(text, length);
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                                   reason.back() == ' ' || reason.back() == '.')) {
            reason.pop_back();
        }
        message += " (" + reason + ")";
    }
    if (text != nullptr) {
        LocalFree(text);
    }
    return message;
}

HMODULE as_module(void *handle) {
    return static_cast<HMODULE>(handle);
}

} // namespace

LoadedLibrary LoadedLibrary::open(const std::string &path, std::string &error) {
    LoadedLibrary library;
    // Every host operation the module imports is bound here, against the
    // running tolvan.exe, so a module that needs something the host lacks
    // fails at load time. No error dialog: the caller reports the failure.
    const UINT previous_mode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE module = LoadLibraryA(path.c_str());
    SetErrorMode(previous_mode);
    if (module == nullptr) {
        error = last_error_text("cannot load " + path);
        return library;
    }
    // The module imports the host operations from the image named
    // tolvan.exe. Run under another name, this executable is not that image:
    // the loader then maps a second, uninitialised copy of tolvan.exe for the
    // module, whose operations would run against no host.
    const HMODULE host_image = GetModuleHandleA("tolvan.exe");
    if (host_image != nullptr && host_image != GetModuleHandleA(nullptr)) {
        FreeLibrary(module);
        error = path + ": its host operations bind to another copy of tolvan.exe, not to this "
                       "executable; run the host under the name tolvan.exe";
        return library;
    }
    library.handle_ = module;
    library.path_ = path;
    return library;
}

void LoadedLibrary::close() noexcept {
    if (handle_ != nullptr) {
        FreeLibrary(as_module(handle_));
        handle_ = nullptr;
    }
}

void *LoadedLibrary::symbol(const char *name, std::string &error) const {
    if (handle_ == nullptr) {
        error = "library is not open";
        return nullptr;
    }
    FARPROC address = GetProcAddress(as_module(handle_), name);
    if (address == nullptr) {
        error = last_error_text(std::string("no symbol ") + name);
        return nullptr;
    }
    // An exported symbol may be data (elab_funcs is); the address is what
    // the caller wants either way.
    return reinterpret_cast<void *>(address);
}

} // namespace tolvan
