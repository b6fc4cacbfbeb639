// Operating-system services on POSIX systems.
#include "host/os/system.h"

#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tolvan::os {

std::string default_library_name() {
    return "KORVEL.so";
}

std::string executable_directory() {
    char buffer[PATH_MAX];
    // readlink adds no terminating null, so the string is built from the length it returns.
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) {
        return {};
    }
    std::string path(buffer, static_cast<std::size_t>(length));
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

bool stderr_is_terminal() {
    return isatty(STDERR_FILENO) != 0;
}

bool stdout_is_terminal() {
    return isatty(STDOUT_FILENO) != 0;
}

bool program_available(const std::string &program) {
    // The shell's own lookup decides, and its exit status 0 means the name was found.
    const std::string command = "command -v " + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

int run_with_input(const std::string &program, const std::string &input) {
    // A program that stops reading early must not kill the host with
    // SIGPIPE: the write fails instead, and the caller reports it.
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &previous);
    FILE *pipe = popen(program.c_str(), "w");
    if (pipe == nullptr) {
        sigaction(SIGPIPE, &previous, nullptr);
        return -1;
    }
    const std::size_t written = fwrite(input.data(), 1, input.size(), pipe);
    // pclose flushes what stdio still holds and then waits for the program, so SIGPIPE has to stay
    // ignored until it returns.
    const int status = pclose(pipe);
    sigaction(SIGPIPE, &previous, nullptr);
    // Input that was not taken whole counts as a failure even if the program exited with 0. A
    // program ended by a signal has no exit status and gives -1 too.
    if (written != input.size() || status == -1) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

// The temporaries that SIGINT and SIGTERM remove: a fixed table, so that
// the handler only reads memory and calls unlink and _exit.
struct TemporarySlot {
    // Nonzero while path holds a complete, null-terminated name that the handler may unlink. It is
    // set after path is filled, and 0 makes the slot free again.
    volatile sig_atomic_t used;
    char path[PATH_MAX];
};
// Static storage starts zeroed, so every slot begins free. At most 16 temporaries exist at once;
// create_temporary refuses the next with too_many_files_open.
TemporarySlot temporaries[16];

// Ends with _exit because exit would run destructors and atexit functions, which a signal handler
// must not do. SIGINT (2) gives status 130, SIGTERM (15) gives 143.
extern "C" void remove_temporaries_and_exit(int signal_number) {
    for (TemporarySlot &slot : temporaries) {
        if (slot.used != 0) {
            unlink(slot.path);
        }
    }
    _exit(128 + signal_number);
}

// Number of live SignalsHeld objects. Only the step from 0 to 1 saves the signal mask in
// held_previous, and only the step back to 0 restores it.
int held_depth = 0;
sigset_t held_previous;

// Frees the slot of a path, which must be spelled exactly as it was given to create_temporary. An
// unknown path changes nothing.
void forget(const std::string &path) {
    for (TemporarySlot &slot : temporaries) {
        if (slot.used != 0 && path == slot.path) {
            slot.used = 0;
            return;
        }
    }
}

// Reads errno, so it has to come before any other call that could change it, such as the close of
// a second descriptor.
std::error_code last_error() {
    return {errno, std::generic_category()};
}

} // namespace

void handle_signals() {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &action, nullptr);
    action.sa_handler = remove_temporaries_and_exit;
    // Each of the two signals is blocked while the handler runs for the other, so the clean-up is
    // not entered twice on one thread.
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// Under a sanitizer the heap is the sanitizer's allocator: glibc's trim
// would walk arenas that glibc never set up (it crashed there under ASan
// with MPI's threads), and has nothing of ours to return.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool heap_is_glibcs = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool heap_is_glibcs = false;
#else
constexpr bool heap_is_glibcs = true;
#endif
#else
constexpr bool heap_is_glibcs = true;
#endif

void release_free_memory() {
#ifdef __GLIBC__
    if constexpr (heap_is_glibcs) {
        malloc_trim(0);
    }
#endif
}

void advise_huge_pages(void *data, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    // The start is rounded up and the end down to page borders, so that pages shared with
    // neighbouring data are left out. With 4096-byte pages, data at 5000 and 10000 bytes, begin is
    // 8192 and end is 15000 rounded down to 12288: one page. A block that covers no whole page
    // gives end <= begin and no call.
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) / page * page;
    if (end > begin) {
        // Advice only: where it is not taken the pages are ordinary ones.
        madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
    }
#else
    (void)data;
    (void)bytes;
#endif
}

void return_large_blocks() {
#ifdef __GLIBC__
    // A fixed threshold: glibc otherwise raises it to the size of each large
    // block freed, and later blocks of that size stay in the heap.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

bool reserve_standard_descriptors() {
    bool stdout_closed = false;
    // The order matters: open returns the lowest free number, and the numbers below fd are already
    // filled. With 0 and 1 closed, the first open gets 0 and the second gets 1. The descriptors
    // stay open on purpose to occupy these numbers.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            stdout_closed = stdout_closed || fd == STDOUT_FILENO;
            const int null = open("/dev/null", O_RDWR);
            if (null != -1 && null != fd) { // the lowest free number is fd itself
                close(null);
            }
        }
    }
    return stdout_closed;
}

bool folder_writable(const std::string &path) {
    // Creating an entry in a folder takes both write and search permission on it.
    return access(path.c_str(), W_OK | X_OK) == 0;
}

