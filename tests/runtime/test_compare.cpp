// Relational operators, sign, rounding, minimum and maximum in every operand mix.
#include "tests/support/runtime_test.h"

#include <cmath>

namespace {

// Results in the order eq, neq, lt, le, gt, ge.
template <class P, class Q>
struct RelCase {
    const char *name;
    P p;
    Q q;
    // A row with equal operands reads {1, 0, 0, 1, 0, 1}: eq, le and ge hold, the rest do not. A
    // value moved by one place would test a different operator, so the position matters as much as
    // the number.
    int want[6];
};

// The bound of six is part of the type, and expect_relations takes the table by reference, so a
// table of another length does not match. A seventh initialiser fails to compile, but a missing
// one leaves a null pointer that the loop would call.
template <class P, class Q>
using Relations = int (*const[6])(P, Q);

// The tables, the want arrays and the names in expect_relations are tied together only by index.
// Reordering one means reordering the others, since the compiler cannot notice two functions of
// the same signature trading places.
const Relations<ac_complex, ac_complex> kComplexRels = {ac_eq, ac_neq, ac_lt, ac_le, ac_gt, ac_ge};
// The real operand is the first parameter here, so lt asks whether the real number is less than
// the complex one, not the reverse.
const Relations<double, ac_complex> kRealFirstRels = {real_ac_eq, real_ac_neq, real_ac_lt,
                                                      real_ac_le, real_ac_gt,  real_ac_ge};
// The mirrored signature needs its own table: P and Q are exchanged, which makes this a different
// type from the real-first one.
const Relations<ac_complex, double> kComplexFirstRels = {ac_real_eq, ac_real_neq, ac_real_lt,
                                                         ac_real_le, ac_real_gt,  ac_real_ge};

// EXPECT_EQ against exactly 1 or 0, so any other non-zero truth value fails.
template <class P, class Q, std::size_t N>
void expect_relations(const Relations<P, Q> &rels, const RelCase<P, Q> (&cases)[N]) {
    // Used only in failure messages, yet it must follow the table order, or a failure is reported
    // under the wrong operator.
    static const char *const names[6] = {"eq", "neq", "lt", "le", "gt", "ge"};
    for (const auto &c : cases) {
        for (int i = 0; i < 6; ++i) {
            // The operands go in as p, then q, in the order the row lists them. EXPECT_EQ lets the
            // loop continue, so one run shows each operator that disagrees with a row.
            EXPECT_EQ(rels[i](c.p, c.q), c.want[i]) << c.name << ": " << names[i];
        }
    }
}

class Compare : public RuntimeTest {};

// Equality looks at both parts while the four orderings look at the real part alone. For {1, 5}
// and {1, -3} eq is 0, yet le and ge are both 1, so le cannot be rewritten as "lt or eq", nor neq
// as "lt or gt". A NaN real part makes neq the one relation that holds, even for a value compared
// with itself.
TEST_F(Compare, ComplexRelations) {
    const RelCase<ac_complex, ac_complex> cases[] = {
        {"equal with opposite zero im", {1.0, 0.0}, {1.0, -0.0}, {1, 0, 0, 1, 0, 1}},
        {"opposite zero re", {-0.0, 0.0}, {+0.0, 0.0}, {1, 0, 0, 1, 0, 1}},
        {"both parts equal", {2.0, 1.0}, {2.0, 1.0}, {1, 0, 0, 1, 0, 1}},
        {"less ignores im", {1.0, 5.0}, {2.0, -7.0}, {0, 1, 1, 1, 0, 0}},
        {"only im differs", {1.0, 5.0}, {1.0, -3.0}, {0, 1, 0, 1, 0, 1}},
        {"greater", {3.0, 0.0}, {2.0, 0.0}, {0, 1, 0, 0, 1, 1}},
        {"infinities order", {-kInf, 0.0}, {kInf, 0.0}, {0, 1, 1, 1, 0, 0}},
        {"NaN re first", {kNaN, 0.0}, {1.0, 0.0}, {0, 1, 0, 0, 0, 0}},
        {"NaN re second", {1.0, 0.0}, {kNaN, 0.0}, {0, 1, 0, 0, 0, 0}},
        {"same NaN re", {kNaN, 0.0}, {kNaN, 0.0}, {0, 1, 0, 0, 0, 0}},
        {"NaN im reaches only equality", {1.0, kNaN}, {1.0, kNaN}, {0, 1, 0, 1, 0, 1}},
        {"NaN im with smaller re", {1.0, kNaN}, {2.0, 0.0}, {0, 1, 1, 1, 0, 0}},
    };
    expect_relations(kComplexRels, cases);
}

TEST_F(Compare, RealFirstRelations) {
    const RelCase<double, ac_complex> cases[] = {
        {"equality tests im", 2.0, {2.0, 0.5}, {0, 1, 0, 1, 0, 1}},
        {"less ignores im", 1.0, {2.0, 3.0}, {0, 1, 1, 1, 0, 0}},
        {"negative zero im counts as zero", 2.0, {2.0, -0.0}, {1, 0, 0, 1, 0, 1}},
        {"opposite zeros", -0.0, {0.0, 0.0}, {1, 0, 0, 1, 0, 1}},
        {"greater with NaN im", 3.0, {2.0, kNaN}, {0, 1, 0, 0, 1, 1}},
        {"equal re with NaN im", 2.0, {2.0, kNaN}, {0, 1, 0, 1, 0, 1}},
        {"NaN real operand", kNaN, {1.0, 0.0}, {0, 1, 0, 0, 0, 0}},
        {"NaN complex re", 1.0, {kNaN, 0.0}, {0, 1, 0, 0, 0, 0}},
    };
    expect_relations(kRealFirstRels, cases);
}

// Same rules as the real-first test with the operands exchanged, so the ordering results turn
// round: {2, 3} against 1.0 gives gt and ge, where 1.0 against {2, 3} gives lt and le there.
TEST_F(Compare, ComplexFirstRelations) {
    const RelCase<ac_complex, double> cases[] = {
        {"equality tests im", {2.0, 0.5}, 2.0, {0, 1, 0, 1, 0, 1}},
        {"greater ignores im", {2.0, 3.0}, 1.0, {0, 1, 0, 0, 1, 1}},
        {"negative zero im counts as zero", {2.0, -0.0}, 2.0, {1, 0, 0, 1, 0, 1}},
        {"opposite zeros", {0.0, 0.0}, -0.0, {1, 0, 0, 1, 0, 1}},
        {"less with NaN im", {1.0, kNaN}, 2.0, {0, 1, 1, 1, 0, 0}},
        {"equal re with NaN im", {2.0, kNaN}, 2.0, {0, 1, 0, 1, 0, 1}},
        {"NaN complex re", {kNaN, 0.0}, 1.0, {0, 1, 0, 0, 0, 0}},
        {"NaN real operand", {1.0, 0.0}, kNaN, {0, 1, 0, 0, 0, 0}},
    };
    expect_relations(kComplexFirstRels, cases);
}

TEST_F(Compare, SignAndRounding) {
    // This is 0.5 - 2^-54. Adding 0.5 gives 1 - 2^-54, halfway between two doubles, and the tie
    // goes to the even one, 1.0. The expected result is therefore 1, although the number lies
    // below one half.
    const double below_half = std::nextafter(0.5, 0.0);
    // Doubles of this size are one apart, so adding 0.5 falls halfway between 2^52 + 1 and 2^52 +
    // 2 and the tie goes to the even neighbour. The expected result is one higher than an input
    // that was already an integer.
    const double odd_above_2p52 = 4503599627370497.0; // 2^52 + 1
    // The imaginary input is dropped and +0.0 expected in its place, even when it is NaN. Zero
    // signs are spelled out because the functions differ on them: for -0.0, sign and trunc give
    // +0.0 while floor and round give -0.0, and round turns even +0.0 into -0.0.
    const UnaryCase cases[] = {
        {"sign positive", ac_sign, {3.0, -2.0}, {1.0, +0.0}},
        {"sign of subnormal", ac_sign, {5e-324, 0.0}, {1.0, +0.0}},
        {"sign of -0 is +0", ac_sign, {-0.0, 4.0}, {+0.0, +0.0}},
        {"sign negative", ac_sign, {-5.0, 0.0}, {-1.0, +0.0}},
        {"sign of NaN is -1", ac_sign, {kNaN, 1.0}, {-1.0, +0.0}},
        {"sign of -inf", ac_sign, {-kInf, kNaN}, {-1.0, +0.0}},

        {"ceil", ac_ceil, {1.2, -1.0}, {2.0, +0.0}},
        {"ceil keeps -0 of the result", ac_ceil, {-0.5, 3.0}, {-0.0, +0.0}},
        {"ceil of NaN", ac_ceil, {kNaN, -0.0}, {kNaN, +0.0}},
        {"floor", ac_floor, {-1.2, 5.0}, {-2.0, +0.0}},
        {"floor of -0", ac_floor, {-0.0, -1.0}, {-0.0, +0.0}},
        {"floor of inf", ac_floor, {kInf, 0.0}, {kInf, +0.0}},

        {"round 2.5 away from zero", ac_round, {2.5, 1.0}, {3.0, +0.0}},
        {"round -2.5 away from zero", ac_round, {-2.5, 0.0}, {-3.0, +0.0}},
        {"round 0.5", ac_round, {0.5, 0.0}, {1.0, +0.0}},
        {"round -0.5", ac_round, {-0.5, 0.0}, {-1.0, +0.0}},
        {"round 1.4", ac_round, {1.4, 0.0}, {1.0, +0.0}},
        {"round -1.4", ac_round, {-1.4, 0.0}, {-1.0, +0.0}},
        {"round largest below 0.5: sum rounds to 1", ac_round, {below_half, 0.0}, {1.0, +0.0}},
        {"round of its negation", ac_round, {-below_half, 0.0}, {-1.0, +0.0}},
        {"round 0.3", ac_round, {0.3, 0.0}, {+0.0, +0.0}},
        {"round -0.3", ac_round, {-0.3, 0.0}, {-0.0, +0.0}},
        {"round +0 gives -0", ac_round, {+0.0, 2.0}, {-0.0, +0.0}},
        {"round -0 gives -0", ac_round, {-0.0, 0.0}, {-0.0, +0.0}},
        {"round odd above 2^52: sum ties to even",
         ac_round,
         {odd_above_2p52, 0.0},
         {odd_above_2p52 + 1.0, +0.0}},
        {"round NaN", ac_round, {kNaN, 0.0}, {kNaN, +0.0}},

        {"trunc 2.7", ac_trunc, {2.7, -1.0}, {2.0, +0.0}},
        {"trunc -2.7", ac_trunc, {-2.7, 0.0}, {-2.0, +0.0}},
        {"trunc -0 gives +0", ac_trunc, {-0.0, 0.0}, {+0.0, +0.0}},
        {"trunc -0.5 gives -0", ac_trunc, {-0.5, 0.0}, {-0.0, +0.0}},
        {"trunc 0.5", ac_trunc, {0.5, 0.0}, {+0.0, +0.0}},
        {"trunc -inf", ac_trunc, {-kInf, 0.0}, {-kInf, +0.0}},
        {"trunc NaN", ac_trunc, {kNaN, 0.0}, {kNaN, +0.0}},
    };
    expect_cases(cases);
}

// The rows fit one rule: take the first operand if it compares strictly less (or greater, for the
// maximum), else the second. Ties and NaNs thus select the second, which makes operand order
// matter: the minimum of NaN and 3 is 3, but of 3 and NaN is NaN.
TEST_F(Compare, ComplexMinimumAndMaximum) {
    const ComplexComplexCase cases[] = {
        {"min first", ac_fmin, {1.0, -5.0}, {2.0, -7.0}, {1.0, +0.0}},
        {"min second", ac_fmin, {4.0, 1.0}, {2.0, 1.0}, {2.0, +0.0}},
        {"min NaN first selects second", ac_fmin, {kNaN, 0.0}, {3.0, 0.0}, {3.0, +0.0}},
        {"min NaN second is returned", ac_fmin, {3.0, 0.0}, {kNaN, 0.0}, {kNaN, +0.0}},
        {"min tie selects second +0", ac_fmin, {-0.0, 1.0}, {+0.0, 2.0}, {+0.0, +0.0}},
        {"min tie selects second -0", ac_fmin, {+0.0, 1.0}, {-0.0, 2.0}, {-0.0, +0.0}},
        {"max first", ac_fmax, {5.0, 1.0}, {2.0, 1.0}, {5.0, +0.0}},
        {"max second", ac_fmax, {-kInf, 1.0}, {-1.0, -1.0}, {-1.0, +0.0}},
        {"max NaN first selects second", ac_fmax, {kNaN, 0.0}, {3.0, 0.0}, {3.0, +0.0}},
        {"max NaN second is returned", ac_fmax, {3.0, 0.0}, {kNaN, 0.0}, {kNaN, +0.0}},
        {"max tie selects second -0", ac_fmax, {+0.0, 0.0}, {-0.0, 0.0}, {-0.0, +0.0}},
    };
    expect_cases(cases);
}

// Selection by strict comparison holds here too, so a tie between zeros shows which operand was
// taken: -0.0 with {0, -1} gives +0.0, and {0, 1} with -0.0 gives -0.0. The result's imaginary
// part is +0.0 even when the complex operand is chosen.
TEST_F(Compare, MixedMinimumAndMaximum) {
    const RealComplexCase real_first[] = {
        {"max tie ignores im", real_ac_fmax, 2.0, {2.0, 9.0}, {2.0, +0.0}},
        {"max first", real_ac_fmax, 3.0, {2.0, 9.0}, {3.0, +0.0}},
        {"min first", real_ac_fmin, 1.0, {2.0, kNaN}, {1.0, +0.0}},
        {"min tie selects second", real_ac_fmin, -0.0, {0.0, -1.0}, {+0.0, +0.0}},
        {"min NaN first", real_ac_fmin, kNaN, {2.0, 0.0}, {2.0, +0.0}},
        {"max NaN second", real_ac_fmax, 2.0, {kNaN, 0.0}, {kNaN, +0.0}},
    };
    expect_cases(real_first);
    const ComplexRealCase complex_first[] = {
        {"min first", ac_real_fmin, {1.0, 7.0}, 2.0, {1.0, +0.0}},
        {"min tie selects second", ac_real_fmin, {0.0, 1.0}, -0.0, {-0.0, +0.0}},
        {"min NaN first", ac_real_fmin, {kNaN, 1.0}, 2.0, {2.0, +0.0}},
        {"max second", ac_real_fmax, {1.0, -3.0}, 2.0, {2.0, +0.0}},
        {"max tie selects second", ac_real_fmax, {-0.0, 1.0}, 0.0, {+0.0, +0.0}},
        {"max NaN second", ac_real_fmax, {1.0, 0.0}, kNaN, {kNaN, +0.0}},
    };
    expect_cases(complex_first);
}

} // namespace
