/*
 * Turns a model name into an open shared library with its checked JSON descriptor. Module::load
 * walks the folders of search_path(), takes the first matching file and reads the descriptor
 * beside it, so a bad descriptor is reported before the module's code is loaded. It then makes the
 * host operations visible, opens the library and looks up its binding record. Failures on this
 * path surface as std::runtime_error, and the resulting Module owns the library handle.
 */
#include "module.h"

#include <dirent.h>
#include <dlfcn.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace korvel_ngspice {

namespace {

// The sizes are compared first, so b[i] stays in range. The casts matter because tolower is
// undefined for negative char values.
bool same_name(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// "lib/a.so" gives "lib"; a bare "a.so" gives ".", so the result can still be joined with "/".
std::string folder_of(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The file in `folder` named `stem` + `suffix`, the stem in any case;
// empty when there is none.
std::string find_in(const std::string &folder, const std::string &stem, const std::string &suffix) {
    // The deleter closes the directory on every return below, and is not run when opendir gave
    // null. An unreadable folder therefore counts as one without a match.
    std::unique_ptr<DIR, int (*)(DIR *)> dir(opendir(folder.c_str()), closedir);
    if (!dir) {
        return {};
    }
    while (const dirent *entry = readdir(dir.get())) {
        const std::string file = entry->d_name;
        // The size test comes first so that both offsets are valid: stem "foo" with ".so" needs 6
        // characters, which "FOO.so" has. The suffix must match exactly; only the stem ignores
        // case.
        if (file.size() == stem.size() + suffix.size() &&
            file.compare(stem.size(), suffix.size(), suffix) == 0 &&
            same_name(file.substr(0, stem.size()), stem)) {
            return folder + "/" + file;
        }
    }
    return {};
}

// The fallback covers an absent key only. A value that is not a number makes get throw, which
// read_descriptor reports with the path.
int integer(const nlohmann::json &object, const char *key, int fallback) {
    return object.contains(key) ? object.at(key).get<int>() : fallback;
}

Descriptor read_descriptor(const std::string &path, const std::string &stem) {
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("no descriptor " + path + " beside the module");
    }
    Descriptor d;
    d.name = stem;
    // Parse errors, missing keys and the name mismatch thrown inside all pass through the catch
    // below, which puts the descriptor's path in front.
    try {
        const nlohmann::json j = nlohmann::json::parse(in);
        if (!same_name(j.at("model").get<std::string>(), stem)) {
            throw std::runtime_error("it names the model " + j.at("model").get<std::string>());
        }
        for (const auto &g : j.at("generics")) {
            d.generics.push_back(g.at("name").get<std::string>());
        }
        // Without a "quantities" object the defaults describe three quantities: input 0, output 1,
        // z 2.
        const nlohmann::json q = j.value("quantities", nlohmann::json::object());
        d.quantity_count = integer(q, "count", 3);
        d.input = integer(q, "input", 0);
        d.output = integer(q, "output", 1);
        d.z = integer(q, "z", 2);
    } catch (const std::exception &e) {
        throw std::runtime_error(path + ": " + e.what());
    }
    // The defaults are checked too: a descriptor that gives only a count of 2 fails, because z
    // stays at 2, outside 0 to 1.
    const auto valid = [&](int i) { return i >= 0 && i < d.quantity_count; };
    if (!valid(d.input) || !valid(d.output) || !valid(d.z) || d.input == d.output ||
        d.input == d.z || d.output == d.z) {
        throw std::runtime_error(path +
                                 ": the input, output and z quantities must be three "
                                 "distinct quantities of " +
                                 std::to_string(d.quantity_count));
    }
    return d;
}

// Marks the code model's own symbols global: ngspice opens code models
// with RTLD_LOCAL, and the module's undefined host operations must bind
// to this library's. The mark stays once made.
void export_host_operations() {
    // The address of a function in this library lets dladdr name the file it was loaded from.
    Dl_info self{};
    if (dladdr(reinterpret_cast<void *>(&export_host_operations), &self) == 0 ||
        self.dli_fname == nullptr) {
        throw std::runtime_error("cannot find the code model's own file");
    }
    // RTLD_NOLOAD opens nothing new: it finds the copy already in the process and adds the global
    // flag to it.
    void *handle = dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_GLOBAL);
    if (handle == nullptr) {
        throw std::runtime_error(std::string("cannot export the host operations: ") + dlerror());
    }
    // Gives back only the reference taken just above; the simulator's own keeps the library
    // loaded.
    dlclose(handle);
}

} // namespace

std::vector<std::string> search_path() {
    std::vector<std::string> folders;
    if (const char *list = std::getenv("KORVEL_LIBRARY_PATH")) {
        std::stringstream in(list);
        std::string folder;
        // Empty entries are dropped, so "a::b" gives a and b and never the current folder.
        while (std::getline(in, folder, ':')) {
            if (!folder.empty()) {
                folders.push_back(folder);
            }
        }
    }
    Dl_info self{};
    if (dladdr(reinterpret_cast<void *>(&search_path), &self) != 0 && self.dli_fname != nullptr) {
        const std::string here = folder_of(self.dli_fname);
        folders.push_back(here);
        folders.push_back(here + "/..");
    }
    return folders;
}

Module Module::load(const std::string &name) {
    std::string path;
    std::string searched;
    for (const std::string &folder : search_path()) {
        path = find_in(folder, name, ".so");
        if (!path.empty()) {
            break;
        }
        searched += (searched.empty() ? "" : ", ") + folder;
    }
    if (path.empty()) {
        throw std::runtime_error("no module " + name + ".so in " + searched +
                                 " (KORVEL_LIBRARY_PATH adds folders)");
    }
    // The stem comes from the file found, not from the name asked for: "foo" may find "Foo.so",
    // whose descriptor must then be "Foo.json". find_in guarantees both the slash and the
    // three-character suffix.
    const std::string file = path.substr(path.rfind('/') + 1);
    const std::string stem = file.substr(0, file.size() - 3);
    Descriptor descriptor = read_descriptor(folder_of(path) + "/" + stem + ".json", stem);
    // Must come before the dlopen below, since RTLD_NOW resolves the module's undefined host
    // operations at once.
    export_host_operations();
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        throw std::runtime_error(std::string("cannot load ") + path + ": " + dlerror());
    }
    // Looked up through this handle, so modules that all export the same symbol name do not get
    // each other's record.
    const auto *binding = static_cast<const elab_funcs_record *>(dlsym(handle, "elab_funcs"));
    if (binding == nullptr) {
        // No Module owns the handle yet, so it has to be closed here.
        dlclose(handle);
        throw std::runtime_error(path + " has no binding record elab_funcs");
    }
    return Module(handle, path, std::move(descriptor), binding);
}

Module::Module(void *handle, std::string path, Descriptor descriptor,
               const elab_funcs_record *binding)
    : handle_(handle), path_(std::move(path)), descriptor_(std::move(descriptor)),
      binding_(binding) {}

Module::Module(Module &&other) noexcept
    : handle_(other.handle_), path_(std::move(other.path_)),
      descriptor_(std::move(other.descriptor_)), binding_(other.binding_) {
    // Leaves the source's destructor nothing to close; otherwise the library would be released
    // twice.
    other.handle_ = nullptr;
}

// The loader counts references, so closing one Module leaves the library mapped while another
// holds it. The binding record lies inside the library and must not be used after the last close.
Module::~Module() {
    if (handle_ != nullptr) {
        dlclose(handle_);
    }
}

} // namespace korvel_ngspice
