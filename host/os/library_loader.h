// Loading a model library at run time: the one place where the platform's
// shared-library loader is used. Each platform provides one implementation
// file of this interface.
#pragma once

#include <string>

namespace tolvan {

// An open shared library; closes it when destroyed. Move-only.
class LoadedLibrary {
  public:
    // Opens the library at `path`. On failure returns an empty (not open)
    // library and sets `error` to the loader's reason.
    static LoadedLibrary open(const std::string &path, std::string &error);

    LoadedLibrary() = default;
    LoadedLibrary(LoadedLibrary &&other) noexcept;
    LoadedLibrary &operator=(LoadedLibrary &&other) noexcept;
    LoadedLibrary(const LoadedLibrary &) = delete;
    LoadedLibrary &operator=(const LoadedLibrary &) = delete;
    ~LoadedLibrary();

    bool is_open() const { return handle_ != nullptr; }
    const std::string &path() const { return path_; }

    // Address of the exported symbol `name`, or null with `error` set.
    void *symbol(const char *name, std::string &error) const;

  private:
    void close() noexcept;

    void *handle_ = nullptr;
    std::string path_;
};

} // namespace tolvan
