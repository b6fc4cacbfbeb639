#include "host/model_library.h"

#include <filesystem>
#include <system_error>

#include "host/errors.h"

namespace tolvan {

namespace {

// What a path that is neither a regular file nor a folder is, for messages.
std::string file_kind(std::filesystem::file_type type) {
    switch (type) {
    case std::filesystem::file_type::fifo:
        return "a FIFO";
    case std::filesystem::file_type::character:
        return "a character device";
    case std::filesystem::file_type::block:
        return "a block device";
    case std::filesystem::file_type::socket:
        return "a socket";
    default:
        return "of an unknown kind";
    }
}

} // namespace

ModelLibrary ModelLibrary::open(const std::string &path, const std::string &label) {
    namespace fs = std::filesystem;
    std::error_code error;
    // Only a regular file is handed to the loader: opening a FIFO would
    // wait for a writer, and a device would be read without end.
    const fs::file_type type = fs::status(path, error).type();
    if (type == fs::file_type::not_found) {
        throw InputError("tolvan: " + label + ": no such file");
    }
    if (type == fs::file_type::none) {
        throw InputError("tolvan: " + label + ": cannot access the file: " + error.message());
    }
    if (type == fs::file_type::directory) {
        throw InputError("tolvan: " + label + ": is a directory, not a library");
    }
    if (type != fs::file_type::regular) {
        throw InputError("tolvan: " + label + ": is " + file_kind(type) + ", not a library");
    }
    ModelLibrary model;
    std::string reason;
    // The loader searches system folders for a name without a folder part;
    // the user means the file that was just found.
    const std::string file = std::filesystem::absolute(path, error).string();
    model.library_ = LoadedLibrary::open(error ? path : file, reason);
    if (!model.library_.is_open()) {
        throw InputError("tolvan: " + label + ": not a loadable library: " + reason);
    }
    void *symbol = model.library_.symbol("elab_funcs", reason);
    if (symbol == nullptr) {
        throw InputError("tolvan: " + label + ": the library has no elab_funcs");
    }
    model.binding_ = static_cast<const elab_funcs_record *>(symbol);
    model.label_ = label;
    return model;
}

} // namespace tolvan
