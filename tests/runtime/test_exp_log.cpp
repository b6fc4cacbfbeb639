// Modulus, roots, the linearised exponential and the logarithms.
#include "tests/support/runtime_test.h"

namespace {

// Every operation of the table takes a complex and a real operand (the
// base of ac_log_base); the one-operand functions ignore the real one.
using Op = ac_complex (*)(ac_complex, double);
const Op sqrt_of = [](ac_complex z, double) { return ac_sqrt(z); };
const Op cbrt_of = [](ac_complex z, double) { return ac_cbrt(z); };
const Op exp_of = [](ac_complex z, double) { return ac_exp(z); };
const Op log_of = [](ac_complex z, double) { return ac_log_n(z); };
const Op log_base_of = ac_log_base;

class ExpLog : public RuntimeTest {};

TEST_F(ExpLog, Operations) {
    const Reports none;
    const Reports one = {kLogNul};
    const double cos_half_pi = std::cos(kPi / 2); // tiny, not zero
    const ComplexRealCase cases[] = {
        // Square root: every zero gives +0 in both parts.
        {"sqrt (0, 0)", sqrt_of, {0.0, 0.0}, 0, {+0.0, +0.0}, none},
        {"sqrt (-0, 0)", sqrt_of, {-0.0, 0.0}, 0, {+0.0, +0.0}, none},
        {"sqrt (0, -0)", sqrt_of, {0.0, -0.0}, 0, {+0.0, +0.0}, none},
        {"sqrt (-0, -0)", sqrt_of, {-0.0, -0.0}, 0, {+0.0, +0.0}, none},
        {"sqrt (4, 0)", sqrt_of, {4.0, 0.0}, 0, {2.0, 0.0}, none},
        {"sqrt (-4, +0) has a tiny real part",
         sqrt_of,
         {-4.0, +0.0},
         0,
         {2 * cos_half_pi, 2.0},
         none},
        {"sqrt (-4, -0) follows the zero's sign",
         sqrt_of,
         {-4.0, -0.0},
         0,
         {2 * cos_half_pi, -2.0},
         none},
        {"sqrt (-1e200, 0) uses the scaled modulus",
         sqrt_of,
         {-1e200, 0.0},
         0,
         {1e100 * cos_half_pi, 1e100},
         none},
        {"sqrt (1e-200, 0) is not scaled", sqrt_of, {1e-200, 0.0}, 0, {0.0, 0.0}, none},
        {"sqrt (inf, 0): zero sine times inf", sqrt_of, {kInf, 0.0}, 0, {kInf, kNaN}, none},
        {"sqrt of a NaN part", sqrt_of, {0.0, kNaN}, 0, {kNaN, kNaN}, none},
        // Cube root: principal root, real cube root from the host.
        {"cbrt (0, 0)", cbrt_of, {0.0, 0.0}, 0, {+0.0, +0.0}, none},
        {"cbrt (-0, 0)", cbrt_of, {-0.0, 0.0}, 0, {+0.0, +0.0}, none},
        {"cbrt (0, -0)", cbrt_of, {0.0, -0.0}, 0, {+0.0, +0.0}, none},
        {"cbrt (-0, -0)", cbrt_of, {-0.0, -0.0}, 0, {+0.0, +0.0}, none},
        {"cbrt (27, -0)", cbrt_of, {27.0, -0.0}, 0, {3.0, -0.0}, none},
        {"cbrt (-8, 0) is the principal root",
         cbrt_of,
         {-8.0, 0.0},
         0,
         {1.0, std::sqrt(3.0)},
         none,
         4},
        {"cbrt (0, -8)", cbrt_of, {0.0, -8.0}, 0, {std::sqrt(3.0), -1.0}, none, 4},
        // Exponential: the magnitude follows the linear continuation above 40.
        {"exp (1, -0)", exp_of, {1.0, -0.0}, 0, {std::exp(1.0), -0.0}, none},
        {"exp (40, 0) is exp(40)", exp_of, {40.0, 0.0}, 0, {std::exp(40.0), 0.0}, none},
        {"exp (41, 0) is twice the constant", exp_of, {41.0, 0.0}, 0, {2 * kLin, 0.0}, none},
        {"exp (1000, 0) is linear", exp_of, {1000.0, 0.0}, 0, {960.0 * kLin + kLin, 0.0}, none},
        {"exp (-1000, 1) has no lower threshold", exp_of, {-1000.0, 1.0}, 0, {0.0, 0.0}, none},
        {"exp (inf, 0)", exp_of, {kInf, 0.0}, 0, {kInf, kNaN}, none},
        {"exp (0, pi/2)", exp_of, {0.0, kPi / 2}, 0, {cos_half_pi, 1.0}, none},
        // Natural logarithm.
        {"log (-1, 0)", log_of, {-1.0, 0.0}, 0, {0.0, kPi}, none},
        {"log (-1, -0)", log_of, {-1.0, -0.0}, 0, {0.0, -kPi}, none},
        {"log (0, 0) reports once", log_of, {0.0, 0.0}, 0, {-kInf, 0.0}, one},
        {"log (-0, 0) reports once", log_of, {-0.0, 0.0}, 0, {-kInf, kPi}, one},
        {"log (0, -0) reports once", log_of, {0.0, -0.0}, 0, {-kInf, -0.0}, one},
        {"log (-1e200, 0) scaled", log_of, {-1e200, 0.0}, 0, {std::log(1e200), kPi}, none},
        {"log (0, -1e200) scaled", log_of, {0.0, -1e200}, 0, {std::log(1e200), -kPi / 2}, none},
        {"log (1e-200, 0) underflows without a report",
         log_of,
         {1e-200, 0.0},
         0,
         {-kInf, 0.0},
         none},
        {"log of a NaN part does not report", log_of, {kNaN, 0.0}, 0, {kNaN, kNaN}, none},
        // Logarithm to a real base: times 1 / log(base), one report at most.
        {"log_base both zero reports once", log_base_of, {0.0, 0.0}, 0.0, {kNaN, -0.0}, one},
        {"log_base zero base", log_base_of, {2.0, 0.0}, 0.0, {-0.0, -0.0}, one},
        {"log_base zero operand", log_base_of, {0.0, 0.0}, 2.0, {-kInf, 0.0}, one},
        {"log_base -0 base", log_base_of, {2.0, 0.0}, -0.0, {-0.0, -0.0}, one},
        {"log_base base 1 does not report", log_base_of, {2.0, 0.0}, 1.0, {kInf, kNaN}, none},
        {"log_base negative base", log_base_of, {2.0, 0.0}, -2.0, {kNaN, kNaN}, none},
        {"log_base NaN base", log_base_of, {2.0, 0.0}, kNaN, {kNaN, kNaN}, none},
        // Multiplied by the reciprocal: 1.9999999999999998, where a quotient gives 2.
        {"log_base (100, 0) base 10",
         log_base_of,
         {100.0, 0.0},
         10.0,
         {std::log(100.0) * (1.0 / std::log(10.0)), 0.0},
         none},
        {"log_base (-1, -0) base e",
         log_base_of,
         {-1.0, -0.0},
         std::exp(1.0),
         {0.0, -kPi * (1.0 / std::log(std::exp(1.0)))},
         none},
    };
    expect_cases(cases);
}

TEST_F(ExpLog, LogBaseMultipliesByTheReciprocal) {
    // Guards the (100, 10) case above: it only tells the forms apart if they differ.
    ASSERT_NE(fake_host::bits(std::log(100.0) * (1.0 / std::log(10.0))),
              fake_host::bits(std::log(100.0) / std::log(10.0)));
}

TEST_F(ExpLog, LinearisedExponential) {
    const double just_above = std::nextafter(40.0, kInf);
    const struct {
        double x;
        double want;
    } cases[] = {
        {40.0, std::exp(40.0)}, // the threshold itself is exp, not the constant
        {just_above, (just_above - 40.0) * kLin + kLin},
        {40.5, 0.5 * kLin + kLin},
        {41.0, 2 * kLin},
        {1000.0, 960.0 * kLin + kLin}, // one rounding away from 961 times the constant
        {-50.0, std::exp(-50.0)},
        {-1000.0, 0.0},
        {kInf, kInf},
        {-kInf, 0.0},
        {kNaN, kNaN},
    };
    for (const auto &c : cases) {
        EXPECT_TRUE(same_bits(math_real_exp(c.x), c.want)) << c.x;
    }
    EXPECT_TRUE(reports_are({}));
    // Guards the cases above the threshold: they only tell a continuation from
    // the literal apart from one from exp(40) if the two differ there.
    const double e40 = std::exp(40.0);
    ASSERT_NE(fake_host::bits((just_above - 40.0) * kLin + kLin),
              fake_host::bits((just_above - 40.0) * e40 + e40));
}

// The host's cube root receives the modulus, which makes the private
// modulus observable bit for bit.
TEST_F(ExpLog, CubeRootPassesTheModulusToTheHost) {
    const double above = std::nextafter(1e150, kInf);
    const double t34 = 4e200 / 3e200, t_small = 3.0 / 1e200;
    const struct {
        const char *name;
        ac_complex z;
        double modulus;
    } cases[] = {
        {"3-4-5", {3.0, -4.0}, 5.0},
        {"negative real", {-8.0, 0.0}, 8.0},
        {"exactly 1e150 takes the plain form",
         {1e150, 1e150},
         std::sqrt(1e150 * 1e150 + 1e150 * 1e150)},
        {"just above 1e150 scales by re", {above, above}, above * std::sqrt(2.0)},
        {"huge re", {-1e200, 0.0}, 1e200},
        {"huge im", {0.0, -1e200}, 1e200},
        // Both parts huge: re is tested first, although the im form rounds differently here.
        {"re first, even when im is larger", {3e200, 4e200}, 3e200 * std::sqrt(1 + t34 * t34)},
        {"huge im with a small re", {3.0, 1e200}, 1e200 * std::sqrt(1 + t_small * t_small)},
        {"tiny parts are not scaled", {1e-200, -1e-200}, 0.0},
        {"NaN part", {kNaN, 1.0}, kNaN},
    };
    for (const auto &c : cases) {
        fake_host::reset();
        ac_cbrt(c.z);
        ASSERT_EQ(fake_host::state().cbrt_args.size(), 1u) << c.name;
        EXPECT_TRUE(same_bits(fake_host::state().cbrt_args[0], c.modulus)) << c.name;
    }
    // The cases at exactly 1e150 and with both parts huge tell the forms apart.
    ASSERT_NE(fake_host::bits(std::sqrt(1e150 * 1e150 + 1e150 * 1e150)),
              fake_host::bits(1e150 * std::sqrt(2.0)));
    const double t43 = 3e200 / 4e200;
    ASSERT_NE(fake_host::bits(3e200 * std::sqrt(1 + t34 * t34)),
              fake_host::bits(4e200 * std::sqrt(1 + t43 * t43)));
}

TEST_F(ExpLog, CubeRootOfZeroDoesNotAskTheHost) {
    for (const ac_complex z : {ac_complex{0.0, 0.0}, ac_complex{-0.0, -0.0}}) {
        fake_host::reset();
        EXPECT_TRUE(same_bits(ac_cbrt(z), {+0.0, +0.0})) << z;
        EXPECT_TRUE(fake_host::state().cbrt_args.empty()) << z;
    }
}

} // namespace
