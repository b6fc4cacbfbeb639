#include "host/os/regular_file.h"

#include <filesystem>
#include <system_error>

namespace tolvan::os {

// Windows has no FIFOs that block an open of this kind: the type is looked
// at first, and a file is known by its path alone.
RegularFile open_regular_file(const std::string &path) {
    namespace fs = std::filesystem;
    using Kind = RegularFile::Kind;
    RegularFile out;
    std::error_code error;
    const fs::file_type type = fs::status(path, error).type();
    switch (type) {
    case fs::file_type::regular:
        break;
    case fs::file_type::directory:
        out.kind = Kind::Directory;
        return out;
    case fs::file_type::not_found:
    case fs::file_type::none:
        return out;
    default:
        out.kind = Kind::Other;
        return out;
    }
    out.file.reset(std::fopen(path.c_str(), "rb"));
    if (out.file) {
        out.kind = Kind::Regular;
        out.size = fs::file_size(path, error);
        if (error) {
            out.size = 0;
        }
    }
    return out;
}

} // namespace tolvan::os
