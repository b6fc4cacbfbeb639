// The property korvelc holds for every input: compile() either emits the
// four files or hands back one diagnostic of one line, at a position inside
// the source, and never crashes, throws or hangs. Shared by the libFuzzer
// target and the replay test of the ordinary build.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "compile.h"

namespace korvelc {

inline void check_one_input(std::string_view source) {
    const Compiled c = compile(source);
    if (c.error) {
        const Diagnostic &d = *c.error;
        int lines = 1;
        for (const char ch : source) {
            lines += ch == '\n';
        }
        const bool one_line = !d.message.empty() && d.message.find('\n') == std::string::npos;
        if (!one_line || d.where.line < 1 || d.where.line > lines || d.where.column < 1 ||
            !c.files.empty()) {
            std::fprintf(stderr, "bad diagnostic %d:%d: %s\n", d.where.line, d.where.column,
                         d.message.c_str());
            std::abort();
        }
    } else if (c.files.size() != 4) {
        std::fprintf(stderr, "compiled to %zu files\n", c.files.size());
        std::abort();
    }
}

} // namespace korvelc
