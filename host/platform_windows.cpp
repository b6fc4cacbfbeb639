// Operating-system services on Windows.
#include "host/platform.h"

#include <io.h>
#include <stdio.h>
#include <windows.h>

#include <string>
#include <vector>

namespace tolvan::platform {

std::string default_library_name() {
    return "KORVEL.dll";
}

std::string executable_directory() {
    std::vector<char> buffer(MAX_PATH);
    for (;;) {
        // On truncation the call returns the buffer size itself, so only a smaller length means
        // the whole path arrived; 0 means failure.
        const DWORD length =
            GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return {};
        }
        if (length < buffer.size()) {
            std::string path(buffer.data(), length);
            // Windows paths may use either separator, so the last of both kinds counts.
            const std::size_t separator = path.find_last_of("\\/");
            return separator == std::string::npos ? std::string(".") : path.substr(0, separator);
        }
        buffer.resize(buffer.size() * 2); // truncated: try a larger buffer
    }
}

bool stderr_is_terminal() {
    return _isatty(_fileno(stderr)) != 0;
}

bool program_available(const std::string &program) {
    char found[MAX_PATH];
    // ".exe" is added only when the name has no extension. The result is a length, and 0 means not
    // found.
    return SearchPathA(nullptr, program.c_str(), ".exe", MAX_PATH, found, nullptr) > 0;
}

int run_with_input(const std::string &program, const std::string &input) {
    // Binary mode keeps line ends in the input as they are.
    FILE *pipe = _popen(program.c_str(), "wb");
    if (pipe == nullptr) {
        return -1;
    }
    const std::size_t written = fwrite(input.data(), 1, input.size(), pipe);
    // The child is waited for before the count is checked, even after a short write. _pclose gives
    // the exit status directly, with no decoding.
    const int status = _pclose(pipe);
    if (written != input.size() || status == -1) {
        return -1;
    }
    return status;
}

} // namespace tolvan::platform
