// Operating-system services on POSIX systems.
#include "host/platform.h"

#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

namespace tolvan::platform {

// The name carries no directory, only the file name.
std::string default_library_name() {
    return "KORVEL.so";
}

std::string executable_directory() {
    char buffer[PATH_MAX];
    // readlink adds no terminating zero, so the path below is built from the returned length. A
    // failure gives -1 and ends in an empty result.
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) {
        return {};
    }
    std::string path(buffer, static_cast<std::size_t>(length));
    const std::size_t slash = path.rfind('/');
    // "/opt/host/bin/run" gives "/opt/host/bin", without the slash.
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

bool stderr_is_terminal() {
    return isatty(STDERR_FILENO) != 0;
}

bool program_available(const std::string &program) {
    const std::string command = "command -v " + program + " >/dev/null 2>&1";
    // The shell's lookup exits with 0 when it finds the program; its output is discarded, so only
    // the status matters.
    return std::system(command.c_str()) == 0;
}

int run_with_input(const std::string &program, const std::string &input) {
    // A program that stops reading early must not kill the host with
    // SIGPIPE: the write fails instead, and the caller reports it.
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    // The disposition belongs to the whole process, so the former one is kept and restored on both
    // ways out.
    sigaction(SIGPIPE, &ignore, &previous);
    FILE *pipe = popen(program.c_str(), "w");
    if (pipe == nullptr) {
        sigaction(SIGPIPE, &previous, nullptr);
        return -1;
    }
    const std::size_t written = fwrite(input.data(), 1, input.size(), pipe);
    // Closing comes before the count is checked, so the child is waited for even after a short
    // write.
    const int status = pclose(pipe);
    sigaction(SIGPIPE, &previous, nullptr);
    if (written != input.size() || status == -1) {
        return -1;
    }
    // pclose returns a wait status: an exit with 3 decodes to 3, an end by signal becomes -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace tolvan::platform
