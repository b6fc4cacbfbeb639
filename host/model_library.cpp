#include "host/model_library.h"

#include <filesystem>
#include <system_error>

#include "host/errors.h"

namespace tolvan {

ModelLibrary ModelLibrary::open(const std::string &path, const std::string &label) {
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        throw InputError("tolvan: " + label + ": no such file");
    }
    if (std::filesystem::is_directory(path, error)) {
        throw InputError("tolvan: " + label + ": is a directory, not a library");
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
