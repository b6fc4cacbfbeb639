// Shared helpers for the runtime's tables of cases.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/ac_functions.h"
#include "tests/support/fake_host.h"

inline constexpr double kInf = std::numeric_limits<double>::infinity();
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

inline std::ostream &operator<<(std::ostream &os, const ac_complex &z) {
    return os << "(" << z.re << ", " << z.im << ")";
}

// Bitwise equality of doubles, except that any NaN matches any NaN (the
// payload of a NaN is not specified, its presence is).
inline bool same_double(double got, double want) {
    if (std::isnan(want)) {
        return std::isnan(got);
    }
    return fake_host::bits(got) == fake_host::bits(want);
}

inline ::testing::AssertionResult same_bits(const ac_complex &got, const ac_complex &want) {
    if (same_double(got.re, want.re) && same_double(got.im, want.im)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "got (" << std::hexfloat << got.re << ", " << got.im << "), want (" << want.re << ", "
           << want.im << ")" << std::defaultfloat;
}

inline ::testing::AssertionResult same_bits(double got, double want) {
    if (same_double(got, want)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "got " << std::hexfloat << got << ", want " << want << std::defaultfloat;
}

// Distance in units in the last place between two finite doubles.
inline std::uint64_t ulp_distance(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    auto ordered = [](double x) {
        std::int64_t i = static_cast<std::int64_t>(fake_host::bits(x));
        return i < 0 ? std::numeric_limits<std::int64_t>::min() - i : i;
    };
    const std::int64_t ia = ordered(a), ib = ordered(b);
    return ia > ib ? static_cast<std::uint64_t>(ia) - static_cast<std::uint64_t>(ib)
                   : static_cast<std::uint64_t>(ib) - static_cast<std::uint64_t>(ia);
}

// A runtime test starts with a fresh host, so the reports it sees are its own.
class RuntimeTest : public ::testing::Test {
  protected:
    void SetUp() override { fake_host::reset(); }
    const std::vector<std::string> &reports() const { return fake_host::state().reports; }
};
