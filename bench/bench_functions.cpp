// The runtime's functions beside std::complex<double>'s, each with the floor
// of the mathematics-library calls that its own formula makes; and the
// operations without a standard counterpart, timed alone.
#include <cmath>

#include "bench/bench_main.h"

namespace bench {

namespace {

using Col = Column;

// ---- Arguments of the mathematics-library calls, as each formula forms them

// The logarithm's calls: sqrt of the squared modulus, log of the modulus,
// atan2 of the parts. Fills v[at..at+3].
void log_args(FloorArgs &f, int at, ac_complex z) {
    // The order of these lines matters, since the next slot is the root of this one. For z = 3 +
    // 4i the four slots become 25, 5, 4 and 3, with the imaginary part first because atan2 takes y
    // before x.
    f.v[at] = z.re * z.re + z.im * z.im;
    f.v[at + 1] = std::sqrt(f.v[at]);
    f.v[at + 2] = z.im;
    f.v[at + 3] = z.re;
}
// Adding the results makes every call contribute to the return value, so the compiler cannot drop
// one as unused. The sum itself has no meaning. The other floors are built the same way.
double log_calls(const FloorArgs &f, int at) {
    return std::sqrt(f.v[at]) + std::log(f.v[at + 1]) + std::atan2(f.v[at + 2], f.v[at + 3]);
}

// The square root's calls: the logarithm's sqrt and atan2, sqrt of the
// modulus, then cos and sin of half the argument. Fills v[at..at+4].
void sqrt_args(FloorArgs &f, int at, ac_complex z) {
    // Reuses the logarithm's four slots, so a change to their layout there also changes what
    // sqrt_calls and floor_cbrt read.
    log_args(f, at, z);
    // For z = 3 + 4i this is 0.9273 / 2 = 0.4636, and sqrt(5) times its cosine and sine gives the
    // root 2 + i.
    f.v[at + 4] = std::atan2(z.im, z.re) / 2.0;
}
// The second square root reads the modulus in slot at + 1, where log_calls takes its logarithm
// instead.
double sqrt_calls(const FloorArgs &f, int at) {
    return std::sqrt(f.v[at]) + std::sqrt(f.v[at + 1]) + std::atan2(f.v[at + 2], f.v[at + 3]) +
           std::cos(f.v[at + 4]) + std::sin(f.v[at + 4]);
}

// The exponential's calls: exp of the real part, cos and sin of the imaginary part.
void exp_args(FloorArgs &f, int at, ac_complex z) {
    // Takes two slots. A caller that also stores the logarithm's arguments must start these at
    // slot 4 or later, as the power functions do.
    f.v[at] = z.re;
    f.v[at + 1] = z.im;
}
double exp_calls(const FloorArgs &f, int at) {
    return std::exp(f.v[at]) + std::cos(f.v[at + 1]) + std::sin(f.v[at + 1]);
}

// sin, cos, cosh, sinh of a circular and a hyperbolic argument.
double circ_hyp_calls(double c, double h) {
    return std::sin(c) + std::cos(c) + std::cosh(h) + std::sinh(h);
}

// The second parameter is unnamed because the operation has one operand, but it has to stay:
// add_floor hands both drawn values to every PrepareFn. The work done here, library calls
// included, happens at registration and is not timed.
FloorArgs args_exp(ac_complex a, ac_complex) {
    FloorArgs f{};
    exp_args(f, 0, a);
    return f;
}
double floor_exp(FloorArgs f) {
    return exp_calls(f, 0);
}

FloorArgs args_log(ac_complex a, ac_complex) {
    FloorArgs f{};
    log_args(f, 0, a);
    return f;
}
double floor_log(FloorArgs f) {
    return log_calls(f, 0);
}

FloorArgs args_log_base(ac_complex a, ac_complex b) {
    FloorArgs f{};
    log_args(f, 0, a);
    // Slot 4 is the first one free after log_args. Only the real part of the base is used, so it
    // must be positive for the logarithm in floor_log_base.
    f.v[4] = b.re;
    return f;
}
double floor_log_base(FloorArgs f) {
    return log_calls(f, 0) + std::log(f.v[4]);
}

FloorArgs args_sqrt(ac_complex a, ac_complex) {
    FloorArgs f{};
    sqrt_args(f, 0, a);
    return f;
}
double floor_sqrt(FloorArgs f) {
    return sqrt_calls(f, 0);
}

FloorArgs args_cbrt(ac_complex a, ac_complex) {
    FloorArgs f{};
    sqrt_args(f, 0, a);
    // Replaces the half angle that sqrt_args stored in this slot with a third of the argument. For
    // 3 + 4i that is 0.9273 / 3 = 0.3091. Doing this before sqrt_args would lose the value.
    f.v[4] = std::atan2(a.im, a.re) / 3.0;
    return f;
}
// Differs from sqrt_calls in one call: the modulus goes through cbrt instead of a second sqrt.
double floor_cbrt(FloorArgs f) {
    return std::sqrt(f.v[0]) + std::cbrt(f.v[1]) + std::atan2(f.v[2], f.v[3]) + std::cos(f.v[4]) +
           std::sin(f.v[4]);
}

// exp(w log z): the logarithm's calls, then the exponential's at w * log z.
FloorArgs args_pow(ac_complex z, ac_complex w) {
    FloorArgs f{};
    log_args(f, 0, z);
    // The exponential's argument has to be the real product w * log z, because the cost of exp,
    // cos and sin can depend on their input. The runtime's own logarithm and product form it
    // beforehand, outside the timed loop.
    exp_args(f, 4, ac_mul(w, ac_log_n(z)));
    return f;
}
FloorArgs args_real_exp_pow(ac_complex z, ac_complex y) {
    FloorArgs f{};
    log_args(f, 0, z);
    // Uses the real part of the exponent alone, the same part that as<double> hands to an
    // operation with a double operand.
    exp_args(f, 4, real_ac_mul(y.re, ac_log_n(z)));
    return f;
}
double floor_log_exp(FloorArgs f) {
    return log_calls(f, 0) + exp_calls(f, 4);
}

// x**y with a positive real base and a complex exponent: log, pow, cos, sin.
FloorArgs args_real_base_pow(ac_complex x, ac_complex y) {
    // The base must be positive, or the logarithm below is not finite. With x = 2 and y = 3 + i
    // the slots are 2, 3 and 0.6931: pow(2, 3) gives the modulus 8 when multiplied out, and the
    // last slot is the angle of the result.
    FloorArgs f{};
    f.v[0] = x.re;
    f.v[1] = y.re;
    f.v[2] = y.im * std::log(x.re);
    return f;
}
double floor_real_base_pow(FloorArgs f) {
    return std::log(f.v[0]) + std::pow(f.v[0], f.v[1]) + std::cos(f.v[2]) + std::sin(f.v[2]);
}

// z**n in polar form: sqrt, pow, atan2, cos, sin.
FloorArgs args_int_pow(ac_complex z, ac_complex n) {
    FloorArgs f{};
    f.v[0] = z.re * z.re + z.im * z.im;
    f.v[1] = std::sqrt(f.v[0]);
    // Goes through an integer as as<std::int64_t> does, so the floor and the timed function see
    // the same exponent even if the drawn value had a fraction.
    f.v[2] = static_cast<double>(static_cast<std::int64_t>(n.re));
    f.v[3] = z.im;
    f.v[4] = z.re;
    // The angle is n times the argument. For z = 3 + 4i and n = 2 the slots are 25, 5, 2, 4, 3 and
    // 1.8546, and pow(5, 2) = 25 is the modulus of the square.
    f.v[5] = f.v[2] * std::atan2(z.im, z.re);
    return f;
}
double floor_int_pow(FloorArgs f) {
    return std::sqrt(f.v[0]) + std::pow(f.v[1], f.v[2]) + std::atan2(f.v[3], f.v[4]) +
           std::cos(f.v[5]) + std::sin(f.v[5]);
}

FloorArgs args_circ(ac_complex a, ac_complex) {
    // Slot 0 holds the real part and slot 1 the imaginary part; the remaining slots are zero. The
    // floors that follow choose which part is circular and which hyperbolic.
    return FloorArgs{{a.re, a.im}};
}
// Sine and cosine share this floor, since the parts of both are products of sin or cos of the real
// part with cosh or sinh of the imaginary part.
double floor_sin_cos(FloorArgs f) {
    return circ_hyp_calls(f.v[0], f.v[1]);
}
// Swaps the two parts: for the hyperbolic sine the real part is the hyperbolic argument and the
// imaginary part the circular one.
double floor_sh(FloorArgs f) {
    return circ_hyp_calls(f.v[1], f.v[0]);
}
// Counts the four calls twice, as for a sine and a cosine evaluated separately, eight calls in
// all.
double floor_tan(FloorArgs f) {
    return circ_hyp_calls(f.v[0], f.v[1]) + circ_hyp_calls(f.v[0], f.v[1]);
}
// Counts one exp in place of cosh and sinh, so this floor is three calls where floor_sh has four.
double floor_ch(FloorArgs f) {
    return std::exp(f.v[0]) + std::cos(f.v[1]) + std::sin(f.v[1]);
}

FloorArgs args_th(ac_complex a, ac_complex) {
    FloorArgs f{};
    // The hyperbolic tangent can be written with the single exponential exp(2z), so floor_exp
    // serves it at the doubled argument. For a = 1 + 0.5i the slots are 2 and 1.
    exp_args(f, 0, ac_real_mul(a, 2.0));
    return f;
}

// log(z + sqrt(z*z + c)): the square root's calls, then the logarithm's.
FloorArgs inv_hyp_args(ac_complex z, double c) {
    FloorArgs f{};
    // The constant c is real, so it is added to the real part alone. With z = 2 and c = -1, s is
    // 3, the second logarithm is taken at 2 + 1.732 = 3.732, and its value 1.317 is the inverse
    // hyperbolic cosine of 2.
    ac_complex s = ac_mul(z, z);
    s.re += c;
    sqrt_args(f, 0, s);
    // sqrt_args fills slots 0 to 4, so the logarithm starts at 5 and ends at 8, within the twelve
    // slots of FloorArgs. floor_inv_hyp must use the same two offsets.
    log_args(f, 5, ac_add(z, ac_sqrt(s)));
    return f;
}
double floor_inv_hyp(FloorArgs f) {
    return sqrt_calls(f, 0) + log_calls(f, 5);
}
FloorArgs args_ash(ac_complex a, ac_complex) {
    return inv_hyp_args(a, 1.0);
}
FloorArgs args_ach(ac_complex a, ac_complex) {
    return inv_hyp_args(a, -1.0);
}
FloorArgs args_asin(ac_complex a, ac_complex) {
    // Passes i * a, whose parts are -a.im and a.re, because asin(a) equals -i * asinh(i * a). The
    // outer factor costs no library call.
    return inv_hyp_args(ac_complex{-a.im, a.re}, 1.0);
}

// 0.5 log((1 + z) / (1 - z)): the logarithm's calls at the quotient.
FloorArgs ath_args(ac_complex z) {
    FloorArgs f{};
    // The factor 0.5 and the division make no library call, so floor_log covers the whole formula.
    // With z = 0.5 the quotient is 3 and the slots are 9, 3, 0 and 3.
    log_args(f, 0, ac_div(ac_complex{1.0 + z.re, z.im}, ac_complex{1.0 - z.re, -z.im}));
    return f;
}
FloorArgs args_ath(ac_complex a, ac_complex) {
    return ath_args(a);
}
FloorArgs args_atan(ac_complex a, ac_complex) {
    // Multiplies by i as args_asin does, since atan(a) equals -i * atanh(i * a).
    return ath_args(ac_complex{-a.im, a.re});
}
FloorArgs args_atan2(ac_complex a, ac_complex b) {
    // The second operand is divided by the first, and the quotient is then multiplied by i. The
    // two variants below differ only in which operand contributes just its real part.
    const ac_complex q = ac_div(b, a);
    return ath_args(ac_complex{-q.im, q.re});
}
FloorArgs args_real_atan2(ac_complex a, ac_complex b) {
    const ac_complex q = ac_real_div(b, a.re);
    return ath_args(ac_complex{-q.im, q.re});
}
FloorArgs args_atan2_real(ac_complex a, ac_complex b) {
    const ac_complex q = real_ac_div(b.re, a);
    return ath_args(ac_complex{-q.im, q.re});
}

// Operands with a whole-number real part, for the integer operands.
OperandSet whole(OperandSet set, bool first, bool second) {
    // Works on its own copy of the set, and relies on both arrays having equal length, which
    // make_operands ensures.
    for (std::size_t i = 0; i < set.first.size(); ++i) {
        if (first) {
            // Rounds down and not towards zero, so -0.5 becomes -1. Draws from -8 up to 9 thus
            // give the whole numbers -8 to 8 with equal chance.
            set.first[i].re = std::floor(set.first[i].re);
        }
        if (second) {
            set.second[i].re = std::floor(set.second[i].re);
        }
    }
    return set;
}

// Puts three benchmarks under one operation name, which is how they meet in one table row. The
// floor has to be prepared from the same operand set as the other two, or its ratio would compare
// different inputs.
template <class Ours, class Theirs>
void compare1(const char *op, const char *counterpart, Ours ours, Theirs theirs, FloorFn floor,
              PrepareFn prepare, const OperandSet &ops) {
    add_unary(Entry{op, counterpart, Col::ours}, ours, ops);
    add_unary(Entry{op, counterpart, Col::standard}, theirs, ops);
    add_floor(op, floor, prepare, ops);
}

template <class Ours, class Theirs>
void compare2(const char *op, const char *counterpart, Ours ours, Theirs theirs, FloorFn floor,
              PrepareFn prepare, const OperandSet &ops) {
    add_binary(Entry{op, counterpart, Col::ours}, ours, ops);
    add_binary(Entry{op, counterpart, Col::standard}, theirs, ops);
    // A null floor leaves that column empty, and the table then judges the operation against the
    // standard time.
    if (floor != nullptr) {
        add_floor(op, floor, prepare, ops);
    }
}

} // namespace

// Each operand set below has its own seed and keeps its functions within a suitable domain. Sets
// are shared by operations with the same kind of operands.
void register_functions() {
    const Region unit{-3, 3, -3, 3};
    const OperandSet z = make_operands(unit, unit, 2);
    // Exponential operands up to 20 in the real part: below the linear continuation.
    const OperandSet ez = make_operands(Region{-20, 20, -3, 3}, unit, 3);
    const OperandSet pz = make_operands(unit, Region{-2, 2, -2, 2}, 4);
    // The zero imaginary range makes these bases real, and the lower bound of 0.1 keeps their
    // logarithm finite.
    const OperandSet real_base = make_operands(Region{0.1, 10, 0, 0}, Region{-3, 3, -3, 3}, 5);
    // Rounding down turns the bases into 1 to 99, so none is zero.
    const OperandSet int_base = whole(make_operands(Region{1, 100, 0, 0}, unit, 6), true, false);
    const OperandSet int_exp = whole(make_operands(unit, Region{-8, 9, 0, 0}, 7), false, true);
    // Bases from 1.5 up keep the divisor log(base) away from zero; at 1.5 it is about 0.405.
    const OperandSet log_base = make_operands(unit, Region{1.5, 10, 0, 0}, 8);
    const OperandSet real_pow_ops = make_operands(Region{0.1, 10, 0, 0}, unit, 9);
    const OperandSet int_real_ops =
        whole(make_operands(Region{1, 100, 0, 0}, unit, 10), true, false);

    compare1("ac_exp", "`std::exp`", ac_exp, std_ops::exp, floor_exp, args_exp, ez);
    compare1("ac_log_n", "`std::log`", ac_log_n, std_ops::log, floor_log, args_log, z);
    compare1("ac_sqrt", "`std::sqrt`", ac_sqrt, std_ops::sqrt, floor_sqrt, args_sqrt, z);
    compare2("ac_pow", "`std::pow(complex, complex)`", ac_pow, std_ops::pow, floor_log_exp,
             args_pow, pz);
    // The jac_ functions run on the same operands, counterpart and floor as the names without the
    // prefix, so the two rows can be compared directly.
    compare2("jac_ac_pow", "`std::pow(complex, complex)`", jac_ac_pow, std_ops::pow, floor_log_exp,
             args_pow, pz);
    compare2("ac_real_pow", "`std::pow(complex, double)`", ac_real_pow, std_ops::pow_real,
             floor_log_exp, args_real_exp_pow, pz);
    compare2("jac_ac_real_pow", "`std::pow(complex, double)`", jac_ac_real_pow, std_ops::pow_real,
             floor_log_exp, args_real_exp_pow, pz);
    compare2("real_ac_pow", "`std::pow(double, complex)`", real_ac_pow, std_ops::real_pow,
             floor_real_base_pow, args_real_base_pow, real_base);
    compare2("jac_real_ac_pow", "`std::pow(double, complex)`", jac_real_ac_pow, std_ops::real_pow,
             floor_real_base_pow, args_real_base_pow, real_base);
    compare2("int_ac_pow", "`std::pow(double, complex)`", int_ac_pow, std_ops::real_pow,
             floor_real_base_pow, args_real_base_pow, int_base);
    compare2("jac_int_ac_pow", "`std::pow(double, complex)`", jac_int_ac_pow, std_ops::real_pow,
             floor_real_base_pow, args_real_base_pow, int_base);
    compare2("ac_int_pow", "`std::pow(complex, int)`", ac_int_pow, std_ops::pow_int, floor_int_pow,
             args_int_pow, int_exp);
    compare2("jac_ac_int_pow", "`std::pow(complex, int)`", jac_ac_int_pow, std_ops::pow_int,
             floor_int_pow, args_int_pow, int_exp);
    // One pow call each, as std::pow's; positive bases, so no modf either.
    compare2("real_pow", "`std::pow(double, double)`", real_pow, std_ops::pow_dd, nullptr, nullptr,
             real_pow_ops);
    compare2("int_real_pow", "`std::pow(double, double)`", int_real_pow, std_ops::pow_dd, nullptr,
             nullptr, int_real_ops);
    // Registered without compare1 because it gets no floor; its argument is the real part of each
    // drawn value.
    add_unary(Entry{"math_real_exp", "`std::exp(double)`", Col::ours}, math_real_exp, ez);
    add_unary(Entry{"math_real_exp", "`std::exp(double)`", Col::standard}, std_ops::exp_d, ez);

    compare1("ac_sin", "`std::sin`", ac_sin, std_ops::sin, floor_sin_cos, args_circ, z);
    compare1("ac_cos", "`std::cos`", ac_cos, std_ops::cos, floor_sin_cos, args_circ, z);
    compare1("ac_tan", "`std::tan`", ac_tan, std_ops::tan, floor_tan, args_circ, z);
    compare1("ac_sh", "`std::sinh`", ac_sh, std_ops::sinh, floor_sh, args_circ, z);
    compare1("ac_ch", "`std::cosh`", ac_ch, std_ops::cosh, floor_ch, args_circ, z);
    compare1("ac_th", "`std::tanh`", ac_th, std_ops::tanh, floor_exp, args_th, z);
    compare1("ac_asin", "`std::asin`", ac_asin, std_ops::asin, floor_inv_hyp, args_asin, z);
    // Shares args_ach with ac_ach, since both formulas take the logarithm of z + sqrt(z*z - 1).
    compare1("ac_acos", "`std::acos`", ac_acos, std_ops::acos, floor_inv_hyp, args_ach, z);
    compare1("ac_atan", "`std::atan`", ac_atan, std_ops::atan, floor_log, args_atan, z);
    compare1("ac_ash", "`std::asinh`", ac_ash, std_ops::asinh, floor_inv_hyp, args_ash, z);
    compare1("ac_ach", "`std::acosh`", ac_ach, std_ops::acosh, floor_inv_hyp, args_ach, z);
    compare1("ac_ath", "`std::atanh`", ac_ath, std_ops::atanh, floor_log, args_ath, z);

    // No standard counterpart: timed beside their floor only.
    add_unary(Entry{"ac_cbrt", "", Col::ours}, ac_cbrt, z);
    add_floor("ac_cbrt", floor_cbrt, args_cbrt, z);
    add_binary(Entry{"ac_log_base", "", Col::ours}, ac_log_base, log_base);
    add_floor("ac_log_base", floor_log_base, args_log_base, log_base);
    add_binary(Entry{"ac_atan2", "", Col::ours}, ac_atan2, z);
    add_floor("ac_atan2", floor_log, args_atan2, z);
    add_binary(Entry{"real_ac_atan2", "", Col::ours}, real_ac_atan2, z);
    add_floor("real_ac_atan2", floor_log, args_real_atan2, z);
    add_binary(Entry{"ac_real_atan2", "", Col::ours}, ac_real_atan2, z);
    add_floor("ac_real_atan2", floor_log, args_atan2_real, z);
}

// Comparison, rounding, min/max, modulo and scaling: no standard counterpart.
void register_real_ops() {
    const OperandSet ops = make_operands(Region{-100, 100, -1, 1}, Region{-100, 100, -1, 1}, 11);
    // Whole numbers from -1000000 to 999999 beside factors between -3 and 3, with zero imaginary
    // parts on both sides.
    const OperandSet phys =
        whole(make_operands(Region{-1e6, 1e6, 0, 0}, Region{-3, 3, 0, 0}, 12), true, false);
    // One relation in its three operand forms: both complex, the first a double, or the second a
    // double. The separate pointer types let add_binary deduce the right conversion for each.
    struct Binary {
        const char *name;
        int (*cc)(ac_complex, ac_complex);
        int (*rc)(double, ac_complex);
        int (*cr)(ac_complex, double);
    };
    // The order must match that of the three pointers in Binary, as the loop pairs them by
    // position: prefix 1 with eq gives real_ac_eq.
    const std::string prefixes[] = {"ac_", "real_ac_", "ac_real_"};
    const Binary relations[] = {
        {"eq", ac_eq, real_ac_eq, ac_real_eq}, {"neq", ac_neq, real_ac_neq, ac_real_neq},
        {"lt", ac_lt, real_ac_lt, ac_real_lt}, {"le", ac_le, real_ac_le, ac_real_le},
        {"gt", ac_gt, real_ac_gt, ac_real_gt}, {"ge", ac_ge, real_ac_ge, ac_real_ge},
    };
    for (const auto &r : relations) {
        add_binary(Entry{prefixes[0] + r.name, "", Col::ours}, r.cc, ops);
        add_binary(Entry{prefixes[1] + r.name, "", Col::ours}, r.rc, ops);
        add_binary(Entry{prefixes[2] + r.name, "", Col::ours}, r.cr, ops);
    }
    add_binary(Entry{"ac_fmin", "", Col::ours}, ac_fmin, ops);
    add_binary(Entry{"real_ac_fmin", "", Col::ours}, real_ac_fmin, ops);
    add_binary(Entry{"ac_real_fmin", "", Col::ours}, ac_real_fmin, ops);
    add_binary(Entry{"ac_fmax", "", Col::ours}, ac_fmax, ops);
    add_binary(Entry{"real_ac_fmax", "", Col::ours}, real_ac_fmax, ops);
    add_binary(Entry{"ac_real_fmax", "", Col::ours}, ac_real_fmax, ops);
    add_unary(Entry{"ac_sign", "", Col::ours}, ac_sign, ops);
    add_unary(Entry{"ac_ceil", "", Col::ours}, ac_ceil, ops);
    add_unary(Entry{"ac_floor", "", Col::ours}, ac_floor, ops);
    add_unary(Entry{"ac_round", "", Col::ours}, ac_round, ops);
    add_unary(Entry{"ac_trunc", "", Col::ours}, ac_trunc, ops);
    add_binary(Entry{"real_mod", "", Col::ours}, real_mod, ops);
    add_binary(Entry{"ac_mod", "", Col::ours}, ac_mod, ops);
    add_binary(Entry{"phys_ac_mul", "", Col::ours}, phys_ac_mul, phys);
    add_binary(Entry{"phys_ac_div", "", Col::ours}, phys_ac_div, phys);
}

} // namespace bench
