// A file opened for reading only when it is a regular file: anything else (a
// FIFO with no writer, a device that never ends) is looked at without
// blocking and never read.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace tolvan::os {

struct RegularFile {
    enum class Kind { Regular, Unopened, Directory, Fifo, Character, Block, Socket, Other };
    Kind kind = Kind::Unopened;
    // Open for reading, a regular file only; its size when it was opened.
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> file{nullptr, &std::fclose};
    std::uintmax_t size = 0;
    // Which file it is, whatever path names it (through links too), when
    // the system says: its device and inode.
    bool identified = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

// Opens `path` if it is a regular file, else says what it is; the kind is
// the descriptor's, so the file cannot be swapped between the look and the
// read. Unopened: it could not be opened (the caller's open says why).
RegularFile open_regular_file(const std::string &path);

// What a kind other than Regular is, for messages: "a FIFO".
const char *file_kind_name(RegularFile::Kind kind);

} // namespace tolvan::os
