// Operating-system services on Windows.
#include "host/os/system.h"

#include <fcntl.h>
#include <io.h>
#include <malloc.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace tolvan::os {

std::string default_library_name() {
    return "KORVEL.dll";
}

std::string executable_directory() {
    std::vector<char> buffer(MAX_PATH);
    // GetModuleFileNameA cuts a path that does not fit and then returns the full buffer size, so
    // only a smaller length is a whole path. The buffer grows from 260 to 520, 1040 and so on
    // until it fits.
    for (;;) {
        const DWORD length =
            GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return {};
        }
        if (length < buffer.size()) {
            std::string path(buffer.data(), length);
            const std::size_t separator = path.find_last_of("\\/");
            return separator == std::string::npos ? std::string(".") : path.substr(0, separator);
        }
        buffer.resize(buffer.size() * 2); // truncated: try a larger buffer
    }
}

bool stderr_is_terminal() {
    return _isatty(_fileno(stderr)) != 0;
}

bool stdout_is_terminal() {
    return _isatty(1) != 0;
}

bool program_available(const std::string &program) {
    char found[MAX_PATH];
    // ".exe" is added only to a name without an extension. Any nonzero result means found, even a
    // length larger than `found`, whose content is not used.
    return SearchPathA(nullptr, program.c_str(), ".exe", MAX_PATH, found, nullptr) > 0;
}

int run_with_input(const std::string &program, const std::string &input) {
    // Binary mode, so that newlines in the input reach the program without a carriage return
    // added.
    FILE *pipe = _popen(program.c_str(), "wb");
    if (pipe == nullptr) {
        return -1;
    }
    const std::size_t written = fwrite(input.data(), 1, input.size(), pipe);
    const int status = _pclose(pipe);
    if (written != input.size() || status == -1) {
        return -1;
    }
    return status;
}

namespace {

// The temporaries that Ctrl-C and SIGTERM remove: a fixed table that the
// handler only reads.
struct TemporarySlot {
    volatile sig_atomic_t used;
    // Room for 1040 bytes, the terminating null included, so create_temporary accepts at most
    // 1039.
    char path[MAX_PATH * 4];
};
TemporarySlot temporaries[16];

extern "C" void remove_temporaries_and_exit(int signal_number) {
    for (TemporarySlot &slot : temporaries) {
        if (slot.used != 0) {
            _unlink(slot.path);
        }
    }
    _exit(128 + signal_number);
}

// Compares the spelling, so the path must be the one given to create_temporary. commit_temporary
// calls it only after the move succeeded, so a temporary that could not be moved stays in the
// table.
void forget(const std::string &path) {
    for (TemporarySlot &slot : temporaries) {
        if (slot.used != 0 && path == slot.path) {
            slot.used = 0;
            return;
        }
    }
}

std::error_code last_error() {
    return {errno, std::generic_category()};
}

} // namespace

void handle_signals() {
    // Windows has no SIGPIPE to ignore, so only the two ending signals are set.
    signal(SIGINT, remove_temporaries_and_exit);
    signal(SIGTERM, remove_temporaries_and_exit);
}

void release_free_memory() {
    _heapmin();
}

void advise_huge_pages(void *, std::size_t) {
    // Large pages on Windows need a privilege that a user rarely has.
}

void return_large_blocks() {
    // The Windows heap gives large blocks their own virtual allocation
    // already.
}

bool reserve_standard_descriptors() {
    return false;
}

bool folder_writable(const std::string &path) {
    return _access(path.c_str(), 2) == 0;
}

