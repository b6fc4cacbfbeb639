// The platform-independent part of the library loader: ownership of the
// handle. Opening, closing and symbol lookup are in the platform files.
#include "host/os/library_loader.h"

#include <utility>

namespace tolvan {

LoadedLibrary::LoadedLibrary(LoadedLibrary &&other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), path_(std::move(other.path_)) {}

LoadedLibrary &LoadedLibrary::operator=(LoadedLibrary &&other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, nullptr);
        path_ = std::move(other.path_);
    }
    return *this;
}

LoadedLibrary::~LoadedLibrary() {
    close();
}

} // namespace tolvan
