// A compile error as data: where in the source, and what. Every stage stops
// at its first error and hands it back; the driver prints it as one line.
#pragma once

#include <stdexcept>
#include <string>

namespace korvelc {

struct Location {
    int line = 1;
    int column = 1;
};

struct Diagnostic {
    Location where;
    std::string message;
};

// Thrown by a stage, caught by compile(): the stages stay free of error
// plumbing and the caller only ever sees a Diagnostic.
class CompileError : public std::runtime_error {
  public:
    CompileError(Location where, const std::string &message)
        : std::runtime_error(message), diagnostic_{where, message} {}
    const Diagnostic &diagnostic() const { return diagnostic_; }

  private:
    Diagnostic diagnostic_;
};

[[noreturn]] inline void fail(Location where, const std::string &message) {
    throw CompileError(where, message);
}

// "FILE:LINE:COL: error: message"
inline std::string format_diagnostic(const std::string &file, const Diagnostic &d) {
    return file + ":" + std::to_string(d.where.line) + ":" + std::to_string(d.where.column) +
           ": error: " + d.message;
}

} // namespace korvelc
