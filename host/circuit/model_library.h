// Model libraries opened for a run: each loaded file, its binding record and
// its descriptor; and the set of them that a netlist's X lines name.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/circuit/model_calls.h"
#include "host/netlist/model_descriptor.h"
#include "host/netlist/netlist.h"
#include "host/os/library_loader.h"
#include "model/host_interface.h"

namespace tolvan {

class ModelLibrary {
  public:
    // Opens the library at `path`, finds `elab_funcs` and reads the
    // descriptor beside it (descriptor_path). The model's name is the
    // file's stem. `label` names the path in messages ("--library x.so" or
    // "library x.so"). Throws InputError with the path and the reason.
    static ModelLibrary open(const std::string &path, const std::string &label);

    const elab_funcs_record &binding() const { return *binding_; }
    const ModelDescriptor &descriptor() const { return descriptor_; }
    const std::string &label() const { return label_; }
    const std::string &path() const { return path_; }

  private:
    LoadedLibrary library_;
    const elab_funcs_record *binding_ = nullptr;
    ModelDescriptor descriptor_;
    std::string label_;
    std::string path_;
};

// The modules of a run, by model name (case-insensitive): those loaded with
// --library and .hdl cards, and those found on the search path when a
// netlist names them. Safe to use from several threads.
class ModuleSet : public ModelCatalog {
  public:
    // `search`: the folders where a model named NAME is looked for as the
    // file NAME plus the platform's library suffix, in order.
    explicit ModuleSet(std::vector<std::string> search);

    // A binding record already in the process, with its descriptor.
    void add(const elab_funcs_record &binding, const ModelDescriptor &descriptor,
             const std::string &label);

    // Loads the module at `path`; again the same file is nothing new. A
    // second module of a name already loaded is an InputError naming both.
    void load(const std::string &path, const std::string &label) override;
    const ModelDescriptor *loaded(const std::string &name) override;
    const ModelDescriptor *find(const std::string &name) override;
    std::string names() override;

    // The entries of the loaded model `name`. Throws InputError.
    ModelEntries entries(const std::string &name);
    // The entries of each of the netlist's models, in its order.
    std::vector<ModelEntries> entries(const Netlist &netlist);

    // Where the model `name` would be found on the search path, or empty.
    std::string search(const std::string &name) const;

    // The files the loaded modules were read from: each library and its
    // descriptor.
    std::vector<std::string> files();

  private:
    struct Module {
        std::optional<ModelLibrary> library; // none for an in-process binding
        const elab_funcs_record *binding = nullptr;
        ModelDescriptor descriptor;
        std::string path; // absolute, for a loaded file
        std::string label;
    };
    Module *module(const std::string &name);
    void add_module(Module module);

    std::vector<std::string> search_;
    std::mutex lock_;
    std::deque<Module> modules_; // in loading order; never move
};

} // namespace tolvan
