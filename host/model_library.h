// A model library opened for a run: the loaded file and its binding record.
#pragma once

#include <string>

#include "host/library_loader.h"
#include "model/host_interface.h"

namespace tolvan {

class ModelLibrary {
  public:
    // Opens the library at `path` and finds `elab_funcs`. `label` names the
    // path in messages ("--library x.so" or "library x.so"). Throws
    // InputError with the path and the reason.
    static ModelLibrary open(const std::string &path, const std::string &label);

    const elab_funcs_record &binding() const { return *binding_; }
    const std::string &label() const { return label_; }

  private:
    LoadedLibrary library_;
    const elab_funcs_record *binding_ = nullptr;
    std::string label_;
};

} // namespace tolvan
