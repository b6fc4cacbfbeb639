// Bit patterns, so that tests compare doubles exactly, signed zeros and
// NaNs included.
#pragma once

#include <cstdint>
#include <cstring>

namespace tolvan_test {

inline std::uint64_t bits(double value) {
    std::uint64_t out;
    std::memcpy(&out, &value, sizeof out);
    return out;
}

} // namespace tolvan_test