int write_standard_output(const char *data, std::size_t size) {
    while (size > 0) {
        // _write takes an unsigned count but returns an int, so each call is capped at 1 GiB,
        // below the int limit. 3 GiB takes at least three calls.
        const unsigned chunk = size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size);
        const int written = _write(1, data, chunk);
        if (written < 0) {
            return errno;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}

// The console's handler runs on a thread of its own, so holding signals
// back is not available here: a rename group can be cut short.
SignalsHeld::SignalsHeld() = default;
SignalsHeld::~SignalsHeld() = default;

std::error_code create_temporary(const std::string &path, const Content &content) {
    if (path.size() >= sizeof temporaries[0].path) {
        return std::make_error_code(std::errc::filename_too_long);
    }
    // The slot comes first here as well: when all 16 are taken, the function returns before a file
    // exists.
    TemporarySlot *free_slot = nullptr;
    for (TemporarySlot &slot : temporaries) {
        if (slot.used == 0) {
            free_slot = &slot;
            break;
        }
    }
    if (free_slot == nullptr) {
        return std::make_error_code(std::errc::too_many_files_open);
    }
    // _O_EXCL makes an existing file an error instead of opening it, and _O_BINARY keeps newlines
    // as they are.
    const int fd =
        _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd == -1) {
        return last_error();
    }
    // The path is copied before `used` is set, so a handler that runs in between skips the slot
    // instead of reading half a name.
    std::memcpy(free_slot->path, path.c_str(), path.size() + 1);
    free_slot->used = 1;
    std::error_code error;
    // After the first error this writes nothing more and returns false, whether or not `content`
    // stops. Pieces are capped as in write_standard_output.
    auto write_piece = [&](std::string_view piece) {
        std::size_t done = 0;
        while (!error && done < piece.size()) {
            const std::size_t left = piece.size() - done;
            const unsigned chunk = left > (1u << 30) ? (1u << 30) : static_cast<unsigned>(left);
            const int written = _write(fd, piece.data() + done, chunk);
            if (written < 0) {
                error = last_error();
                break;
            }
            done += static_cast<std::size_t>(written);
        }
        return !error;
    };
    try {
        content(write_piece);
    } catch (...) {
        // Windows does not delete a file that _open still holds, so the descriptor is closed
        // before remove_temporary.
        _close(fd);
        remove_temporary(path);
        throw;
    }
    if (_close(fd) != 0 && !error) {
        error = last_error();
    }
    if (error) {
        remove_temporary(path);
    }
    return error;
}

std::error_code commit_temporary(const std::string &temporary, const std::string &target) {
    // Without the flag the move would fail when the target exists. No copying is allowed for, so a
    // target on another volume is an error. The code comes from GetLastError and therefore goes
    // with system_category, unlike the errno values in last_error.
    if (!MoveFileExA(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        return {static_cast<int>(GetLastError()), std::system_category()};
    }
    forget(temporary);
    return {};
}

std::error_code write_into_stream(const std::string &source, const std::string &target) {
    std::FILE *in = std::fopen(source.c_str(), "rb");
    if (in == nullptr) {
        return {errno, std::generic_category()};
    }
    std::FILE *out = std::fopen(target.c_str(), "wb");
    if (out == nullptr) {
        const std::error_code error(errno, std::generic_category());
        std::fclose(in);
        return error;
    }
    std::error_code error;
    char buffer[1 << 16];
    std::size_t got = 0;
    // fread returns 0 both at the end and on a read error; ferror tells them apart after the loop.
    while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
        if (std::fwrite(buffer, 1, got, out) != got) {
            error = std::error_code(errno, std::generic_category());
            break;
        }
    }
    if (!error && std::ferror(in)) {
        error = std::make_error_code(std::errc::io_error);
    }
    std::fclose(in);
    // fclose writes out what stdio still buffers, so its failure is a write error, kept unless an
    // earlier one is known.
    if (std::fclose(out) != 0 && !error) {
        error = std::error_code(errno, std::generic_category());
    }
    return error;
}

void remove_temporary(const std::string &path) {
    _unlink(path.c_str());
    forget(path);
}

// A lock file that no other process can open while it is held, deleted when
// the last handle closes.
FolderLock::FolderLock(const std::string &folder, std::error_code &error) {
    const std::string path = folder + "\\.tolvan.lock";
    // Counts only the denials. The first 500 each sleep 10 ms, about 5 seconds in all, and the
    // 501st gives up with the error. A sharing violation means that another process has the file
    // open, and is waited for without limit.
    for (int denied = 0;;) {
        const HANDLE file =
            CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                        FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            // The share mode of 0 above makes every other open fail while this handle lives, so
            // holding the handle is holding the lock.
            handle_ = reinterpret_cast<std::intptr_t>(file);
            error.clear();
            return;
        }
        const DWORD reason = GetLastError();
        // Access is denied while a deletion is pending, for a moment; for
        // longer, the folder is not writable.
        if (reason != ERROR_SHARING_VIOLATION &&
            (reason != ERROR_ACCESS_DENIED || ++denied > 500)) {
            error = {static_cast<int>(reason), std::system_category()};
            return;
        }
        Sleep(10); // another process holds it, or its deletion is pending
    }
}

FolderLock::FolderLock(FolderLock &&other) noexcept : handle_(other.handle_) {
    // -1 marks an object without a lock, so the handle is closed once, by the object that now owns
    // it.
    other.handle_ = -1;
}

FolderLock::~FolderLock() {
    if (handle_ != -1) {
        // Closing the handle releases the lock and, through FILE_FLAG_DELETE_ON_CLOSE, removes the
        // lock file.
        CloseHandle(reinterpret_cast<HANDLE>(handle_));
    }
}

} // namespace tolvan::os
