/*
 * Loads model libraries and keeps them as a set of modules looked up by name without regard to
 * case. Opening one checks the path, loads the file, finds its elab_funcs record and reads its
 * descriptor. Modules enter the set from a file or from a record already in memory, and both ways
 * end in the same check for duplicate names. Lookup tries the set first and then the search
 * folders. The methods that use the module list lock it themselves, except module and add_module,
 * which expect the lock to be held already.
 */
#include "host/circuit/model_library.h"

#include <filesystem>
#include <system_error>

#include "host/os/system.h"
#include "host/text/errors.h"
#include "host/text/numbers.h"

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
    // Also takes file_type::unknown, a file that exists but whose type could not be determined.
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
    // The status follows symbolic links: a link to a regular file passes, a dangling one counts as
    // not found. Other failures give file_type::none, the case in which `error` holds the reason.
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
    // The record lies inside the loaded library, so binding_ is good only while library_ keeps it
    // loaded.
    model.binding_ = static_cast<const elab_funcs_record *>(symbol);
    model.label_ = label;
    model.path_ = error ? path : file;
    // For "models/KORVEL.so" the name is "KORVEL".
    const std::string name = std::filesystem::path(path).stem().string();
    model.descriptor_ = read_descriptor(descriptor_path(path), name, label);
    return model;
}

ModuleSet::ModuleSet(std::vector<std::string> search) : search_(std::move(search)) {}

// Compares both names in lower case, one module after another, and returns null when none matches.
// The caller holds lock_.
ModuleSet::Module *ModuleSet::module(const std::string &name) {
    const std::string key = lower(name);
    for (Module &m : modules_) {
        if (lower(m.descriptor.name) == key) {
            return &m;
        }
    }
    return nullptr;
}

void ModuleSet::add_module(Module module) {
    // Names that differ only in case clash, as module could not tell them apart. `this->` is
    // needed because the parameter hides the method.
    if (const Module *other = this->module(module.descriptor.name)) {
        throw InputError("tolvan: two modules named " + module.descriptor.name + ": " +
                         (other->path.empty() ? other->label : other->path) + " and " +
                         (module.path.empty() ? module.label : module.path));
    }
    modules_.push_back(std::move(module));
}

void ModuleSet::add(const elab_funcs_record &binding, const ModelDescriptor &descriptor,
                    const std::string &label) {
    const std::lock_guard<std::mutex> guard(lock_);
    Module m;
    // Only the address is kept, so the record must outlive its use through this set; the
    // descriptor is copied. With no path, the module is passed over by files() and by the path
    // comparison in load.
    m.binding = &binding;
    m.descriptor = descriptor;
    m.label = label;
    add_module(std::move(m));
}

void ModuleSet::load(const std::string &path, const std::string &label) {
    // Held from the comparison to the insertion, so two threads loading the same file cannot both
    // find it absent.
    const std::lock_guard<std::mutex> guard(lock_);
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    // Normalising works on the text alone: "/a/b/../m.so" becomes "/a/m.so", but symbolic links
    // are not resolved.
    const std::string normal = error ? path : absolute.lexically_normal().string();
    for (const Module &m : modules_) {
        if (!m.path.empty() && std::filesystem::path(m.path).lexically_normal() == normal) {
            return; // a sweep's steps read the netlist's .hdl cards again
        }
    }
    Module m;
    m.library.emplace(ModelLibrary::open(path, label));
    m.binding = &m.library->binding();
    m.descriptor = m.library->descriptor();
    m.path = normal;
    m.label = label;
    // Adding comes last, so a library that fails to open leaves the set as it was.
    add_module(std::move(m));
}

std::vector<std::string> ModuleSet::files() {
    const std::lock_guard<std::mutex> guard(lock_);
    std::vector<std::string> found;
    for (const Module &m : modules_) {
        if (!m.path.empty()) {
            found.push_back(m.path);
            // Each library is followed by its descriptor, as both are read when the module is
            // loaded.
            found.push_back(descriptor_path(m.path));
        }
    }
    return found;
}

const ModelDescriptor *ModuleSet::loaded(const std::string &name) {
    const std::lock_guard<std::mutex> guard(lock_);
    const Module *m = module(name);
    return m != nullptr ? &m->descriptor : nullptr;
}

// Folders are tried in order and the first regular file wins; one that cannot be examined counts
// as absent. The extension is that of the platform's default library name. An empty result means
// not found. No lock is taken, as the module list is not used.
std::string ModuleSet::search(const std::string &name) const {
    std::error_code error;
    for (const std::string &folder : search_) {
        const std::filesystem::path candidate =
            std::filesystem::path(folder) /
            (name + std::filesystem::path(os::default_library_name()).extension().string());
        if (std::filesystem::is_regular_file(candidate, error)) {
            return candidate.string();
        }
    }
    return {};
}

// Holds no lock itself: loaded and load each take lock_, which a thread cannot take twice. If two
// threads find the same file together, the later load sees its path in the set and returns.
const ModelDescriptor *ModuleSet::find(const std::string &name) {
    if (const ModelDescriptor *d = loaded(name)) {
        return d;
    }
    // A model named in any case is looked for as written, then in upper
    // case, the form module files are named in.
    std::string path = search(name);
    if (path.empty()) {
        std::string upper = name;
        for (char &c : upper) {
            // toupper is defined only for unsigned char values and EOF, so a negative char has to
            // be converted first.
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        path = search(upper);
    }
    if (path.empty()) {
        return nullptr;
    }
    load(path, "library " + path);
    // Looks up the file's name, which matches `name` up to case. The result is null if the
    // descriptor's name differs from it by more than case.
    return loaded(std::filesystem::path(path).stem().string());
}

std::string ModuleSet::names() {
    const std::lock_guard<std::mutex> guard(lock_);
    std::string out;
    for (const Module &m : modules_) {
        out += (out.empty() ? "" : ", ") + m.descriptor.name;
    }
    return out.empty() ? "none" : out;
}

ModelEntries ModuleSet::entries(const std::string &name) {
    const std::lock_guard<std::mutex> guard(lock_);
    const Module *m = module(name);
    if (m == nullptr) {
        throw InputError("tolvan: no module of the model " + name + " is loaded");
    }
    // The record is read and checked anew on each call, with the module's label naming it in
    // errors.
    return read_binding(*m->binding, m->label);
}

// The result follows the order of netlist.models, since a host picks an instance's entries by that
// index. The lock is taken per model by the other overload, and one model without a module makes
// the whole call throw.
std::vector<ModelEntries> ModuleSet::entries(const Netlist &netlist) {
    std::vector<ModelEntries> out;
    for (const ModelDescriptor &d : netlist.models) {
        out.push_back(entries(d.name));
    }
    return out;
}

} // namespace tolvan
