// Finding a model module by name and loading it into the simulator's
// process, with the descriptor that stands beside it.
#pragma once

#include <string>
#include <vector>

#include "model/host_interface.h"

namespace korvel_ngspice {

struct Descriptor {
    std::string name; // the module file's stem, in its own case
    std::vector<std::string> generics;
    int quantity_count = 3;
    int input = 0;
    int output = 1;
    int z = 2;
};

// A loaded module: closed when the last instance that uses it goes.
class Module {
  public:
    // Finds NAME.so (the name in any case, since ngspice lower-cases its
    // .model lines) in each folder of KORVEL_LIBRARY_PATH, then beside
    // the code model, then in the folder above it (the installed
    // lib/korvel, or the build tree's module folder). Throws
    // std::runtime_error with the folders searched.
    static Module load(const std::string &name);

    Module(Module &&other) noexcept;
    Module &operator=(Module &&) = delete;
    Module(const Module &) = delete;
    ~Module();

    const Descriptor &descriptor() const { return descriptor_; }
    const elab_funcs_record &binding() const { return *binding_; }
    const std::string &path() const { return path_; }

  private:
    Module(void *handle, std::string path, Descriptor descriptor, const elab_funcs_record *binding);

    void *handle_;
    std::string path_;
    Descriptor descriptor_;
    const elab_funcs_record *binding_;
};

// The folders searched, in order.
std::vector<std::string> search_path();

} // namespace korvel_ngspice
