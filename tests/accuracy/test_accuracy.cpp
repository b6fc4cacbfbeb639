// Accuracy of the runtime's functions against GNU MPC in 200-bit arithmetic.
//
// Every case draws operands from a fixed seed in a region where the
// operation's formula equals the mathematical function, evaluates both, and
// measures the error of each part in two ways:
// - in ulps of the modulus of the exact result (the error that the formula's
//   analysis bounds; it is checked against that bound, sample by sample);
// - in ulps of the part itself (reported only: where a part is much smaller
//   than the modulus, cancellation makes it large by nature).
// A bound is the first-order error of the formula: every rounding of
// +, -, *, / counts 1 u (u = 2^-53, half an ulp), every mathematics-library
// call its documented glibc maximum (exp, log, sin, cos, atan2, pow 1 ulp;
// sinh, cosh 2 ulps; sqrt correctly rounded), and the errors of intermediate
// values are carried through with the condition of each step. Bounds are in
// ulps of the modulus: an error of k u times |f| is at most k ulps.
//
// Each case is one test, which fails if a sample's error exceeds its bound.
// With --table FILE the program runs no tests: it measures every case and
// writes the markdown table of bounds and measured maxima (update_doc.sh puts
// it into docs/accuracy.md), and exits non-zero if an error exceeds its bound.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <mpc.h>
#include <mpfr.h>

#include "runtime/ac_functions.h"
#include "tests/support/fake_host.h"

