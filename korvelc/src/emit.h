// The emitters: the model unit in C (the layout and names of the library's
// own model), its descriptor, its export list and a CMakeLists.txt that
// builds it against the installed package. Each returns the file's text;
// the same model always gives the same bytes.
#pragma once

#include <string>

#include "sema.h"

namespace korvelc {

std::string emit_c(Model &m);
std::string emit_descriptor(const Model &m);
std::string emit_export_map();
std::string emit_cmake(const Model &m);

// A double as the shortest text that reads back to it ("1.0", "0.25", "1e-12").
std::string number_text(double v);

} // namespace korvelc
