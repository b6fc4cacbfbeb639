// A spilling sequence read back: every element, whether it sits in memory,
// in the block not yet written or in the file, with any block size.
#include <gtest/gtest.h>

#include <complex>
#include <cstddef>

#include "host/os/spill_vector.h"

namespace tolvan {
namespace {

TEST(SpillVector, ReadsBackEveryElementWhateverItsMemoryAndBlock) {
    struct Case {
        std::size_t memory, block, count;
    };
    const Case cases[] = {
        {0, 1, 5},      // every element in the file, one per block
        {3, 4, 3},      // all in memory
        {3, 4, 6},      // some past memory, none written yet
        {5, 3, 20},     // several blocks written, a partial one pending
        {2, 7, 2 + 14}, // blocks exactly full
    };
    for (const Case &c : cases) {
        auto v = SpillVector<std::complex<double>>::with_memory(c.memory, c.block);
        for (std::size_t i = 0; i < c.count; ++i) {
            v.push_back({double(i), -double(i)});
            // What was just added is readable before its block is written.
            ASSERT_EQ(v[i], std::complex<double>(double(i), -double(i)));
        }
        ASSERT_EQ(v.size(), c.count);
        // Backwards, so that each read of the file moves its cache.
        for (std::size_t i = c.count; i-- > 0;) {
            EXPECT_EQ(v[i], std::complex<double>(double(i), -double(i)))
                << "element " << i << ", memory " << c.memory << ", block " << c.block;
        }
        const std::vector<std::complex<double>> all = v.to_vector();
        ASSERT_EQ(all.size(), c.count);
        for (std::size_t i = 0; i < c.count; ++i) {
            EXPECT_EQ(all[i].real(), double(i)) << "element " << i;
        }
    }
}

} // namespace
} // namespace tolvan
