// korvelc FILE.va [-o DIR] [--model NAME]: compiles a Verilog-A module into
// NAME.c, NAME.json, NAME.map and CMakeLists.txt in DIR (default: the
// current folder). An error in the module is one line FILE:LINE:COL: error:
// ... on stderr and exit status 2, with nothing written; a file that cannot
// be read or written is exit status 1.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "compile.h"

namespace {

namespace fs = std::filesystem;

int usage() {
    std::cerr << "usage: korvelc FILE.va [-o DIR] [--model NAME]\n";
    return 2;
}

bool read_file(const std::string &path, std::string &text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
    return !in.bad();
}

// Every file to a temporary beside its target, then all renamed: the folder
// gets the whole set or keeps what it had.
bool write_all(const fs::path &dir, const std::vector<korvelc::OutputFile> &files) {
    std::error_code error;
    for (const korvelc::OutputFile &f : files) {
        // A rename onto a folder would fail after others have landed.
        if (fs::is_directory(dir / f.name, error)) {
            std::cerr << "korvelc: cannot write " << (dir / f.name).string()
                      << ": a folder is in the way\n";
            return false;
        }
    }
    std::vector<std::pair<fs::path, fs::path>> moves;
    bool ok = true;
    for (const korvelc::OutputFile &f : files) {
        const fs::path target = dir / f.name;
        const fs::path temporary = dir / ("." + f.name + ".korvelc-tmp");
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << f.text;
        out.close();
        moves.emplace_back(temporary, target);
        if (!out) {
            std::cerr << "korvelc: cannot write " << target.string() << "\n";
            ok = false;
            break;
        }
    }
    for (const auto &[temporary, target] : moves) {
        if (ok) {
            fs::rename(temporary, target, error);
            if (error) {
                std::cerr << "korvelc: cannot write " << target.string() << ": " << error.message()
                          << "\n";
                ok = false;
            }
        }
        if (!ok) {
            fs::remove(temporary, error);
        }
    }
    return ok;
}

} // namespace

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string source_path, dir = ".", expected;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if ((args[i] == "-o" || args[i] == "--model") && i + 1 < args.size()) {
            (args[i] == "-o" ? dir : expected) = args[i + 1];
            ++i;
        } else if (args[i].empty() || args[i][0] == '-' || !source_path.empty()) {
            return usage();
        } else {
            source_path = args[i];
        }
    }
    if (source_path.empty()) {
        return usage();
    }
    std::string text;
    if (!read_file(source_path, text)) {
        std::cerr << "korvelc: cannot read " << source_path << "\n";
        return 1;
    }
    const korvelc::Compiled c = korvelc::compile(text);
    if (c.error) {
        std::cerr << korvelc::format_diagnostic(source_path, *c.error) << "\n";
        return 2;
    }
    if (!expected.empty() && expected != c.model) {
        std::cerr << korvelc::format_diagnostic(
                         source_path, {{1, 1}, "the module is " + c.model + ", not " + expected})
                  << "\n";
        return 2;
    }
    std::error_code error;
    fs::create_directories(dir, error);
    return write_all(dir, c.files) ? 0 : 1;
}
