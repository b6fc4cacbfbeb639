/*
 * Hands out zeroed blocks by moving an offset through the newest chunk, and opens another chunk
 * when a request does not fit.
 */
#include "host/arena.h"

namespace tolvan {

namespace {
const std::size_t chunk_bytes = 65536; // small blocks share chunks of this size
}

void *Arena::allocate(std::size_t bytes) {
    const std::size_t align = alignof(std::max_align_t);
    if (bytes > limit - total_) {
        return nullptr;
    }
    // Whole alignment units keep the next block aligned: with an alignment of 16, 20 bytes take
    // 32.
    bytes = bytes == 0 ? align : (bytes + align - 1) / align * align;
    total_ += bytes;
    if (chunks_.empty() || used_ + bytes > size_) {
        const std::size_t chunk = bytes > chunk_bytes ? bytes : chunk_bytes;
        chunks_.push_back(std::make_unique<std::max_align_t[]>(chunk / align)); // zeroed
        size_ = chunk;
        used_ = 0;
    }
    void *block = reinterpret_cast<unsigned char *>(chunks_.back().get()) + used_;
    used_ += bytes;
    return block;
}

} // namespace tolvan