int write_standard_output(const char *data, std::size_t size) {
    while (size > 0) {
        // write may take only part of the data; the loop goes on with the rest, and a call
        // interrupted by a signal is repeated.
        const ssize_t written = write(STDOUT_FILENO, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}

SignalsHeld::SignalsHeld() {
    if (held_depth++ == 0) {
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGINT);
        sigaddset(&block, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &block, &held_previous);
    }
}

SignalsHeld::~SignalsHeld() {
    if (--held_depth == 0) {
        // Puts back the saved mask instead of unblocking the two signals, so one that was blocked
        // before the outermost object stays blocked. A signal that arrived meanwhile is delivered
        // here.
        pthread_sigmask(SIG_SETMASK, &held_previous, nullptr);
    }
}

std::error_code create_temporary(const std::string &path, const Content &content) {
    // The longest accepted path, PATH_MAX - 1 characters, just fills a slot with its terminating
    // null.
    if (path.size() >= PATH_MAX) {
        return std::make_error_code(std::errc::filename_too_long);
    }
    int fd = -1;
    {
        // Created and entered in the table with no signal in between, so
        // that the handler removes exactly the files this process made.
        SignalsHeld held;
        TemporarySlot *free_slot = nullptr;
        // A slot is found before the file is created, so a full table leaves no file behind.
        for (TemporarySlot &slot : temporaries) {
            if (slot.used == 0) {
                free_slot = &slot;
                break;
            }
        }
        if (free_slot == nullptr) {
            return std::make_error_code(std::errc::too_many_files_open);
        }
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd == -1) {
            return last_error();
        }
        std::memcpy(free_slot->path, path.c_str(), path.size() + 1);
        free_slot->used = 1;
    }
    std::error_code error;
    // The first error sticks: later pieces are not written and return false, so the result is
    // right even if `content` ignores what this returns. An interrupted write leaves `error` unset
    // and is tried again.
    auto write_piece = [&](std::string_view piece) {
        std::size_t done = 0;
        while (!error && done < piece.size()) {
            const ssize_t written = write(fd, piece.data() + done, piece.size() - done);
            if (written < 0) {
                if (errno != EINTR) {
                    error = last_error();
                }
                continue;
            }
            done += static_cast<std::size_t>(written);
        }
        return !error;
    };
    try {
        content(write_piece);
    } catch (...) {
        close(fd);
        remove_temporary(path);
        throw;
    }
    // close can report a write that failed late, so its result counts too, unless an earlier error
    // is already known.
    if (close(fd) != 0 && !error) {
        error = last_error();
    }
    // A failure leaves neither the file nor its slot; after success the slot stays taken until
    // commit_temporary or remove_temporary.
    if (error) {
        remove_temporary(path);
    }
    return error;
}

std::error_code commit_temporary(const std::string &temporary, const std::string &target) {
    // No signal can come between the rename and forget, when the table still lists a name that is
    // no longer this temporary. If the rename fails the slot is kept, and the caller still has to
    // remove the file.
    SignalsHeld held;
    if (std::rename(temporary.c_str(), target.c_str()) != 0) {
        return last_error();
    }
    forget(temporary);
    return {};
}

std::error_code write_into_stream(const std::string &source, const std::string &target) {
    const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in == -1) {
        return last_error();
    }
    // Without O_NONBLOCK, opening a FIFO that nobody reads would wait for a
    // reader; with it, the open fails at once (ENXIO). The writes then block.
    const int out = open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (out == -1) {
        const std::error_code error = last_error();
        close(in);
        return error;
    }
    std::error_code error;
    const int flags = fcntl(out, F_GETFL);
    if (flags == -1 || fcntl(out, F_SETFL, flags & ~O_NONBLOCK) == -1) {
        error = last_error();
    }
    char buffer[1 << 16];
    // `got` of 0 is the end of the source. The inner loop writes each block out in full before the
    // next read, since a device or FIFO may take it in parts.
    while (!error) {
        const ssize_t got = read(in, buffer, sizeof buffer);
        if (got < 0) {
            if (errno != EINTR) {
                error = last_error();
            }
            continue;
        }
        if (got == 0) {
            break;
        }
        for (ssize_t done = 0; !error && done < got;) {
            const ssize_t written = write(out, buffer + done, static_cast<std::size_t>(got - done));
            if (written < 0) {
                if (errno != EINTR) {
                    error = last_error();
                }
                continue;
            }
            done += written;
        }
    }
    close(in);
    if (close(out) != 0 && !error && errno != EINTR) {
        error = last_error();
    }
    return error;
}

void remove_temporary(const std::string &path) {
    SignalsHeld held;
    // The result is ignored, which is why a file that is gone already is no error.
    unlink(path.c_str());
    forget(path);
}

// The lock sits on the folder's own descriptor, so no lock file is made. On failure handle_ stays
// -1, `error` is set and the destructor does nothing.
FolderLock::FolderLock(const std::string &folder, std::error_code &error) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd == -1) {
        error = last_error();
        return;
    }
    // flock waits here for the other holder; a signal that interrupts the wait only starts it
    // again.
    while (flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            error = last_error();
            close(fd);
            return;
        }
    }
    handle_ = fd;
    error.clear();
}

FolderLock::FolderLock(FolderLock &&other) noexcept : handle_(other.handle_) {
    // Leaves the moved-from object without a descriptor, so that the lock is released once, by the
    // new owner.
    other.handle_ = -1;
}

FolderLock::~FolderLock() {
    if (handle_ != -1) {
        close(static_cast<int>(handle_)); // releases the lock
    }
}

} // namespace tolvan::os
