// Circular and hyperbolic functions, their inverses and the arc tangent of
// two operands.
#include "tests/support/runtime_test.h"

#include <cfloat>
#include <cmath>
#include <complex>
#include <initializer_list>

namespace {

// Has no reports field: the test that uses it checks once, after all its rows, that nothing was
// reported.
struct NearCase {
    const char *name;
    ac_complex (*op)(ac_complex);
    ac_complex z;
    // Compared through near_reference, where +0.0 equals -0.0 and a NaN in either part fails.
    // Signs of zero belong in ExactValues.
    std::complex<double> want;
};

// One v serves three functions. The wanted sinh takes the sign of v, the wanted cosh does not, as
// sinh is odd and cosh even.
struct ClampCase {
    double v;
    double sinh_want;
    double cosh_want;
};

class Trig : public RuntimeTest {};

// The clamped factors show directly: ac_sin((0, v)).im = 1 * sinh_limit(v),
// ac_cos((0, v)).re = 1 * cosh_limit(v), ac_sh((v, 0)).re = sinh_limit(v) * 1.
TEST_F(Trig, HyperbolicFactorIsClampedAtFifty) {
    // Both are about 2.59e21, where one ulp is 524288.
    const double s50 = std::sinh(50.0), c50 = std::cosh(50.0);
    // The double next above 50 is 7.1e-15 larger, which would move an unclamped sinh by about 35
    // ulps, so a bitwise comparison shows whether the clamp starts right there. The 49.5 row shows
    // that smaller values pass unchanged, and the last two that the clamp keeps the sign of zero
    // and lets NaN through.
    const ClampCase cases[] = {
        {50.1, s50, c50},
        {-50.1, -s50, c50},
        {std::nextafter(50.0, kInf), s50, c50},
        {std::nextafter(-50.0, -kInf), -s50, c50},
        {50.0, s50, c50},
        {-50.0, -s50, c50},
        {1e300, s50, c50},
        {-1e300, -s50, c50},
        {kInf, s50, c50},
        {-kInf, -s50, c50},
        {49.5, std::sinh(49.5), std::cosh(49.5)},
        {-0.0, -0.0, 1.0},
        {kNaN, kNaN, kNaN},
    };
    // Only the part whose other factor is exactly 1 is compared, because that product leaves the
    // bits of the clamped factor unchanged.
    for (const auto &c : cases) {
        EXPECT_TRUE(same_bits(ac_sin({0.0, c.v}).im, c.sinh_want)) << "sin, v = " << c.v;
        EXPECT_TRUE(same_bits(ac_cos({0.0, c.v}).re, c.cosh_want)) << "cos, v = " << c.v;
        EXPECT_TRUE(same_bits(ac_sh({c.v, 0.0}).re, c.sinh_want)) << "sh, v = " << c.v;
    }
    // The host is reset once, before the test, so this covers every call made in the loop.
    EXPECT_TRUE(reports_are({}));
}

TEST_F(Trig, ExactValues) {
    const double s50 = std::sinh(50.0), c50 = std::cosh(50.0);
    // The real-axis row of ac_ch wants (1 / e2 + e2) * 0.5 in just this form. std::cosh(2.0) could
    // round differently and fail the bitwise comparison.
    const double e2 = std::exp(2.0);
    // Wanted where the logarithm's operand becomes zero. For ash of -1e9, z^2 + 1 rounds back to
    // 1e18, whose ulp is 128, so the root is 1e9 and its sum with z is 0.
    const Reports log_nul = {kLogNul};
    // Wants follow the order of the products. The cosine of zero has the second part (-sin 0) *
    // sinh 0 = -0.0 * 0.0 = -0.0. The sine of (0, infinity) has the first part 0 * c50 = 0, where
    // an unclamped cosh would give 0 * infinity = NaN. A NaN y tells the branches of ac_th apart:
    // at 41 it is ignored, at 40 it reaches the result, so the limit starts strictly above 40.
    const UnaryCase cases[] = {
        // Direct functions with the clamped factor.
        {"sin of zero", ac_sin, {0.0, 0.0}, {0.0, 0.0}},
        {"sin of -0", ac_sin, {-0.0, 0.0}, {-0.0, +0.0}},
        {"cos of zero negates sin before the product", ac_cos, {0.0, 0.0}, {1.0, -0.0}},
        {"sin stays finite for infinite y", ac_sin, {0.0, kInf}, {0.0, s50}},
        {"sin above the clamp", ac_sin, {1.0, 60.0}, {std::sin(1.0) * c50, std::cos(1.0) * s50}},
        {"cos below the clamp",
         ac_cos,
         {1.0, -60.0},
         {std::cos(1.0) * c50, (-std::sin(1.0)) * -s50}},
        {"sin of infinite x", ac_sin, {kInf, 0.0}, {kNaN, kNaN}},
        {"sh of zero", ac_sh, {0.0, 0.0}, {0.0, 0.0}},
        {"sh stays finite for infinite x", ac_sh, {kInf, 0.0}, {s50, 0.0}},
        {"sh of -inf keeps -0", ac_sh, {-kInf, -0.0}, {-s50, -0.0}},
        {"sh above the clamp", ac_sh, {60.0, 1.0}, {s50 * std::cos(1.0), c50 * std::sin(1.0)}},

        // ac_ch: x == 0 first, then y == 0, no clamp.
        {"ch with -0 real part", ac_ch, {-0.0, 2.0}, {std::cos(2.0), +0.0}},
        {"ch of (-0, -0)", ac_ch, {-0.0, -0.0}, {1.0, +0.0}},
        {"ch with NaN y takes the first case", ac_ch, {0.0, kNaN}, {kNaN, +0.0}},
        {"ch with -0 imaginary part", ac_ch, {2.0, -0.0}, {(1.0 / e2 + e2) * 0.5, +0.0}},
        {"ch with NaN x takes the second case", ac_ch, {kNaN, 0.0}, {kNaN, +0.0}},
        {"ch overflows on the real axis", ac_ch, {800.0, 0.0}, {kInf, +0.0}},
        {"ch overflows on the negative real axis", ac_ch, {-800.0, 0.0}, {kInf, +0.0}},
        {"ch overflows", ac_ch, {800.0, 1.0}, {kInf, kInf}},
        {"ch overflows for negative x", ac_ch, {-800.0, 1.0}, {kInf, -kInf}},
        {"ch of NaN x off the axis", ac_ch, {kNaN, 1.0}, {kNaN, kNaN}},

        // Limit branches of ac_tan and ac_th.
        {"tan limit with infinite x", ac_tan, {kInf, 41.0}, {kNaN, kNaN}},
        {"tan limit with NaN x", ac_tan, {kNaN, 41.0}, {kNaN, kNaN}},
        {"tan with NaN y takes the general case", ac_tan, {1.0, kNaN}, {kNaN, kNaN}},
        {"th limit ignores a NaN y", ac_th, {41.0, kNaN}, {1.0, +0.0}},
        {"th limit with infinite y", ac_th, {40.5, -kInf}, {1.0, +0.0}},
        {"th limit of +inf", ac_th, {kInf, 1.0}, {1.0, +0.0}},
        {"th at 40 takes the general case", ac_th, {40.0, kNaN}, {kNaN, kNaN}},
        {"th of NaN x", ac_th, {kNaN, 1.0}, {kNaN, kNaN}},
        {"th of -0 is +0 through the quotient", ac_th, {-0.0, 0.0}, {+0.0, +0.0}},

        // Inverse functions: zero signs and the logarithm's report.
        {"ash cancels to zero", ac_ash, {-1e9, 0.0}, {-kInf, +0.0}, log_nul},
        {"ath at -1 takes log of zero", ac_ath, {-1.0, 0.0}, {-kInf, +0.0}, log_nul},
        {"ath at 1 divides by zero", ac_ath, {1.0, 0.0}, {kNaN, kNaN}},
        {"atan at i", ac_atan, {0.0, 1.0}, {kNaN, kInf}, log_nul},
        {"atan at -i", ac_atan, {0.0, -1.0}, {kNaN, kNaN}},
        {"atan of zero", ac_atan, {0.0, 0.0}, {+0.0, +0.0}},
        {"asin of zero", ac_asin, {0.0, 0.0}, {+0.0, +0.0}},
        {"asin of (-0, -0)", ac_asin, {-0.0, -0.0}, {+0.0, -0.0}},
        {"acos at 1 through the product with -i", ac_acos, {1.0, 0.0}, {+0.0, +0.0}},
    };
    // Each row starts on a fresh host, so a logarithm's report in one row cannot satisfy or spoil
    // the next.
    expect_cases(cases);
}

// With products never fused, the limit quotient is (+0, 1) bit for bit.
TEST_F(Trig, TangentLimitIsExactlyIForEveryFiniteX) {
    // The extremes come first: both zeros, the smallest subnormal and normal numbers, the largest
    // finite ones, and multiples of pi / 2, where a sine or cosine nearly vanishes.
    std::vector<double> xs = {0.0,      -0.0,    DBL_MIN,  -DBL_MIN, 5e-324, DBL_MAX,
                              -DBL_MAX, kPi / 2, -kPi / 2, kPi,      1e300,  -1e300};
    // Steps through the whole exponent range of a double, from 2^-1074 to 2^1019, adding 600
    // values. At the bottom the two results round to one and two times the smallest subnormal.
    for (int k = -1074; k <= 1023; k += 7) {
        xs.push_back(std::ldexp(1.3, k));
        xs.push_back(-std::ldexp(1.7, k));
    }
    // Starts at the double next above 40, since 40 itself belongs to the general case.
    for (double y : {std::nextafter(40.0, kInf), 40.5, 41.0, 1e300, kInf}) {
        for (double x : xs) {
            // ASSERT stops at the first mismatch, so a broken limit gives one message instead of
            // thousands.
            ASSERT_TRUE(same_bits(ac_tan({x, y}), {+0.0, 1.0})) << "x = " << x << ", y = " << y;
        }
    }
}

TEST_F(Trig, ValuesNearTheirReference) {
    using C = std::complex<double>;
    // About 1.317. The rows for -2 and 2 spell out their wants because the standard acos and asin
    // give the imaginary part the opposite sign for a +0.0 operand.
    const double acosh2 = std::acosh(2.0);
    // The rows repeat these operands as literals, so a change here must be made there too.
    const C z(0.3, 0.4), w(1.5, 0.5);
    // The tolerance grows with the reference: ch at (60, 1) has a real part of about 3.1e25 and
    // may be off by about 3.1e11, while a clamped factor would be thousands of times too small.
    // For ath of 2 the quotient is 3 / -1 = -3 with a +0.0 imaginary part, so its logarithm is
    // (log 3, pi), and half of that is wanted.
    const NearCase cases[] = {
        // General formulas against the standard complex functions.
        {"sin", ac_sin, {0.3, 0.4}, std::sin(z)},
        {"cos", ac_cos, {0.3, 0.4}, std::cos(z)},
        {"tan", ac_tan, {0.3, 0.4}, std::tan(z)},
        {"sh", ac_sh, {0.3, 0.4}, std::sinh(z)},
        {"ch", ac_ch, {0.3, 0.4}, std::cosh(z)},
        {"th", ac_th, {0.3, 0.4}, std::tanh(z)},
        {"asin", ac_asin, {0.3, 0.4}, std::asin(z)},
        {"acos", ac_acos, {1.5, 0.5}, std::acos(w)},
        {"atan", ac_atan, {0.3, 0.4}, std::atan(z)},
        {"ash", ac_ash, {0.3, 0.4}, std::asinh(z)},
        {"ach", ac_ach, {1.5, 0.5}, std::acosh(w)},
        {"ath", ac_ath, {0.3, 0.4}, std::atanh(z)},
        {"ath beyond 1 takes +0 from the quotient",
         ac_ath,
         {2.0, 0.0},
         C(0.5 * std::log(3.0), kPi / 2)},
        // ac_ch has no clamp.
        {"ch above fifty",
         ac_ch,
         {60.0, 1.0},
         C(std::cos(1.0) * std::cosh(60.0), std::sin(1.0) * std::sinh(60.0))},
        // Around the limit thresholds.
        {"tan at 40 in the general case", ac_tan, {1.0, 40.0}, C(0.0, 1.0)},
        {"tan for large negative y", ac_tan, {1.0, -41.0}, C(0.0, -1.0)},
        {"th at 40 in the general case", ac_th, {40.0, 1.0}, C(1.0, 0.0)},
        {"th on the linear exponential", ac_th, {20.5, 1.0}, C(1.0, 0.0)},
        {"th for large negative x", ac_th, {-41.0, 1.0}, C(-1.0, 0.0)},
        // Branches that the formulas choose.
        {"acos of zero", ac_acos, {0.0, 0.0}, C(kPi / 2, 0.0)},
        {"acos of 0.5", ac_acos, {0.5, 0.0}, C(kPi / 3, 0.0)},
        {"acos of -0.5 is negated", ac_acos, {-0.5, 0.0}, C(-2 * kPi / 3, 0.0)},
        {"acos of -2", ac_acos, {-2.0, 0.0}, C(kPi, acosh2)},
        {"acos of (2, -0.5) is negated", ac_acos, {2.0, -0.5}, -std::acos(C(2.0, -0.5))},
        {"asin of 2", ac_asin, {2.0, 0.0}, C(kPi / 2, -acosh2)},
        {"asin of -2", ac_asin, {-2.0, 0.0}, C(-kPi / 2, acosh2)},
        {"asin of 0.5", ac_asin, {0.5, 0.0}, C(kPi / 6, 0.0)},
    };
    for (const auto &c : cases) {
        EXPECT_TRUE(near_reference(c.op(c.z), c.want)) << c.name;
    }
    EXPECT_TRUE(reports_are({}));
}

TEST_F(Trig, AshOfLargeNegativeRealStaysFinite) {
    // z^2 + 1 still differs from z^2, so the sum with z does not cancel to zero.
    const ac_complex got = ac_ash({-1e7, 0.0});
    // Needed beside the next check, which minus infinity would pass as well.
    EXPECT_TRUE(std::isfinite(got.re));
    // The root of 1e14 + 1 exceeds 1e7 by about 5e-8, only some 27 ulps, so the logarithm is near
    // -16.8 but has lost most of its digits. A bound is checked instead of a close reference.
    EXPECT_LT(got.re, -16.0);
    EXPECT_TRUE(same_bits(got.im, +0.0));
    EXPECT_TRUE(reports_are({}));
}

// The quotient is the second operand over the first, with no test of the divisor.
TEST_F(Trig, ArcTangentOfTwoOperands) {
    // About 0.464, from the quotient 1 / 2. Swapped operands would give atan 2, about 1.107.
    const std::complex<double> atan_half(std::atan(0.5), 0.0);
    EXPECT_TRUE(near_reference(ac_atan2({2.0, 0.0}, {1.0, 0.0}), atan_half));
    EXPECT_TRUE(near_reference(real_ac_atan2(2.0, {1.0, 0.0}), atan_half));
    EXPECT_TRUE(near_reference(ac_real_atan2({2.0, 0.0}, 1.0), atan_half));

    // A zero first operand is the divisor, so both parts become NaN, where std::atan2(1.0, 0.0)
    // would return pi / 2. No report is wanted for it either.
    EXPECT_TRUE(same_bits(ac_atan2({0.0, 0.0}, {1.0, 0.0}), {kNaN, kNaN}));
    EXPECT_TRUE(same_bits(real_ac_atan2(0.0, {1.0, 0.0}), {kNaN, kNaN}));
    EXPECT_TRUE(same_bits(ac_real_atan2({0.0, 0.0}, 1.0), {kNaN, kNaN}));
    EXPECT_TRUE(reports_are({}));
}

} // namespace
