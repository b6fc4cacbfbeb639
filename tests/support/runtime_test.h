// Shared helpers for the runtime's tables of cases.
#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <iomanip>
#include <limits>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/ac_functions.h"
#include "tests/support/fake_host.h"

inline constexpr double kInf = std::numeric_limits<double>::infinity();
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kPi = 3.141592653589793;    // the double nearest to pi, atan2(+0, -1)
inline constexpr double kLin = 2.35385266837002e17; // value and slope of the linear exponential

// The logarithm's report of a zero operand, which many operations pass on.
inline constexpr const char *kLogNul = "Nul parameter in function LOG()";

// The messages of the runtime's reports, in order.
using Reports = std::vector<std::string>;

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
    std::ostringstream text; // one stream, so that std::hexfloat holds for every value
    text << std::hexfloat << "got (" << got.re << ", " << got.im << "), want (" << want.re << ", "
         << want.im << ")";
    return ::testing::AssertionFailure() << text.str();
}

inline ::testing::AssertionResult same_bits(double got, double want) {
    if (same_double(got, want)) {
        return ::testing::AssertionSuccess();
    }
    std::ostringstream text;
    text << std::hexfloat << "got " << got << ", want " << want;
    return ::testing::AssertionFailure() << text.str();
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

// Each part within max_ulps ulps of the wanted one; with max_ulps 0, the same
// bits (so that +0 and -0 differ, although they are 0 ulps apart).
inline ::testing::AssertionResult within_ulps(const ac_complex &got, const ac_complex &want,
                                              std::uint64_t max_ulps) {
    auto part = [max_ulps](double g, double w) {
        return same_double(g, w) || (max_ulps > 0 && ulp_distance(g, w) <= max_ulps);
    };
    if (part(got.re, want.re) && part(got.im, want.im)) {
        return ::testing::AssertionSuccess();
    }
    if (max_ulps == 0) {
        return same_bits(got, want);
    }
    return ::testing::AssertionFailure() << std::setprecision(17) << "got " << got << ", want "
                                         << want << " within " << max_ulps << " ulps";
}

// Both parts within a relative tol of a reference value (absolute below 1).
inline ::testing::AssertionResult
near_reference(const ac_complex &got, const std::complex<double> &want, double tol = 1e-14) {
    const double re_tol = tol * std::fmax(1.0, std::fabs(want.real()));
    const double im_tol = tol * std::fmax(1.0, std::fabs(want.imag()));
    if (std::fabs(got.re - want.real()) <= re_tol && std::fabs(got.im - want.imag()) <= im_tol) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << std::setprecision(17) << "got " << got << ", want " << want;
}

// The reports that the host received since its last reset: these messages,
// in this order, each with 0 as its first argument.
inline ::testing::AssertionResult reports_are(const Reports &want) {
    const Reports &got = fake_host::state().reports;
    if (got != want) {
        auto list = [](const Reports &r) {
            std::string s = "{";
            for (const auto &m : r) {
                s += (s.size() > 1 ? ", \"" : "\"") + m + "\"";
            }
            return s + "}";
        };
        return ::testing::AssertionFailure() << "reports " << list(got) << ", want " << list(want);
    }
    for (const auto &call : fake_host::state().calls) {
        if (call.op == "ac_gcc_error_message" && call.values != std::vector<double>{0.0}) {
            return ::testing::AssertionFailure()
                   << "a report's first argument is not 0: " << fake_host::to_string(call);
        }
    }
    return ::testing::AssertionSuccess();
}

// Cases of one operation in each operand mix: its operands, the value it
// must return (bit for bit, or within max_ulps in each part) and the
// reports it must make.
struct UnaryCase {
    const char *name;
    ac_complex (*op)(ac_complex);
    ac_complex z;
    ac_complex want;
    Reports reports = {};
    std::uint64_t max_ulps = 0;
    ac_complex run() const { return op(z); }
};

struct RealComplexCase {
    const char *name;
    ac_complex (*op)(double, ac_complex);
    double r;
    ac_complex z;
    ac_complex want;
    Reports reports = {};
    std::uint64_t max_ulps = 0;
    ac_complex run() const { return op(r, z); }
};

struct ComplexRealCase {
    const char *name;
    ac_complex (*op)(ac_complex, double);
    ac_complex z;
    double r;
    ac_complex want;
    Reports reports = {};
    std::uint64_t max_ulps = 0;
    ac_complex run() const { return op(z, r); }
};

struct ComplexComplexCase {
    const char *name;
    ac_complex (*op)(ac_complex, ac_complex);
    ac_complex a;
    ac_complex b;
    ac_complex want;
    Reports reports = {};
    std::uint64_t max_ulps = 0;
    ac_complex run() const { return op(a, b); }
};

// Runs each case on a fresh host and checks its value and its reports.
template <class Case, std::size_t N>
void expect_cases(const Case (&cases)[N]) {
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake_host::reset();
        const ac_complex got = c.run();
        EXPECT_TRUE(within_ulps(got, c.want, c.max_ulps));
        EXPECT_TRUE(reports_are(c.reports));
    }
}

// A runtime test starts with a fresh host, so the reports it sees are its own.
class RuntimeTest : public ::testing::Test {
  protected:
    void SetUp() override { fake_host::reset(); }
};
