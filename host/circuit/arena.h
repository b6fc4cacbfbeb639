// vams_calloc's arena: zeroed blocks, aligned for any type that fits in
// them, that live as long as the host that handed them out.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace tolvan {

class Arena {
  public:
    // Most bytes one arena hands out in all.
    static constexpr std::size_t limit = std::size_t(1) << 30;
    // The strictest alignment a block gets (any type's, as malloc's).
    static constexpr std::size_t max_align = alignof(std::max_align_t);

    // A zeroed block of `bytes`, or null when it would take the arena past
    // its limit. A block is aligned for every type no larger than it: to
    // the largest power of two not above its size, at most max_align. An
    // empty block is a distinct one of max_align bytes.
    void *allocate(std::size_t bytes);

  private:
    std::vector<std::unique_ptr<unsigned char[]>> chunks_;
    std::size_t used_ = 0;  // bytes used in chunks_.back()
    std::size_t size_ = 0;  // bytes in chunks_.back()
    std::size_t total_ = 0; // bytes handed out
};

} // namespace tolvan