namespace {

constexpr mpfr_prec_t kPrec = 200;
constexpr int kSamples = 20000;
constexpr std::uint64_t kSeed = 20261222;

// ---- Operands ------------------------------------------------------------

struct Region {
    double re_lo, re_hi, im_lo, im_hi;
};

using Operation = std::function<ac_complex(ac_complex, ac_complex)>;
using Reference = std::function<void(mpc_ptr, ac_complex, ac_complex)>;
using Keep = std::function<bool(ac_complex, ac_complex)>;
using Bound = std::function<double(ac_complex, ac_complex)>;

bool any(ac_complex, ac_complex) {
    return true;
}
constexpr Region kNoOperand{0, 0, 0, 0};

// One row of the table: an operation over operands from a region.
struct Case {
    const char *op;           // the runtime operation
    const char *variant = ""; // tells two cases of one operation apart in the test's name
    const char *region;       // the region, as the table describes it
    Region a;                 // the first operand's region
    Region b = kNoOperand;    // the second operand's region
    Keep keep = any;          // rejects samples outside the region's description
    Operation ours;           // the runtime under test
    Reference exact;          // the multiple-precision reference
    Bound bound;              // per sample, in ulps of |f|
    bool real_result = false; // the imaginary part is not measured
    const char *note = "";    // where a part loses its own ulps
    std::mt19937_64 draws{};  // the generator at the case's first sample, set by cases()
};

// ---- Multiple-precision helpers -------------------------------------------

struct Mpc {
    mpc_t v;
    Mpc() { mpc_init2(v, kPrec); }
    explicit Mpc(ac_complex z) : Mpc() { mpc_set_d_d(v, z.re, z.im, MPC_RNDNN); }
    Mpc(const Mpc &) = delete;
    Mpc &operator=(const Mpc &) = delete;
    ~Mpc() { mpc_clear(v); }
};

struct Mpfr {
    mpfr_t v;
    Mpfr() { mpfr_init2(v, kPrec); }
    Mpfr(const Mpfr &) = delete;
    Mpfr &operator=(const Mpfr &) = delete;
    ~Mpfr() { mpfr_clear(v); }
};

// The ulp of the double nearest to x: 2^(e - 53) for x = m 2^e, m in [1/2, 1).
double ulp_of(mpfr_srcptr x) {
    if (mpfr_zero_p(x)) {
        return std::ldexp(1.0, -1074);
    }
    const long e = std::max<long>(mpfr_get_exp(x), -1021);
    return std::ldexp(1.0, static_cast<int>(e - 53));
}

// |got - exact| / scale, evaluated in multiple precision.
double error_in(double got, mpfr_srcptr exact, double scale) {
    Mpfr d;
    mpfr_sub_d(d.v, exact, got, MPFR_RNDN);
    mpfr_abs(d.v, d.v, MPFR_RNDN);
    mpfr_div_d(d.v, d.v, scale, MPFR_RNDN);
    return mpfr_get_d(d.v, MPFR_RNDU);
}

double modulus(ac_complex z) {
    return std::hypot(z.re, z.im);
}

// The bounds evaluate their intermediate values with the C++ library's
// complex functions, never with the runtime under test, so that a wrong
// runtime result cannot widen its own bound.
using Cx = std::complex<double>;
Cx cx(ac_complex z) {
    return {z.re, z.im};
}

// ---- References -----------------------------------------------------------

using Unary = int (*)(mpc_ptr, mpc_srcptr, mpc_rnd_t);

std::function<void(mpc_ptr, ac_complex, ac_complex)> unary(Unary f) {
    return [f](mpc_ptr out, ac_complex a, ac_complex) {
        Mpc x(a);
        f(out, x.v, MPC_RNDNN);
    };
}

using Binary = int (*)(mpc_ptr, mpc_srcptr, mpc_srcptr, mpc_rnd_t);

// f(first, second) with the operands' real or complex values as the runtime reads them.
enum Kind { complex_op, real_op, int_op };
ac_complex value_of(ac_complex z, Kind k) {
    switch (k) {
    case complex_op:
        return z;
    case real_op:
        return {z.re, 0.0};
    case int_op:
        return {static_cast<double>(static_cast<std::int64_t>(z.re)), 0.0};
    }
    return z;
}
std::function<void(mpc_ptr, ac_complex, ac_complex)> binary(Binary f, Kind ka, Kind kb) {
    return [=](mpc_ptr out, ac_complex a, ac_complex b) {
        Mpc x(value_of(a, ka)), y(value_of(b, kb));
        f(out, x.v, y.v, MPC_RNDNN);
    };
}

int real_exp(mpc_ptr out, mpc_srcptr x, mpc_rnd_t r) {
    mpfr_exp(mpc_realref(out), mpc_realref(x), MPC_RND_RE(r));
    mpfr_set_zero(mpc_imagref(out), 1);
    return 0;
}

// atan(q) of a quotient formed in multiple precision.
std::function<void(mpc_ptr, ac_complex, ac_complex)> atan_of_quotient(Kind ka, Kind kb) {
    return [=](mpc_ptr out, ac_complex a, ac_complex b) {
        Mpc x(value_of(a, ka)), y(value_of(b, kb)), q;
        mpc_div(q.v, y.v, x.v, MPC_RNDNN);
        mpc_atan(out, q.v, MPC_RNDNN);
    };
}

// ---- First-order bounds of the composite formulas, per sample ---------------

// Error of ac_log_n(w) in u, absolute, given the relative error e of w (in u):
// the modulus (2.5), log (2 |re|), atan2 (2 |im|), and e carried through.
double log_abs_error(Cx w, double e) {
    return e + 2.5 + 2.0 * std::abs(std::log(w));
}

// The same in ulps of |log w|.
double log_bound(Cx w, double e) {
    return log_abs_error(w, e) / std::abs(std::log(w));
}

// log(z + sqrt(z*z + c)) in ulps of its result.
double inv_hyp_bound(ac_complex z, double c) {
    const Cx s = cx(z) * cx(z) + c;
    const Cx r = std::sqrt(s);
    const Cx w = cx(z) + r;
    // s: product 1.5 ulps = 3 u of |z|^2, then the sum; sqrt of s: its own
    // 8.4 ulps (16.8 u) plus half the relative error of s; then the sum with z.
    const double err_s = 3.0 * modulus(z) * modulus(z) + std::abs(s);
    const double err_r = err_s / (2.0 * std::abs(r)) + 16.8 * std::abs(r);
    const double rel_w = (err_r + std::abs(w)) / std::abs(w);
    return log_bound(w, rel_w);
}

// 0.5 log((1 + z) / (1 - z)) in ulps of its result: 1 u for each of 1 + z
// and 1 - z (relative to the part rounded), 11 u for the quotient.
double ath_bound(ac_complex z) {
    const ac_complex p = {1.0 + z.re, z.im}, q = {1.0 - z.re, -z.im};
    const double rel_q = 11.0 + std::fabs(p.re) / modulus(p) + std::fabs(q.re) / modulus(q);
    return log_bound(cx(p) / cx(q), rel_q);
}

// A one-operand function as a case's operation.
std::function<ac_complex(ac_complex, ac_complex)> one(ac_complex (*f)(ac_complex)) {
    return [f](ac_complex a, ac_complex) { return f(a); };
}

ac_complex times_i(ac_complex z) {
    return {-z.im, z.re};
}

// ac_atan(q) after a division that leaves a relative error of e_q u in q:
// ac_atan's own bound plus e_q times the condition of atan at q.
double atan2_bound(Cx q, double e_q) {
    const double cond = std::abs(q) / (std::abs(q * q + 1.0) * std::abs(std::atan(q)));
    return ath_bound(times_i({q.real(), q.imag()})) + e_q * cond;
}

// exp(M) with M carrying an absolute error of e_m u: e_m plus ac_exp's 7 u.
double exp_of(double e_m) {
    return e_m + 7.0;
}

// Hands each of the case's kSamples operand pairs to f, drawn from rng and
// kept by the case's filter.
template <class F>
void for_each_sample(const Case &c, std::mt19937_64 &rng, F f) {
    std::uniform_real_distribution<double> are(c.a.re_lo, c.a.re_hi), aim(c.a.im_lo, c.a.im_hi);
    std::uniform_real_distribution<double> bre(c.b.re_lo, c.b.re_hi), bim(c.b.im_lo, c.b.im_hi);
    int n = 0;
    while (n < kSamples) {
        const ac_complex a{are(rng), c.a.im_lo == c.a.im_hi ? c.a.im_lo : aim(rng)};
        const ac_complex b{bre(rng), c.b.im_lo == c.b.im_hi ? c.b.im_lo : bim(rng)};
        if (c.keep(a, b)) {
            ++n;
            f(a, b);
        }
    }
}

// ---- The cases --------------------------------------------------------------

// A bound that is the same for every sample.
Bound constant(double b) {
    return [b](ac_complex, ac_complex) { return b; };
}

std::vector<Case> cases() {
    const Region wide{-1e3, 1e3, -1e3, 1e3};
    const Region unit{-3, 3, -3, 3};
    auto far_from_one = [](ac_complex a, ac_complex) {
        return modulus(ac_complex{a.re - 1.0, a.im}) >= 0.5;
    };
    auto near_one = [](ac_complex a, ac_complex) {
        return modulus(ac_complex{a.re - 1.0, a.im}) < 0.5;
    };
    // Zeros of cosh: i(pi/2 + k pi).
    auto far_from_cosh_zeros = [](ac_complex a, ac_complex) {
        return std::fabs(a.re) >= 0.25 || std::fabs(std::cos(a.im)) >= 0.25;
    };
    std::vector<Case> c;

    // Arithmetic: each part is one rounding, or the sums of two roundings.
    const char *const wide_text = "parts in [-1e3, 1e3]";
    c.push_back({.op = "real_ac_add",
                 .region = wide_text,
                 .a = wide,
                 .b = wide,
                 .ours = [](ac_complex a, ac_complex b) { return real_ac_add(a.re, b); },
                 .exact = binary(mpc_add, real_op, complex_op),
                 .bound = constant(0.5)});
    c.push_back({.op = "ac_real_add",
                 .region = wide_text,
                 .a = wide,
                 .b = wide,
                 .ours = [](ac_complex a, ac_complex b) { return ac_real_add(a, b.re); },
                 .exact = binary(mpc_add, complex_op, real_op),
                 .bound = constant(0.5)});
    c.push_back({.op = "ac_add",
                 .region = wide_text,
                 .a = wide,
                 .b = wide,
                 .ours = ac_add,
                 .exact = binary(mpc_add, complex_op, complex_op),
                 .bound = constant(0.5)});
    c.push_back({.op = "real_ac_sub",
                 .region = wide_text,
                 .a = wide,
                 .b = wide,
                 .ours = [](ac_complex a, ac_complex b) { return real_ac_sub(a.re, b); },
                 .exact = binary(mpc_sub, real_op, complex_op),
                 .bound = constant(0.5)});
    c.push_back({.op = "ac_real_sub",
                 .region = wide_text,
                 .a = wide,
                 .b = wide,
                 .ours = [](ac_complex a, ac_complex b) { return ac_real_sub(a, b.re); },
                 .exact = binary(mpc_sub, complex_op, real_op),
                 .bound = constant(0.5)});
    c.push_back({.op = "ac_sub",
                 .region = wide_text,
                 .a = wide,
                 .b = wide,
                 .ours = ac_sub,
                 .exact = binary(mpc_sub, complex_op, complex_op),
                 .bound = constant(0.5)});
    c.push_back({.op = "real_ac_mul",
                 .region = wide_text,
                 .a = wide,
                 .b = wide,
                 .ours = [](ac_complex a, ac_complex b) { return real_ac_mul(a.re, b); },
                 .exact = binary(mpc_mul, real_op, complex_op),
                 .bound = constant(0.5)});
    c.push_back({.op = "ac_real_mul",
                 .region = wide_text,
                 .a = wide,
                 .b = wide,
                 .ours = [](ac_complex a, ac_complex b) { return ac_real_mul(a, b.re); },
                 .exact = binary(mpc_mul, complex_op, real_op),
                 .bound = constant(0.5)});
    // Two products and a sum: half an ulp of each, none above |f|.
    c.push_back(
        {.op = "ac_mul",
         .region = wide_text,
         .a = wide,
         .b = wide,
         .ours = ac_mul,
         .exact = binary(mpc_mul, complex_op, complex_op),
         .bound = constant(1.5),
         .note = "a part that cancels (a.re b.re ~ a.im b.im) is exact only to ulps of |f|"});
    c.push_back({.op = "ac_real_div",
                 .region = wide_text,
                 .a = wide,
                 .b = wide,
                 .ours = [](ac_complex a, ac_complex b) { return ac_real_div(a, b.re); },
                 .exact = binary(mpc_div, complex_op, real_op),
                 .bound = constant(0.5)});
    // den: 2 u relative; numerator: 1 u per product scaled by |a| / |b|, then 0.5 ulp.
    c.push_back({.op = "real_ac_div",
                 .region = wide_text,
                 .a = wide,
                 .b = wide,
                 .ours = [](ac_complex a, ac_complex b) { return real_ac_div(a.re, b); },
                 .exact = binary(mpc_div, real_op, complex_op),
                 .bound = constant(3.5)});
    c.push_back({.op = "ac_div",
                 .region = "parts in [-1e3, 1e3] (plain branch)",
                 .a = wide,
                 .b = wide,
                 .ours = ac_div,
                 .exact = binary(mpc_div, complex_op, complex_op),
                 .bound = constant(5.5),
                 .note = "a part that cancels is exact only to ulps of |f|"});

    // Exponential and logarithms.
    c.push_back({.op = "math_real_exp",
                 .region = "x in [-40, 40]",
                 .a = Region{-40, 40, 0, 0},
                 .ours =
                     [](ac_complex a, ac_complex) {
                         return ac_complex{math_real_exp(a.re), 0.0};
                     },
                 .exact = unary(real_exp),
                 .bound = constant(1.0),
                 .real_result = true});
    // exp 1 ulp of m, cos/sin 1 ulp (at most 2 ulps of |f| once scaled), product.
    c.push_back({.op = "ac_exp",
                 .region = "re in [-40, 40], im in [-10, 10]",
                 .a = Region{-40, 40, -10, 10},
                 .ours = one(ac_exp),
                 .exact = unary(mpc_exp),
                 .bound = constant(3.5)});
    c.push_back({.op = "ac_log_n",
                 .region = "parts in [-10, 10], \\|z - 1\\| >= 0.5",
                 .a = Region{-10, 10, -10, 10},
                 .keep = far_from_one,
                 .ours = one(ac_log_n),
                 .exact = unary(mpc_log),
                 .bound = [](ac_complex a, ac_complex) { return log_bound(cx(a), 0.0); },
                 .note = "re: near the unit circle, where log \\|z\\| is small"});
    c.push_back({.op = "ac_log_n",
                 .variant = "near_1",
                 .region = "\\|z - 1\\| < 0.5 (zero at 1)",
                 .a = Region{0.5, 1.5, -0.5, 0.5},
                 .keep = near_one,
                 .ours = one(ac_log_n),
                 .exact = unary(mpc_log),
                 .bound = [](ac_complex a, ac_complex) { return log_bound(cx(a), 0.0); },
                 .note = "both parts: cancellation as log z -> 0 at z = 1"});
    c.push_back({.op = "ac_log_base",
                 .region = "z as ac_log_n, base in [1.5, 10]",
                 .a = Region{-10, 10, -10, 10},
                 .b = Region{1.5, 10, 0, 0},
                 .keep = far_from_one,
                 .ours = [](ac_complex a, ac_complex b) { return ac_log_base(a, b.re); },
                 .exact =
                     [](mpc_ptr out, ac_complex a, ac_complex b) {
                         Mpc x(a);
                         Mpfr lb;
                         mpfr_set_d(lb.v, b.re, MPFR_RNDN);
                         mpfr_log(lb.v, lb.v, MPFR_RNDN);
                         mpc_log(out, x.v, MPC_RNDNN);
                         mpc_div_fr(out, out, lb.v, MPC_RNDNN);
                     },
                 // k = 1 / log(base): 3 u; the two products: 1 u.
                 .bound = [](ac_complex a, ac_complex) { return log_bound(cx(a), 0.0) + 4.0; },
                 .note = "re: near the unit circle"});
    // sqrt of the modulus 2.25 u, argument pi u (atan2's 2 pi u halved exactly), cos/sin 2 u,
    // product 1 u: 8.39.
    c.push_back({.op = "ac_sqrt",
                 .region = "parts in [-10, 10]",
                 .a = Region{-10, 10, -10, 10},
                 .ours = one(ac_sqrt),
                 .exact = unary(mpc_sqrt),
                 .bound = constant(8.4),
                 .note = "re near the negative real axis, im near the positive one"});
    // cbrt of the modulus 2.5 / 3 + 1 u (correctly rounded), argument: atan2's 2 pi u over 3
    // plus 1 u of |arg / 3| <= pi / 3 for the inexact division, cos/sin 2 u, product 1 u: 7.97.
    c.push_back({.op = "ac_cbrt",
                 .region = "parts in [-10, 10]",
                 .a = Region{-10, 10, -10, 10},
                 .ours = one(ac_cbrt),
                 .exact =
                     [](mpc_ptr out, ac_complex a, ac_complex) {
                         Mpc x(a);
                         Mpfr third;
                         mpfr_set_ui(third.v, 1, MPFR_RNDN);
                         mpfr_div_ui(third.v, third.v, 3, MPFR_RNDN);
                         mpc_pow_fr(out, x.v, third.v, MPC_RNDNN);
                     },
                 .bound = constant(8.0),
                 .note = "a part near a zero of cos or sin of arg / 3"});

    // Powers.
    c.push_back({.op = "real_pow",
                 .region = "x in [0.1, 10], y in [-3, 3]",
                 .a = Region{0.1, 10, 0, 0},
                 .b = unit,
                 .ours =
                     [](ac_complex a, ac_complex b) {
                         return ac_complex{real_pow(a.re, b.re), 0.0};
                     },
                 .exact = binary(mpc_pow, real_op, real_op),
                 .bound = constant(1.0),
                 .real_result = true});
    c.push_back(
        {.op = "int_real_pow",
         .region = "x in 1..100, y in [-3, 3]",
         .a = Region{1, 101, 0, 0},
         .b = unit,
         .ours =
             [](ac_complex a, ac_complex b) {
                 return ac_complex{int_real_pow(static_cast<std::int64_t>(a.re), b.re), 0.0};
             },
         .exact = binary(mpc_pow, int_op, real_op),
         .bound = constant(1.0),
         .real_result = true});
    // exp(w log z): log's absolute error times |w|, the product's 3 u |M|, exp's 7 u.
    auto pow_bound = [](ac_complex z, ac_complex w) {
        const Cx m = cx(w) * std::log(cx(z));
        return exp_of(modulus(w) * log_abs_error(cx(z), 0.0) + 3.0 * std::abs(m));
    };
    auto real_pow_bound = [](ac_complex z, ac_complex y) {
        const Cx m = y.re * std::log(cx(z));
        return exp_of(std::fabs(y.re) * log_abs_error(cx(z), 0.0) + 2.0 * std::abs(m));
    };
    // cos(t) pow(x, y.re): pow 2 u, t = y.im log x 3 u |t|, cos/sin 2 u, product 1 u.
    auto real_base_bound = [](ac_complex x, ac_complex y) {
        const double t = y.im * std::log(x.re);
        return 5.0 + 3.0 * std::fabs(t);
    };
    auto int_base_bound = [](ac_complex x, ac_complex y) {
        const double t = y.im * std::log(static_cast<double>(static_cast<std::int64_t>(x.re)));
        return 5.0 + 3.0 * std::fabs(t);
    };
    // Polar z**n: modulus 2.5 u times |n|, pow 2 u, t = n atan2 3 u |t|, cos/sin, product.
    auto int_pow_bound = [](ac_complex z, ac_complex n) {
        const double nn = static_cast<double>(static_cast<std::int64_t>(n.re));
        const double t = nn * std::atan2(z.im, z.re);
        return 2.5 * std::fabs(nn) + 5.0 + 3.0 * std::fabs(t);
    };
    const Region pow_base{-2, 2, -2, 2}, pow_exp{-1, 1, -1, 1};
    auto annulus = [](ac_complex a, ac_complex) { return modulus(a) >= 0.5 && modulus(a) <= 2.0; };
    // Each power and its report-free companion, over the same operands.
    for (auto f : {std::make_pair("ac_pow", ac_pow), std::make_pair("jac_ac_pow", jac_ac_pow)}) {
        c.push_back({.op = f.first,
                     .region = "0.5 <= \\|z\\| <= 2, w parts in [-1, 1]",
                     .a = pow_base,
                     .b = pow_exp,
                     .keep = annulus,
                     .ours = f.second,
                     .exact = binary(mpc_pow, complex_op, complex_op),
                     .bound = pow_bound,
                     .note = "a part near a zero of cos or sin of Im(w log z)"});
    }
    for (auto f : {std::make_pair("ac_real_pow", ac_real_pow),
                   std::make_pair("jac_ac_real_pow", jac_ac_real_pow)}) {
        c.push_back({.op = f.first,
                     .region = "0.5 <= \\|z\\| <= 2, y in [-2, 2]",
                     .a = pow_base,
                     .b = Region{-2, 2, 0, 0},
                     .keep = annulus,
                     .ours = [g = f.second](ac_complex a, ac_complex b) { return g(a, b.re); },
                     .exact = binary(mpc_pow, complex_op, real_op),
                     .bound = real_pow_bound,
                     .note = "a part near a zero of cos or sin of y arg z"});
    }
    for (auto f : {std::make_pair("real_ac_pow", real_ac_pow),
                   std::make_pair("jac_real_ac_pow", jac_real_ac_pow)}) {
        c.push_back({.op = f.first,
                     .region = "x in [0.1, 10], y parts in [-3, 3]",
                     .a = Region{0.1, 10, 0, 0},
                     .b = unit,
                     .ours = [g = f.second](ac_complex a, ac_complex b) { return g(a.re, b); },
                     .exact = binary(mpc_pow, real_op, complex_op),
                     .bound = real_base_bound,
                     .note = "a part near a zero of cos or sin of y.im log x"});
    }
    for (auto f : {std::make_pair("int_ac_pow", int_ac_pow),
                   std::make_pair("jac_int_ac_pow", jac_int_ac_pow)}) {
        c.push_back(
            {.op = f.first,
             .region = "x in 1..20, y parts in [-3, 3]",
             .a = Region{1, 21, 0, 0},
             .b = unit,
             .ours = [g = f.second](ac_complex a,
                                    ac_complex b) { return g(static_cast<std::int64_t>(a.re), b); },
             .exact = binary(mpc_pow, int_op, complex_op),
             .bound = int_base_bound,
             .note = "a part near a zero of cos or sin of y.im log x"});
    }
    for (auto f : {std::make_pair("ac_int_pow", ac_int_pow),
                   std::make_pair("jac_ac_int_pow", jac_ac_int_pow)}) {
        c.push_back({.op = f.first,
                     .region = "parts in [-3, 3], n in -4..4",
                     .a = unit,
                     .b = Region{-4, 5, 0, 0},
                     .ours =
                         [g = f.second](ac_complex a, ac_complex b) {
                             return g(a, static_cast<std::int64_t>(std::floor(b.re)));
                         },
                     .exact =
                         [](mpc_ptr out, ac_complex a, ac_complex b) {
                             Mpc x(a);
                             mpc_pow_si(out, x.v, static_cast<long>(std::floor(b.re)), MPC_RNDNN);
                         },
                     .bound =
                         [int_pow_bound](ac_complex a, ac_complex b) {
                             return int_pow_bound(a, ac_complex{std::floor(b.re), 0.0});
                         },
                     .note = "a part near a zero of cos or sin of n arg z"});
    }

    // Direct circular and hyperbolic functions: sin/cos 2 u, sinh/cosh 4 u,
    // product 1 u, each part relative to itself.
    const Region trig{-10, 10, -50, 50}, hyp{-50, 50, -10, 10};
    c.push_back({.op = "ac_sin",
                 .region = "re in [-10, 10], im in [-50, 50]",
                 .a = trig,
                 .ours = one(ac_sin),
                 .exact = unary(mpc_sin),
                 .bound = constant(7.0)});
    c.push_back({.op = "ac_cos",
                 .region = "re in [-10, 10], im in [-50, 50]",
                 .a = trig,
                 .ours = one(ac_cos),
                 .exact = unary(mpc_cos),
                 .bound = constant(7.0)});
    c.push_back({.op = "ac_sh",
                 .region = "re in [-50, 50], im in [-10, 10]",
                 .a = hyp,
                 .ours = one(ac_sh),
                 .exact = unary(mpc_sinh),
                 .bound = constant(7.0)});
    // e + 1/e and e - 1/e: 3 u of e, carried by cosh / |f| <= 4 off the zeros.
    c.push_back({.op = "ac_ch",
                 .region = "parts in [-10, 10], off the zeros i(pi/2 + k pi)",
                 .a = Region{-10, 10, -10, 10},
                 .keep = far_from_cosh_zeros,
                 .ours = one(ac_ch),
                 .exact = unary(mpc_cosh),
                 .bound = constant(19.0),
                 .note = "im: near the imaginary axis, where sinh re is small"});
    // sin and cos 7 u relative each, then the quotient's 11 u.
    c.push_back({.op = "ac_tan",
                 .region = "re in [-10, 10], im in [-40, 40]",
                 .a = Region{-10, 10, -40, 40},
                 .ours = one(ac_tan),
                 .exact = unary(mpc_tan),
                 .bound = constant(25.0),
                 .note = "re: for large \\|im\\|, where tan -> +-i"});
    // e = exp(2z) 7 u, carried into e - 1 and e + 1 by |e| / |e -+ 1|; quotient 11 u.
    c.push_back({.op = "ac_th",
                 .region = "parts in [-10, 10], \\|e^2z -+ 1\\| >= 0.5",
                 .a = Region{-10, 10, -10, 10},
                 .keep =
                     [](ac_complex a, ac_complex) {
                         const Cx e = std::exp(2.0 * cx(a));
                         return std::abs(e - 1.0) >= 0.5 && std::abs(e + 1.0) >= 0.5;
                     },
                 .ours = one(ac_th),
                 .exact = unary(mpc_tanh),
                 .bound =
                     [](ac_complex a, ac_complex) {
                         const Cx e = std::exp(2.0 * cx(a));
                         const double me = std::abs(e);
                         return 7.0 * me / std::abs(e - 1.0) + 7.0 * me / std::abs(e + 1.0) + 2.0 +
                                11.0;
                     },
                 .note = "im: for large \\|re\\|, where tanh -> +-1"});

    // Inverse functions, where the formula's branch is the principal one.
    auto right_half = [](ac_complex a, ac_complex) { return a.re > 0.0; };
    c.push_back({.op = "ac_ash",
                 .region = "re in (0, 3], im in [-3, 3]",
                 .a = Region{0, 3, -3, 3},
                 .keep = right_half,
                 .ours = one(ac_ash),
                 .exact = unary(mpc_asinh),
                 .bound = [](ac_complex a, ac_complex) { return inv_hyp_bound(a, 1.0); },
                 .note = "near 0 (zero) and the branch points +-i"});
    c.push_back({.op = "ac_ach",
                 .region = "re in (0, 3], im in [-3, 3]",
                 .a = Region{0, 3, -3, 3},
                 .keep = right_half,
                 .ours = one(ac_ach),
                 .exact = unary(mpc_acosh),
                 .bound = [](ac_complex a, ac_complex) { return inv_hyp_bound(a, -1.0); },
                 .note = "near 1 (zero) and the branch point 1"});
    c.push_back({.op = "ac_ath",
                 .region = "parts in [-3, 3]",
                 .a = unit,
                 .ours = one(ac_ath),
                 .exact = unary(mpc_atanh),
                 .bound = [](ac_complex a, ac_complex) { return ath_bound(a); },
                 .note = "near 0 (zero) and the branch points +-1"});
    // The multiplications by i and -i are exact.
    c.push_back({.op = "ac_asin",
                 .region = "re in [-3, 3], im in (0, 3]",
                 .a = Region{-3, 3, 0, 3},
                 .keep = [](ac_complex a, ac_complex) { return a.im > 0.0; },
                 .ours = one(ac_asin),
                 .exact = unary(mpc_asin),
                 .bound = [](ac_complex a, ac_complex) { return inv_hyp_bound(times_i(a), 1.0); },
                 .note = "near 0 (zero) and the branch points +-1"});
    c.push_back({.op = "ac_acos",
                 .region = "re im > 0 (first and third quadrants), parts in [-3, 3]",
                 .a = unit,
                 .keep = [](ac_complex a, ac_complex) { return a.re * a.im > 0.0; },
                 .ours = one(ac_acos),
                 .exact = unary(mpc_acos),
                 .bound = [](ac_complex a, ac_complex) { return inv_hyp_bound(a, -1.0); },
                 .note = "near 1 (zero) and the branch points +-1"});
    c.push_back({.op = "ac_atan",
                 .region = "parts in [-3, 3]",
                 .a = unit,
                 .ours = one(ac_atan),
                 .exact = unary(mpc_atan),
                 .bound = [](ac_complex a, ac_complex) { return ath_bound(times_i(a)); },
                 .note = "near 0 (zero) and the branch points +-i"});
    // One division (1, 7 or 11 u, relative) ahead of ac_atan.
    c.push_back({.op = "real_ac_atan2",
                 .region = "r in [-3, 3], z parts in [-3, 3]",
                 .a = unit,
                 .b = unit,
                 .ours = [](ac_complex a, ac_complex b) { return real_ac_atan2(a.re, b); },
                 .exact = atan_of_quotient(real_op, complex_op),
                 .bound = [](ac_complex a, ac_complex b) { return atan2_bound(cx(b) / a.re, 1.0); },
                 .note = "as ac_atan, at z / r"});
    c.push_back({.op = "ac_real_atan2",
                 .region = "z parts in [-3, 3], r in [-3, 3]",
                 .a = unit,
                 .b = unit,
                 .ours = [](ac_complex a, ac_complex b) { return ac_real_atan2(a, b.re); },
                 .exact = atan_of_quotient(complex_op, real_op),
                 .bound = [](ac_complex a, ac_complex b) { return atan2_bound(b.re / cx(a), 7.0); },
                 .note = "as ac_atan, at r / z"});
    c.push_back(
        {.op = "ac_atan2",
         .region = "parts in [-3, 3]",
         .a = unit,
         .b = unit,
         .ours = ac_atan2,
         .exact = atan_of_quotient(complex_op, complex_op),
         .bound = [](ac_complex a, ac_complex b) { return atan2_bound(cx(b) / cx(a), 11.0); },
         .note = "as ac_atan, at b / a"});
    // The cases draw their samples one after another from one generator: each
    // starts where the cases before it left off, whether it runs alone or in
    // the full table.
    std::mt19937_64 rng(kSeed);
    for (Case &one_case : c) {
        one_case.draws = rng;
        for_each_sample(one_case, rng, [](ac_complex, ac_complex) {});
    }
    return c;
}

// The test's name: the operation, and its variant where it has one.
std::string test_name(const Case &c) {
    return *c.variant == '\0' ? std::string(c.op) : std::string(c.op) + "_" + c.variant;
}

void PrintTo(const Case &c, std::ostream *os) {
    *os << test_name(c) << " over " << c.region;
}

// ---- Measuring a case -------------------------------------------------------

struct PartMax {
    double norm = 0, comp = 0, ratio = 0;
    ac_complex at_comp{0, 0};
};

struct Measured {
    PartMax re, im;
    double bound_lo = 1e300, bound_hi = 0;
    int failures = 0;
    std::string first_failures; // the first few, one line each
};

Measured measure(const Case &c) {
    Measured m;
    std::mt19937_64 rng = c.draws;
    for_each_sample(c, rng, [&](ac_complex a, ac_complex b) {
        fake_host::reset();
        const ac_complex got = c.ours(a, b);
        Mpc exact;
        c.exact(exact.v, a, b);
        Mpfr mod;
        mpc_abs(mod.v, exact.v, MPFR_RNDN);
        const double ulp_f = ulp_of(mod.v);
        const double bound = c.bound(a, b);
        m.bound_lo = std::min(m.bound_lo, bound);
        m.bound_hi = std::max(m.bound_hi, bound);
        auto part = [&](double value, mpfr_srcptr exact_part, PartMax &p) {
            const double norm = error_in(value, exact_part, ulp_f);
            const double comp = error_in(value, exact_part, ulp_of(exact_part));
            p.norm = std::max(p.norm, norm);
            p.ratio = std::max(p.ratio, norm / bound);
            if (comp > p.comp) {
                p.comp = comp;
                p.at_comp = a;
            }
            if (!(norm <= bound) && ++m.failures <= 20) {
                char line[256];
                std::snprintf(line, sizeof line,
                              "error %.3g ulps of |f| above its bound %.3g at a = (%a, %a), "
                              "b = (%a, %a)\n",
                              norm, bound, a.re, a.im, b.re, b.im);
                m.first_failures += line;
            }
        };
        part(got.re, mpc_realref(exact.v), m.re);
        if (!c.real_result) {
            part(got.im, mpc_imagref(exact.v), m.im);
        }
    });
    return m;
}

// ---- The table --------------------------------------------------------------

std::string fmt(double x) {
    char buf[64];
    if (x >= 1e6) {
        std::snprintf(buf, sizeof buf, "%.2g", x);
    } else {
        std::snprintf(buf, sizeof buf, "%.2f", x);
    }
    return buf;
}

std::string fmt_z(ac_complex z) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "(%.3g, %.3g)", z.re, z.im);
    return buf;
}

