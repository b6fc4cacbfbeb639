/*
 * Gives the phrase that completes a message about a path that is not a regular file.
 */
#include "host/os/regular_file.h"

namespace tolvan::os {

const char *file_kind_name(RegularFile::Kind kind) {
    using Kind = RegularFile::Kind;
    switch (kind) {
    case Kind::Directory:
        return "a directory";
    case Kind::Fifo:
        return "a FIFO";
    case Kind::Character:
        return "a character device";
    case Kind::Block:
        return "a block device";
    case Kind::Socket:
        return "a socket";
    // Other lands here, as would Regular and Unopened, which have no phrase.
    default:
        return "of an unknown kind";
    }
}

} // namespace tolvan::os
