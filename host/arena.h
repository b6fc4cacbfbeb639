// vams_calloc's arena: zeroed blocks, aligned for any type, that live as
// long as the host that handed them out.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace tolvan {

class Arena {
  public:
    // Most bytes one arena hands out in all.
    static constexpr std::size_t limit = std::size_t(1) << 30;

    // A zeroed block of `bytes` (at least one alignment unit), or null when
    // it would take the arena past its limit.
    void *allocate(std::size_t bytes);

  private:
    std::vector<std::unique_ptr<std::max_align_t[]>> chunks_;
    std::size_t used_ = 0;  // bytes used in chunks_.back()
    std::size_t size_ = 0;  // bytes in chunks_.back()
    std::size_t total_ = 0; // bytes handed out
};

} // namespace tolvan