const char *const kTableHead =
    "| operation | region | bound (ulps of \\|f\\|) | max re | max im | max error / bound "
    "| max re, ulps of re | max im, ulps of im | where a part loses its own ulps |\n"
    "|---|---|---:|---:|---:|---:|---:|---:|---|\n";

std::string table_row(const Case &c, const Measured &m) {
    const std::string bound_text =
        m.bound_lo == m.bound_hi ? fmt(m.bound_hi) : fmt(m.bound_lo) + " to " + fmt(m.bound_hi);
    std::string where = c.note;
    if (m.re.comp > 4 || m.im.comp > 4) {
        where += std::string(where.empty() ? "" : "; ") +
                 "largest at a = " + fmt_z(m.re.comp >= m.im.comp ? m.re.at_comp : m.im.at_comp);
    }
    return "| `" + std::string(c.op) + "` | " + c.region + " | " + bound_text + " | " +
           fmt(m.re.norm) + " | " + (c.real_result ? "-" : fmt(m.im.norm)) + " | " +
           fmt(std::max(m.re.ratio, m.im.ratio)) + " | " + fmt(m.re.comp) + " | " +
           (c.real_result ? "-" : fmt(m.im.comp)) + " | " + (where.empty() ? "-" : where) + " |\n";
}

// Measures every case and writes the table; non-zero if a sample exceeds its bound.
int write_table(const char *path) {
    std::string out = kTableHead;
    int failures = 0;
    for (const Case &c : cases()) {
        const Measured m = measure(c);
        if (m.failures > 0) {
            std::fprintf(stderr, "%s: %d samples above their bound\n%s", test_name(c).c_str(),
                         m.failures, m.first_failures.c_str());
        }
        failures += m.failures;
        out += table_row(c, m);
    }
    std::ofstream f(path);
    f << out;
    if (!f) {
        std::fprintf(stderr, "cannot write %s\n", path);
        return 1;
    }
    return failures > 0 ? 1 : 0;
}

// ---- The tests --------------------------------------------------------------

class Accuracy : public ::testing::TestWithParam<Case> {};

TEST_P(Accuracy, ErrorWithinItsBound) {
    const Measured m = measure(GetParam());
    EXPECT_EQ(m.failures, 0) << "samples above their bound, the first:\n" << m.first_failures;
}

INSTANTIATE_TEST_SUITE_P(Runtime, Accuracy, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             return test_name(info.param);
                         });

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--table") == 0) {
            return write_table(argv[i + 1]);
        }
    }
    return RUN_ALL_TESTS();
}
