// The dot-commands: one table of each command's name, the pass that reads
// it, where a subcircuit's body may hold it and its handler.
#pragma once

#include <string_view>
#include <variant>

#include "host/netlist/tokens.h"

namespace tolvan::reader {

class SourceReader;
struct FileWalk;
struct Reader;
struct Context;

enum class Pass {
    Source,      // while the text is read: sections, included files, .end, .hdl
    Definitions, // the first pass of a binding
    Cards,       // the second pass of a binding
};

// What a command does in a subcircuit's body.
enum class InSubcircuit {
    Acts,    // acts where it is written, the body open or not
    Body,    // is part of the body, read in each instance's scope
    Refused, // "NAME cannot be inside a subcircuit"
};

using SourceHandler = void (*)(SourceReader &, FileWalk &, const Statement &);
using DefinitionHandler = void (*)(Reader &, const Statement &);
using CardHandler = void (*)(Reader &, const Statement &, const Context &);

struct Command {
    std::string_view name; // lower-case
    Pass pass;
    InSubcircuit in_subcircuit;
    bool in_data; // a command inside a .data block, not one of its rows
    // The handler of the command's pass: the alternative of index `pass`.
    std::variant<SourceHandler, DefinitionHandler, CardHandler> handler;
};

// The command that a statement's first word (any case) names, or null.
const Command *find_command(std::string_view word);

} // namespace tolvan::reader
