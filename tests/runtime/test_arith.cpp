// Construction, unary operations and arithmetic in every operand mix.
#include "tests/support/runtime_test.h"

namespace {

class Arith : public RuntimeTest {};

TEST_F(Arith, RealToComplexKeepsTheSignOfZero) {
    EXPECT_TRUE(same_bits(real2complex(-0.0), {-0.0, +0.0}));
    EXPECT_TRUE(same_bits(real2complex(3.5), {3.5, +0.0}));
    EXPECT_TRUE(same_bits(real2complex(kNaN), {kNaN, +0.0}));
}

TEST_F(Arith, UnaryOperations) {
    const UnaryCase cases[] = {
        {"plus returns NaN parts", ac_plus, {kNaN, -0.0}, {kNaN, -0.0}},
        {"plus keeps negative zeros", ac_plus, {-0.0, -0.0}, {-0.0, -0.0}},
        {"minus of zero flips both signs", ac_minus, {0.0, 0.0}, {-0.0, -0.0}},
        {"minus of negative zero", ac_minus, {-0.0, -0.0}, {+0.0, +0.0}},
        {"minus of infinities", ac_minus, {kInf, -kInf}, {-kInf, kInf}},
        {"abs is not the modulus", ac_abs, {-3.0, 4.0}, {3.0, +0.0}},
        {"abs of negative zero", ac_abs, {-0.0, -7.0}, {+0.0, +0.0}},
        {"abs of -inf", ac_abs, {-kInf, kNaN}, {kInf, +0.0}},
    };
    expect_cases(cases);
}

TEST_F(Arith, PlusReturnsTheNaNPayloadUnchanged) {
    const double payload = std::nan("0x1234");
    const ac_complex z = {payload, -payload};
    const ac_complex got = ac_plus(z);
    EXPECT_EQ(fake_host::bits(got.re), fake_host::bits(z.re));
    EXPECT_EQ(fake_host::bits(got.im), fake_host::bits(z.im));
}

TEST_F(Arith, MinusFlipsTheSignBitOfNaN) {
    const ac_complex got = ac_minus({kNaN, -kNaN});
    EXPECT_TRUE(std::signbit(got.re));
    EXPECT_FALSE(std::signbit(got.im));
}

TEST_F(Arith, RealFirstOperations) {
    const RealComplexCase cases[] = {
        {"add keeps im", real_ac_add, 1.0, {2.0, -0.0}, {3.0, -0.0}},
        {"add of -0 to -0 stays -0", real_ac_add, -0.0, {-0.0, 1.0}, {-0.0, 1.0}},
        {"sub negates im", real_ac_sub, 1.0, {1.0, 0.0}, {0.0, -0.0}},
        {"sub of zero im", real_ac_sub, 5.0, {2.0, -3.0}, {3.0, 3.0}},
        {"mul scales without an implied zero", real_ac_mul, 2.0, {kInf, 1.0}, {kInf, 2.0}},
        {"mul by -0 signs zeros", real_ac_mul, -0.0, {1.0, -1.0}, {-0.0, +0.0}},
        {"div plain quotient", real_ac_div, 2.0, {0.0, 1.0}, {0.0, -2.0}},
        {"div by (0,0) is NaN", real_ac_div, 1.0, {0.0, 0.0}, {kNaN, kNaN}},
        {"div den overflows", real_ac_div, 1.0, {1e300, 0.0}, {0.0, -0.0}},
        {"div 1/(1,1)", real_ac_div, 1.0, {1.0, 1.0}, {0.5, -0.5}},
    };
    expect_cases(cases);
}

TEST_F(Arith, ComplexFirstOperations) {
    const ComplexRealCase cases[] = {
        {"add", ac_real_add, {2.0, -0.0}, 1.0, {3.0, -0.0}},
        {"sub keeps im", ac_real_sub, {1.0, 0.0}, 1.0, {0.0, +0.0}},
        {"sub of -0 im", ac_real_sub, {1.0, -0.0}, 1.0, {0.0, -0.0}},
        {"mul", ac_real_mul, {kInf, 1.0}, 2.0, {kInf, 2.0}},
        {"mul of 0 by inf is NaN", ac_real_mul, {0.0, 1.0}, kInf, {kNaN, kInf}},
        {"div by 0", ac_real_div, {1.0, -1.0}, 0.0, {kInf, -kInf}},
        {"div of 0 by 0", ac_real_div, {0.0, 1.0}, 0.0, {kNaN, kInf}},
        {"div by -0", ac_real_div, {1.0, 0.0}, -0.0, {-kInf, kNaN}},
    };
    expect_cases(cases);
}

TEST_F(Arith, ComplexOperations) {
    const ComplexComplexCase cases[] = {
        {"add", ac_add, {1.0, -0.0}, {2.0, -0.0}, {3.0, -0.0}},
        {"add of opposite zeros", ac_add, {0.0, -0.0}, {-0.0, 0.0}, {0.0, 0.0}},
        {"sub", ac_sub, {1.0, 0.0}, {1.0, 0.0}, {0.0, 0.0}},
        {"sub of zeros", ac_sub, {-0.0, -0.0}, {0.0, 0.0}, {-0.0, -0.0}},
        {"mul", ac_mul, {1.0, 2.0}, {3.0, 4.0}, {-5.0, 10.0}},
        {"mul i*i", ac_mul, {0.0, 1.0}, {0.0, 1.0}, {-1.0, 0.0}},
        {"mul zero signs", ac_mul, {0.0, -1.0}, {0.0, 1.0}, {1.0, 0.0}},
        {"mul inf by real gives NaN from 0*inf", ac_mul, {kInf, 0.0}, {2.0, 0.0}, {kInf, kNaN}},
        // Plain branch.
        {"div plain", ac_div, {1.0, 2.0}, {3.0, 4.0}, {11.0 / 25.0, 2.0 / 25.0}},
        {"div by (0,0)", ac_div, {1.0, 1.0}, {0.0, 0.0}, {kNaN, kNaN}},
        {"div den underflows", ac_div, {1.0, 0.0}, {1e-200, 0.0}, {kInf, kNaN}},
        // At exactly 1e150 the plain branch overflows in x * c (or y * d), where
        // the scaled branch would give 1e150.
        {"div real part exactly 1e150 stays plain",
         ac_div,
         {1e300, 0.0},
         {1e150, 0.0},
         {kInf, 0.0}},
        {"div imaginary part exactly 1e150 stays plain",
         ac_div,
         {0.0, 1e300},
         {0.0, 1e150},
         {kInf, 0.0}},
        // Scaled branches.
        {"div branch 1", ac_div, {1.0, 0.0}, {1e300, 0.0}, {1e-300, 0.0}},
        {"div branch 2", ac_div, {1.0, 0.0}, {0.0, 1e300}, {0.0, -1e-300}},
        {"div both huge takes branch 1", ac_div, {1e300, 0.0}, {1e300, 1e300}, {0.5, -0.5}},
        {"div NaN part fails both tests", ac_div, {1.0, 0.0}, {kNaN, 1e300}, {kNaN, kNaN}},
    };
    expect_cases(cases);
}

// The scaled branches, with operands where each step's result is known: an
// exchanged formula, the other branch or the plain quotient gives other bits.
TEST_F(Arith, DivisionScaledBranchesUseTheirOwnFormulas) {
    const ComplexComplexCase cases[] = {
        // Branch 2: q = 3 / 4e150 is too small to change 5q + 7, 7q - 5 or 3q + 4e150, so
        // the parts are 7 / 4e150 and -5 / 4e150; the plain quotient is one ulp away from both.
        {"branch 2", ac_div, {5.0, 7.0}, {3.0, 4e150}, {7.0 / 4e150, -5.0 / 4e150}},
        // Branch 1 on the real part although the imaginary part is larger: q = -5e149 and
        // den = 1e300 q - 2e150 overflows to -inf, so the parts are +0 and -0. Branch 2 would
        // give about (7e-300, -5e-300).
        {"branch 1 with a larger imaginary part",
         ac_div,
         {5.0, 7.0},
         {-2e150, 1e300},
         {+0.0, -0.0}},
    };
    expect_cases(cases);
}

} // namespace
