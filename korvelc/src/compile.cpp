/*
 * Runs parsing, analysis and the emitters in order, each on the result of an earlier step, and
 * turns a CompileError from any of them into the returned diagnostic.
 */
#include "compile.h"

#include "emit.h"
#include "parser.h"
#include "sema.h"

namespace korvelc {

Compiled compile(std::string_view source) {
    Compiled out;
    try {
        Module module = parse(source);
        Model model = analyse(module);
        out.model = model.name;
        std::string c = emit_c(model);
        out.files.push_back({model.name + ".c", std::move(c)});
        out.files.push_back({model.name + ".json", emit_descriptor(model)});
        out.files.push_back({model.name + ".map", emit_export_map()});
        out.files.push_back({"CMakeLists.txt", emit_cmake(model)});
    } catch (const CompileError &e) {
        out.error = e.diagnostic();
        // Drops files already pushed before the throw, so an error never comes with partial
        // output.
        out.files.clear();
    }
    return out;
}

} // namespace korvelc
