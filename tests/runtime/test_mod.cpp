// Modulo on reals and complex values and the scaling of physical values.
#include "tests/support/runtime_test.h"

#include <cstdint>

namespace {

// Expected in the scaling table wherever the result is NaN or outside the 64-bit range, on either
// side. It is also the exact answer for -2^62 times 2, so the value alone does not tell an
// overflow from a valid result.
constexpr std::int64_t kMin64 = INT64_MIN;
// A power of two converts to double exactly, so the products near the range limits below depend on
// the factor alone.
constexpr std::int64_t k2p62 = std::int64_t{1} << 62;
const char *const kModMessage = "MOD(X, 0.0) is undefined";
const char *const kDivMessage = "Divide by 0 error";

// There is no name field; a failure is identified by printing x and y.
struct RealModCase {
    double x;
    double y;
    double want;
    bool reports;
};

// Both scaling functions share this signature, so one table can hold the rows of each and the op
// field selects the function.
struct PhysCase {
    const char *name;
    std::int64_t (*op)(std::int64_t, double);
    std::int64_t p;
    double operand;
    std::int64_t want;
    bool reports;
};

// A row can expect one report or none. The empty list matters as much as the other: it checks that
// NaN and infinite operands stay silent.
Reports expected_reports(bool reported, const char *message) {
    return reported ? Reports{message} : Reports{};
}

class Mod : public RuntimeTest {};

// A non-zero finite result takes the sign of the divisor, as x - y * floor(x / y) does: for -7 and
// 3 the quotient floors to -3, giving -7 + 9 = 2, and for 7 and -3 it gives 7 - 9 = -2. C's fmod
// would return -1 and 1 instead.
TEST_F(Mod, RealModulo) {
    const RealModCase cases[] = {
        // Every sign combination, integral and fractional.
        {7.0, 3.0, 1.0, false},
        {-7.0, 3.0, 2.0, false},
        {7.0, -3.0, -2.0, false},
        {-7.0, -3.0, -1.0, false},
        {5.5, 2.0, 1.5, false},
        {-5.5, 2.0, 0.5, false},
        {5.5, -2.0, -0.5, false},
        {-5.5, -2.0, -1.5, false},
        // Exact multiples give +0.0.
        {6.0, -3.0, +0.0, false},
        {-6.0, 3.0, +0.0, false},
        {-6.0, -3.0, +0.0, false},
        // -0.0 is not negative: -0.0 - 3 * 0 keeps the sign of x.
        {-0.0, 3.0, -0.0, false},
        {-0.0, -3.0, -0.0, false},
        {+0.0, -3.0, +0.0, false},
        // Infinities and NaNs give NaN without a report.
        {kInf, 3.0, kNaN, false},
        {3.0, kInf, kNaN, false},
        {-3.0, -kInf, kNaN, false},
        {kNaN, 3.0, kNaN, false},
        {3.0, kNaN, kNaN, false},
        // A zero divisor reports once and gives NaN for every x.
        {4.0, 0.0, kNaN, true},
        {4.0, -0.0, kNaN, true},
        {0.0, 0.0, kNaN, true},
        {-4.0, 0.0, kNaN, true},
        {-4.0, -0.0, kNaN, true},
        {-0.0, -0.0, kNaN, true},
        {kInf, 0.0, kNaN, true},
        {kNaN, 0.0, kNaN, true},
    };
    for (const auto &c : cases) {
        // Clears what the previous row reported; otherwise a zero-divisor row would make the
        // silent rows after it fail.
        fake_host::reset();
        EXPECT_TRUE(same_bits(real_mod(c.x, c.y), c.want)) << c.x << " mod " << c.y;
        EXPECT_TRUE(reports_are(expected_reports(c.reports, kModMessage))) << c.x << " mod " << c.y;
    }
}

// Only the real parts decide the result: {-7, -1} mod {3, 2} is 2, as for the plain reals, with
// +0.0 as the imaginary part. That part stays +0.0 even when a zero divisor makes the real part
// NaN.
TEST_F(Mod, ComplexModuloReadsRealPartsOnly) {
    const Reports none;
    const Reports mod_zero = {kModMessage};
    const ComplexComplexCase cases[] = {
        {"imaginary parts ignored", ac_mod, {7.0, 9.0}, {3.0, -4.0}, {1.0, +0.0}, none},
        {"negative dividend", ac_mod, {-7.0, -1.0}, {3.0, 2.0}, {2.0, +0.0}, none},
        {"-0 dividend", ac_mod, {-0.0, 5.0}, {3.0, 1.0}, {-0.0, +0.0}, none},
        // The divisor's imaginary part is ignored in the zero test too.
        {"zero real divisor", ac_mod, {7.0, 0.0}, {0.0, 5.0}, {kNaN, +0.0}, mod_zero},
        {"-0 real divisor with NaN parts",
         ac_mod,
         {7.0, kNaN},
         {-0.0, kNaN},
         {kNaN, +0.0},
         mod_zero},
    };
    expect_cases(cases);
}

TEST_F(Mod, PhysicalScaling) {
    // The largest double below 2. Times 2^62 it gives 2^63 - 1024, which still fits and equals
    // INT64_MAX - 1023.
    const double below_two = 2.0 - 0x1p-52;
    // The smallest double above 2. Times -2^62 it gives -2^63 - 2048, the first double below the
    // 64-bit range.
    const double above_two = 2.0 + 0x1p-51;
    // Results are floored, so -7 * 0.5 = -3.5 becomes -4 and a tiny negative product becomes -1.
    // The integer is converted to double first, which turns 2^53 + 1 into 2^53. Only a zero
    // divisor is reported; overflow and NaN yield kMin64 silently.
    const PhysCase cases[] = {
        {"mul", phys_ac_mul, 7, 0.5, 3, false},
        {"mul rounds down, not toward zero", phys_ac_mul, -7, 0.5, -4, false},
        {"mul exact", phys_ac_mul, 6, 0.5, 3, false},
        {"mul tiny negative floors to -1", phys_ac_mul, -1, 1e-300, -1, false},
        {"mul by -0", phys_ac_mul, 5, -0.0, 0, false},
        {"mul rounds p to a double first", phys_ac_mul, (std::int64_t{1} << 53) + 1, 1.0,
         std::int64_t{1} << 53, false},
        {"mul largest double below 2^63", phys_ac_mul, k2p62, below_two, INT64_MAX - 1023, false},
        {"mul reaching 2^63", phys_ac_mul, k2p62, 2.0, kMin64, false},
        {"mul 2^62 by 4", phys_ac_mul, k2p62, 4.0, kMin64, false},
        {"mul reaching -2^63 exactly", phys_ac_mul, -k2p62, 2.0, kMin64, false},
        {"mul -2^62 by 1.5", phys_ac_mul, -k2p62, 1.5, -k2p62 - k2p62 / 2, false},
        {"mul below -2^63", phys_ac_mul, -k2p62, above_two, kMin64, false},
        {"mul by NaN", phys_ac_mul, 3, kNaN, kMin64, false},
        {"mul by inf", phys_ac_mul, 3, kInf, kMin64, false},
        {"mul by -inf", phys_ac_mul, 3, -kInf, kMin64, false},
        {"mul 0 by inf is NaN", phys_ac_mul, 0, kInf, kMin64, false},

        {"div", phys_ac_div, 7, 2.0, 3, false},
        {"div rounds down, not toward zero", phys_ac_div, -7, 2.0, -4, false},
        {"div by negative", phys_ac_div, 7, -2.0, -4, false},
        {"div both negative", phys_ac_div, -7, -2.0, 3, false},
        {"div by inf", phys_ac_div, -5, kInf, 0, false},
        {"div of the lowest value by 1", phys_ac_div, kMin64, 1.0, kMin64, false},
        {"div of the lowest value by -1 overflows", phys_ac_div, kMin64, -1.0, kMin64, false},
        {"div overflowing the range", phys_ac_div, 1, 1e-300, kMin64, false},
        {"div by NaN is not reported", phys_ac_div, 5, kNaN, kMin64, false},
        {"div by 0", phys_ac_div, 5, 0.0, kMin64, true},
        {"div by -0", phys_ac_div, 5, -0.0, kMin64, true},
        {"div 0 by 0", phys_ac_div, 0, 0.0, kMin64, true},
        {"div negative by 0", phys_ac_div, -5, 0.0, kMin64, true},
    };
    for (const auto &c : cases) {
        fake_host::reset();
        EXPECT_EQ(c.op(c.p, c.operand), c.want) << c.name;
        // Checked after the call above, since that call is what produces the report.
        EXPECT_TRUE(reports_are(expected_reports(c.reports, kDivMessage))) << c.name;
    }
}

} // namespace
