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
    model.library_ = LoadedLibrary::open(path, reason);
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
