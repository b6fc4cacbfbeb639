// The few operating-system services the host needs besides loading a
// library. Each platform provides one implementation file of this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace tolvan::os {

// File name of the model library on this platform ("KORVEL.so" here).
std::string default_library_name();

// Directory that holds the running executable, or empty when unknown.
std::string executable_directory();

// True when standard error, or standard output, is an interactive terminal.
bool stderr_is_terminal();
bool stdout_is_terminal();

// True when `program` can be started from the search path.
bool program_available(const std::string &program);

// Starts `program`, writes `input` to its standard input and waits for it.
// Returns its exit status, or -1 when it could not be started.
int run_with_input(const std::string &program, const std::string &input);

// Ignores SIGPIPE, so that writing to a closed pipe is an error (EPIPE)
// rather than the end of the process, and makes SIGINT and SIGTERM remove
// every temporary file of create_temporary before the process exits with
// status 128 + the signal's number.
void handle_signals();

// Opens the null device in place of any closed standard descriptor (0-2),
// so that no file the host opens takes one of their numbers. Returns true
// when standard output was closed.
bool reserve_standard_descriptors();

// Gives the operating system back the free pages of the heap, those between
// blocks in use too: after a phase that freed many small blocks (a
// circuit's staging during elaboration) they would otherwise stay resident.
void release_free_memory();

// Large blocks (from 128 KiB) come straight from the operating system and go
// back to it when freed, whatever was freed before: a finished phase's large
// arrays (the operating point's matrix once AC starts) do not stay resident.
void return_large_blocks();

// Asks that the pages of [data, data + bytes), not touched yet, be huge
// pages where they can (whole aligned stretches of them): fewer page faults
// and address translations for an array that is walked again and again.
void advise_huge_pages(void *data, std::size_t bytes);

// True when this process may create files in the folder `path`.
bool folder_writable(const std::string &path);

// Writes to standard output, all of it; returns 0 or the errno of the
// failure.
int write_standard_output(const char *data, std::size_t size);

// Creates `path` as a new file, writes `text` and closes it. It is never
// a file, link or folder that is there already (that is an error,
// file_exists), and has the permissions of any new file (0666 less the
// umask). From the moment it exists until commit_temporary or
// remove_temporary, SIGINT and SIGTERM remove it.
// A file's content, made in pieces: it hands each piece to `write`, which
// returns false once writing failed, and then it may stop.
using Content = std::function<void(const std::function<bool(std::string_view)> &write)>;
std::error_code create_temporary(const std::string &path, const Content &content);
inline std::error_code create_temporary(const std::string &path, const std::string &text) {
    return create_temporary(
        path, [&](const std::function<bool(std::string_view)> &write) { write(text); });
}

// Renames a temporary to `target`, replacing a file of that name.
std::error_code commit_temporary(const std::string &temporary, const std::string &target);

// Removes a temporary; gone already is not an error.
void remove_temporary(const std::string &path);

// Writes the whole of the file `source` into `target`, a character device
// or a FIFO that is there already, in place: such a target is what the
// user means to write into and is never replaced. A FIFO without a reader
// is an error (no_such_device_or_address) rather than a wait.
std::error_code write_into_stream(const std::string &source, const std::string &target);

// Holds SIGINT and SIGTERM back while it lives, so that a group of steps
// (renaming a set of files) runs whole; they arrive when the outermost
// one ends. For the main thread.
class SignalsHeld {
  public:
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld &) = delete;
    SignalsHeld &operator=(const SignalsHeld &) = delete;
};

// An exclusive lock on a folder between processes, held while it lives;
// the constructor waits for a lock another process holds.
class FolderLock {
  public:
    FolderLock(const std::string &folder, std::error_code &error);
    ~FolderLock();
    FolderLock(FolderLock &&other) noexcept;
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;
    FolderLock &operator=(FolderLock &&) = delete;

  private:
    std::intptr_t handle_ = -1;
};

} // namespace tolvan::os
