// vams_calloc's arena: every block zeroed, aligned for what fits in it,
// apart from every other, and the limit on what it hands out in all.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "host/circuit/arena.h"

namespace tolvan {
namespace {

TEST(Arena, BlocksAreZeroedAlignedForWhatFitsAndApart) {
    struct Case {
        std::size_t bytes, align;
    };
    // Mixed sizes, so that a block follows one that leaves the next offset
    // unaligned; in one round a block larger than a chunk.
    const Case cases[] = {
        {1, 1}, {12, 8}, {3, 2}, {16, 16}, {4, 4},   {24, 16}, {7, 4},
        {8, 8}, {2, 2},  {5, 4}, {0, 16},  {33, 16}, {12, 8},
    };
    Arena arena;
    struct Block {
        unsigned char *at;
        std::size_t bytes;
    };
    std::vector<Block> blocks;
    for (int round = 0; round < 3000; ++round) { // enough to fill several chunks
        for (Case c : cases) {
            if (round == 1000 && c.bytes == 33) {
                c.bytes = 100000;
            }
            auto *at = static_cast<unsigned char *>(arena.allocate(c.bytes));
            ASSERT_NE(at, nullptr);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(at) % c.align, 0u) << c.bytes << " bytes";
            const std::size_t bytes = c.bytes == 0 ? Arena::max_align : c.bytes;
            for (std::size_t i = 0; i < bytes; ++i) {
                ASSERT_EQ(at[i], 0) << c.bytes << " bytes, byte " << i;
            }
            // Filled at once, so a later block that overlaps it is not zero.
            std::memset(at, 0xA5, bytes);
            blocks.push_back({at, bytes});
        }
    }
    for (const Block &b : blocks) {
        for (std::size_t i = 0; i < b.bytes; ++i) {
            ASSERT_EQ(b.at[i], 0xA5);
        }
    }
}

TEST(Arena, RefusesWhatTakesItPastItsLimit) {
    Arena arena;
    EXPECT_EQ(arena.allocate(Arena::limit + 1), nullptr);
    const std::size_t first = std::size_t(1) << 20;
    ASSERT_NE(arena.allocate(first), nullptr);
    EXPECT_EQ(arena.allocate(Arena::limit - first + 1), nullptr);
    EXPECT_NE(arena.allocate(16), nullptr); // a refused block counts for nothing
}

} // namespace
} // namespace tolvan
