// The few operating-system services the host needs besides loading a
// library. Each platform provides one implementation file of this header.
#pragma once

#include <string>

namespace tolvan::platform {

// File name of the model library on this platform ("KORVEL.so" here).
std::string default_library_name();

// Directory that holds the running executable, or empty when unknown.
std::string executable_directory();

// True when standard error is an interactive terminal.
bool stderr_is_terminal();

// True when `program` can be started from the search path.
bool program_available(const std::string &program);

// Starts `program`, writes `input` to its standard input and waits for it.
// Returns its exit status, or -1 when it could not be started.
int run_with_input(const std::string &program, const std::string &input);

} // namespace tolvan::platform
