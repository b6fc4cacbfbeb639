// The whole compiler over one source text: lexer, parser, sema, derivatives
// and the emitters. Either every file or one diagnostic.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostic.h"

namespace korvelc {

struct OutputFile {
    std::string name; // a file name, no folder
    std::string text;
};

struct Compiled {
    std::optional<Diagnostic> error;
    std::string model; // the module's name
    std::vector<OutputFile> files;
};

Compiled compile(std::string_view source);

} // namespace korvelc
