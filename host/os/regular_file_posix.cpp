/*
 * Opens the path first and then asks the descriptor what it is, so kind, identity, size and
 * contents all belong to the same file. Only a regular file gets a stream; other kinds are closed
 * unread.
 */
#include "host/os/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvan::os {

namespace {

RegularFile::Kind kind_of(mode_t mode) {
    using Kind = RegularFile::Kind;
    return S_ISREG(mode)    ? Kind::Regular
           : S_ISDIR(mode)  ? Kind::Directory
           : S_ISFIFO(mode) ? Kind::Fifo
           : S_ISCHR(mode)  ? Kind::Character
           : S_ISBLK(mode)  ? Kind::Block
           : S_ISSOCK(mode) ? Kind::Socket
                            : Kind::Other;
}

} // namespace

RegularFile open_regular_file(const std::string &path) {
    RegularFile out;
    // Without blocking: a FIFO's open would wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return out;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        ::close(fd);
        return out;
    }
    out.kind = kind_of(status.st_mode);
    out.identified = true;
    out.device = static_cast<std::uint64_t>(status.st_dev);
    out.inode = static_cast<std::uint64_t>(status.st_ino);
    // The descriptor is closed, but kind, device and inode stay filled in for the caller.
    if (out.kind != RegularFile::Kind::Regular) {
        ::close(fd);
        return out;
    }
    // Reads block again, as a regular file's do.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // On success the stream owns the descriptor and closes it with itself; on failure it is still
    // ours to close, and the kind goes back to Unopened.
    out.file.reset(::fdopen(fd, "rb"));
    if (!out.file) {
        ::close(fd);
        out.kind = RegularFile::Kind::Unopened;
        return out;
    }
    out.size = static_cast<std::uintmax_t>(status.st_size);
    return out;
}

} // namespace tolvan::os
