#include "host/circuit/arena.h"

#include <bit>

namespace tolvan {

namespace {
const std::size_t chunk_bytes = 65536; // small blocks share chunks of this size
}

void *Arena::allocate(std::size_t bytes) {
    if (bytes > limit - total_) {
        return nullptr;
    }
    if (bytes == 0) {
        bytes = max_align;
    }
    // A type's size is a multiple of its alignment, so no type that fits
    // needs more than the largest power of two not above the size.
    const std::size_t align = bytes >= max_align ? max_align : std::bit_floor(bytes);
    std::size_t start = (used_ + align - 1) / align * align;
    if (chunks_.empty() || start + bytes > size_) {
        // new[] aligns a chunk for any type; value-initialised, so zeroed.
        const std::size_t chunk = bytes > chunk_bytes ? bytes : chunk_bytes;
        chunks_.push_back(std::make_unique<unsigned char[]>(chunk));
        size_ = chunk;
        start = 0;
    }
    total_ += bytes;
    used_ = start + bytes;
    return chunks_.back().get() + start;
}

} // namespace tolvan
