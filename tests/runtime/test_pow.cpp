// The power X**Y in every operand mix, and the report-free companions.
#include <complex>

#include "tests/support/runtime_test.h"

namespace {

// Reports are compared as whole strings and in order, so these texts must match the runtime's
// messages character for character, spelling included.
const char *const kZeroBase = "X = 0.0 and Y <= 0.0 in function X**Y";
const char *const kNonIntegral = "X < 0.0 and Y non integer in function X**Y";
const char *const kNullOperands = "Nul parameters in function X**Y";
const char *const kNonPositive = "X <= 0.0 in function X**Y";

// Real results are compared as (value, +0.0).
ac_complex as_complex(double x) {
    // Overloading on the result type lets one macro serve real and complex operations. A real row
    // must want exactly +0.0 as its second part, since -0.0 has other bits and would fail.
    return {x, +0.0};
}
ac_complex as_complex(ac_complex z) {
    return z;
}

// A row names the call it makes: the operation with its operands.
#define CALL(expr) #expr, [] { return as_complex(expr); }

// Has the fields and the run() that expect_cases reads. CALL fills the first two with the
// expression's text and a lambda without captures, so a row's operands can be literals or
// namespace constants such as kNaN, but not locals of the test such as log2.
struct Case {
    const char *name;
    // Held as a pointer so that the operation runs after expect_cases has reset the host. A value
    // computed while the table is built would lose its reports to that reset.
    ac_complex (*call)();
    ac_complex want;
    Reports reports;
    // Zero asks for equal bits, which also tells +0.0 from -0.0. A tolerance applies to both parts
    // alike.
    std::uint64_t max_ulps = 0;
    ac_complex run() const { return call(); }
};

// The principal value that C99 cpow users expect, from the C++ library.
ac_complex principal(double x, ac_complex y) {
    // The +0.0 puts a negative x on the upper side of the logarithm's cut, with argument +pi. For
    // x = -2 and y = (3, 1) the modulus is 8 * exp(-pi), about 0.346, and the angle is 3 * pi +
    // log 2, which gives about (-0.266, -0.221). With -0.0 the modulus would be 8 * exp(pi).
    const std::complex<double> v =
        std::pow(std::complex<double>(x, 0.0), std::complex<double>(y.re, y.im));
    return {v.real(), v.imag()};
}

class Pow : public RuntimeTest {};

// Rows are grouped by operand mix. The jac_ rows want no report even where their counterparts want
// one: int_ac_pow(0, (0, 0)) wants (1, +0) and kNullOperands, while jac_int_ac_pow wants (+0, +0)
// and silence.
TEST_F(Pow, Operations) {
    const Reports none;
    // In the real rows this goes with a zero base of either sign and an exponent that is zero or
    // negative. NaN <= 0.0 is false, so real_pow(0.0, kNaN) wants no report.
    const Reports zero_base = {kZeroBase};
    // NaN counts as non-integral and infinity as integral: real_pow(-2.0, kNaN) wants this report,
    // real_pow(-2.0, kInf) does not.
    const Reports non_integral = {kNonIntegral};
    const Reports null_operands = {kNullOperands};
    // Goes with a base of zero or below and an exponent whose imaginary part is not zero. A value
    // is still wanted beside the report: (-1)**i gives exp(-pi), about 0.0432.
    const Reports non_positive = {kNonPositive};
    const double log2 = std::log(2.0);
    // The root of -1 has the angle kPi / 2, which lies slightly below pi / 2, so its cosine is
    // about 6.1e-17. The rows compare bits, so 0.0 would not match.
    const double cos_half_pi = std::cos(kPi / 2);                    // tiny, not zero
    // 100 * log 2 is about 69.31, past 40, so this is about 30.31 * kLin = 7.14e18, far below the
    // true 2**100 of about 1.27e30. The order of the operations fixes the rounding, which a
    // bitwise comparison sees.
    const double linear_2_100 = (100.0 * log2 - 40.0) * kLin + kLin; // 2**100 continued linearly
    // Many wants are written as the formula yields them, not as exact algebra. The square of i has
    // the angle kPi, so its second part is sin(kPi), about 1.2e-16. A base of 1e200 overflows when
    // its modulus is formed from squares: infinity times cos 0 is infinity, but times sin 0 is
    // NaN. A row with two reports also fixes their order: zero to the power -1.0 reports the base
    // first, then the logarithm.
    const Case cases[] = {
        // Real powers: pow's value in every case, also after a report.
        {CALL(real_pow(0.0, 0.0)), {1.0, 0.0}, zero_base},
        {CALL(real_pow(0.0, -1.0)), {kInf, 0.0}, zero_base},
        {CALL(real_pow(-0.0, -1.0)), {-kInf, 0.0}, zero_base},
        {CALL(real_pow(0.0, kNaN)), {kNaN, 0.0}, none},
        {CALL(real_pow(0.0, 2.0)), {0.0, 0.0}, none},
        {CALL(real_pow(-8.0, 1.0 / 3.0)), {kNaN, 0.0}, non_integral},
        {CALL(real_pow(-2.0, 3.0)), {-8.0, 0.0}, none},
        {CALL(real_pow(-2.0, kNaN)), {kNaN, 0.0}, non_integral},
        {CALL(real_pow(-2.0, kInf)), {kInf, 0.0}, none},
        {CALL(real_pow(kNaN, 0.5)), {kNaN, 0.0}, none},
        {CALL(real_pow(4.0, 0.5)), {2.0, 0.0}, none},
        {CALL(int_real_pow(-2, 0.5)), {kNaN, 0.0}, non_integral},
        {CALL(int_real_pow(-2, 3.0)), {-8.0, 0.0}, none},
        {CALL(int_real_pow(0, 0.0)), {1.0, 0.0}, zero_base},
        {CALL(int_real_pow(0, -2.5)), {kInf, 0.0}, zero_base},
        {CALL(int_real_pow(0, kNaN)), {kNaN, 0.0}, none},
        {CALL(int_real_pow(-3, kNaN)), {kNaN, 0.0}, non_integral},
        // Complex base, integer exponent: polar form, unscaled modulus.
        {CALL(ac_int_pow({0.0, 0.0}, 3)), {0.0, 0.0}, none},
        {CALL(ac_int_pow({-0.0, 0.0}, 2)), {-0.0, 0.0}, none},
        {CALL(ac_int_pow({0.0, 0.0}, 0)), {1.0, +0.0}, zero_base},
        {CALL(ac_int_pow({-0.0, 0.0}, -1)), {kInf, +0.0}, zero_base},
        {CALL(ac_int_pow({0.0, -0.0}, -2)), {kInf, +0.0}, zero_base},
        {CALL(ac_int_pow({0.0, 1.0}, 2)), {std::cos(kPi), std::sin(kPi)}, none},
        {CALL(ac_int_pow({-2.0, 0.0}, 3)), {std::cos(3 * kPi) * 8, std::sin(3 * kPi) * 8}, none},
        {CALL(ac_int_pow({3.0, 4.0}, -1)), {0.12, -0.16}, none, 4},
        {CALL(ac_int_pow({1e200, 0.0}, 1)), {kInf, kNaN}, none},
        {CALL(ac_int_pow({kNaN, 0.0}, 0)), {kNaN, kNaN}, none},
        {CALL(jac_ac_int_pow({0.0, 0.0}, -1)), {0.0, 0.0}, none},
        {CALL(jac_ac_int_pow({-0.0, 0.0}, 0)), {-0.0, 0.0}, none},
        {CALL(jac_ac_int_pow({0.0, 1.0}, 2)), {std::cos(kPi), std::sin(kPi)}, none},
        // Integer base, complex exponent.
        {CALL(int_ac_pow(0, {0.0, 0.0})), {1.0, +0.0}, null_operands},
        {CALL(int_ac_pow(0, {-0.0, -0.0})), {1.0, +0.0}, null_operands},
        {CALL(int_ac_pow(0, {-1.0, 0.0})), {kInf, 0.0}, zero_base},
        {CALL(int_ac_pow(-2, {3.0, 0.0})), {-8.0, 0.0}, none},
        {CALL(int_ac_pow(3, {2.0, -0.0})), {9.0, +0.0}, none},
        {CALL(int_ac_pow(-2, {0.5, 0.0})), {kNaN, +0.0}, non_integral},
        {CALL(int_ac_pow(2, {0.0, 1.0})), {std::cos(log2), std::sin(log2)}, none},
        {CALL(int_ac_pow(-2, {3.0, 1.0})), principal(-2.0, {3.0, 1.0}), non_positive, 16},
        {CALL(int_ac_pow(-1, {0.0, 1.0})), {std::exp(-kPi), 0.0}, non_positive},
        {CALL(int_ac_pow(0, {0.0, 1.0})), {kNaN, kNaN}, non_positive},
        {CALL(int_ac_pow(0, {2.0, -1.0})), {+0.0, +0.0}, non_positive},
        {CALL(jac_int_ac_pow(-2, {3.0, 0.0})), {kNaN, kNaN}, none},
        {CALL(jac_int_ac_pow(0, {0.0, 0.0})), {+0.0, +0.0}, none},
        {CALL(jac_int_ac_pow(0, {-1.0, 1.0})), {+0.0, +0.0}, none},
        {CALL(jac_int_ac_pow(2, {0.0, 1.0})), {std::cos(log2), std::sin(log2)}, none},
        // Real base, complex exponent.
        {CALL(real_ac_pow(2.0, {0.0, 1.0})), {std::cos(log2), std::sin(log2)}, none},
        {CALL(real_ac_pow(0.0, {0.0, 0.0})), {1.0, +0.0}, null_operands},
        {CALL(real_ac_pow(-0.0, {0.0, -0.0})), {1.0, +0.0}, null_operands},
        {CALL(real_ac_pow(0.0, {-1.0, 0.0})), {kInf, 0.0}, zero_base},
        {CALL(real_ac_pow(-8.0, {1.0 / 3.0, 0.0})), {kNaN, +0.0}, non_integral},
        {CALL(real_ac_pow(4.0, {0.5, -0.0})), {2.0, +0.0}, none},
        {CALL(real_ac_pow(kNaN, {0.0, 0.0})), {1.0, +0.0}, none},
        {CALL(real_ac_pow(kNaN, {0.0, 1.0})), {kNaN, kNaN}, none},
        {CALL(real_ac_pow(-1.0, {0.0, 1.0})), {std::exp(-kPi), 0.0}, non_positive},
        {CALL(real_ac_pow(-2.5, {-1.0, 2.0})), principal(-2.5, {-1.0, 2.0}), non_positive, 16},
        {CALL(real_ac_pow(0.0, {1.0, 1.0})), {+0.0, +0.0}, non_positive},
        {CALL(real_ac_pow(-0.0, {-1.0, 1.0})), {kNaN, kNaN}, non_positive},
        {CALL(jac_real_ac_pow(kNaN, {0.0, 0.0})), {kNaN, kNaN}, none},
        {CALL(jac_real_ac_pow(-2.0, {3.0, 0.0})), {kNaN, kNaN}, none},
        {CALL(jac_real_ac_pow(-0.0, {0.0, 0.0})), {+0.0, +0.0}, none},
        {CALL(jac_real_ac_pow(2.0, {0.0, 1.0})), {std::cos(log2), std::sin(log2)}, none},
        // Complex base, real exponent: exp(y * log z).
        {CALL(ac_real_pow({0.0, 0.0}, 2.0)), {+0.0, +0.0}, none},
        {CALL(ac_real_pow({-0.0, -0.0}, 2.0)), {+0.0, +0.0}, none},
        {CALL(ac_real_pow({0.0, 0.0}, kNaN)), {+0.0, +0.0}, none},
        {CALL(ac_real_pow({0.0, 0.0}, -1.0)), {kInf, kNaN}, {kZeroBase, kLogNul}},
        {CALL(ac_real_pow({0.0, -0.0}, 0.0)), {kNaN, kNaN}, {kZeroBase, kLogNul}},
        {CALL(ac_real_pow({-1.0, 0.0}, 0.5)), {cos_half_pi, 1.0}, none},
        {CALL(ac_real_pow({-1.0, -0.0}, 0.5)), {cos_half_pi, -1.0}, none},
        {CALL(ac_real_pow({2.0, 0.0}, 3.0)), {8.0, 0.0}, none, 4},
        {CALL(ac_real_pow({2.0, 0.0}, 100.0)), {linear_2_100, 0.0}, none},
        {CALL(ac_real_pow({kNaN, 0.0}, 0.0)), {kNaN, kNaN}, none},
        {CALL(jac_ac_real_pow({0.0, 0.0}, -1.0)), {+0.0, +0.0}, none},
        {CALL(jac_ac_real_pow({-0.0, 0.0}, 0.0)), {+0.0, +0.0}, none},
        {CALL(jac_ac_real_pow({2.0, 0.0}, 100.0)), {linear_2_100, 0.0}, none},
        // Complex base, complex exponent: exp(w * log z).
        {CALL(ac_pow({0.0, 0.0}, {0.0, 0.0})), {1.0, +0.0}, null_operands},
        {CALL(ac_pow({-0.0, 0.0}, {0.0, -0.0})), {1.0, +0.0}, null_operands},
        {CALL(ac_pow({0.0, 0.0}, {-1.0, 0.0})), {+0.0, +0.0}, none},
        {CALL(ac_pow({0.0, -0.0}, {kNaN, 0.0})), {+0.0, +0.0}, none},
        {CALL(ac_pow({5.0, 0.0}, {0.0, 0.0})), {1.0, +0.0}, none},
        {CALL(ac_pow({kNaN, 1.0}, {-0.0, 0.0})), {1.0, +0.0}, none},
        {CALL(ac_pow({0.0, 1.0}, {0.0, 1.0})), {std::exp(-kPi / 2), 0.0}, none},
        {CALL(ac_pow({-1.0, -0.0}, {1.0, 0.0})), {std::cos(-kPi), std::sin(-kPi)}, none},
        {CALL(ac_pow({2.0, 0.0}, {3.0, 0.0})), {8.0, 0.0}, none, 4},
        {CALL(ac_pow({2.0, 0.0}, {100.0, 0.0})), {linear_2_100, 0.0}, none},
        {CALL(ac_pow({kNaN, 0.0}, {1.0, 0.0})), {kNaN, kNaN}, none},
        {CALL(jac_ac_pow({0.0, 0.0}, {0.0, 0.0})), {+0.0, +0.0}, none},
        {CALL(jac_ac_pow({-0.0, -0.0}, {-1.0, 0.0})), {+0.0, +0.0}, none},
        {CALL(jac_ac_pow({5.0, 0.0}, {0.0, 0.0})), {1.0, +0.0}, none},
        {CALL(jac_ac_pow({0.0, 1.0}, {0.0, 1.0})), {std::exp(-kPi / 2), 0.0}, none},
        {CALL(jac_ac_pow({2.0, 0.0}, {100.0, 0.0})), {linear_2_100, 0.0}, none},
    };
    // The array's length is deduced from its type, so cases cannot become a pointer or a vector. A
    // failing row does not stop the later ones.
    expect_cases(cases);
}

} // namespace
