// libFuzzer target over every runtime operation. The first byte picks the
// operation from the list in fuzz_operations.h; the following bytes are its operands as raw bit
// patterns (doubles and 64-bit integers, zero-padded). For every call it checks what must always
// hold:
// - a relational operator returns 0 or 1, and inequality negates equality;
// - an operation that is real by nature returns im = +0.0;
// - unary plus returns its operand bit for bit, unary minus flips both signs;
// - a call makes no more reports than its operation allows (two for
//   ac_real_pow, zero base first), and only the messages it may make;
// - the host's cube root is never handed a negative value;
// and, through UBSan without recovery, that nothing is undefined.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_operations.h"
#include "runtime/ac_functions.h"

namespace {

// ---- The host's two operations, as the runtime sees them ---------------------

enum Message : unsigned {
    mod_zero = 1u << 0,     // "MOD(X, 0.0) is undefined"
    div_zero = 1u << 1,     // "Divide by 0 error"
    log_nul = 1u << 2,      // "Nul parameter in function LOG()"
    zero_base = 1u << 3,    // "X = 0.0 and Y <= 0.0 in function X**Y"
    non_integral = 1u << 4, // "X < 0.0 and Y non integer in function X**Y"
    null_ops = 1u << 5,     // "Nul parameters in function X**Y"
    non_positive = 1u << 6, // "X <= 0.0 in function X**Y"
};

const struct {
    Message key;
    const char *text;
} messages[] = {
    {mod_zero, "MOD(X, 0.0) is undefined"},
    {div_zero, "Divide by 0 error"},
    {log_nul, "Nul parameter in function LOG()"},
    {zero_base, "X = 0.0 and Y <= 0.0 in function X**Y"},
    {non_integral, "X < 0.0 and Y non integer in function X**Y"},
    {null_ops, "Nul parameters in function X**Y"},
    {non_positive, "X <= 0.0 in function X**Y"},
};

constexpr int kMaxReports = 8;
int report_count = 0;
Message reports[kMaxReports];
const char *current_op = "";

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "%s: %s\n", current_op, what);
    std::abort();
}

} // namespace

extern "C" void ac_gcc_error_message(int zero, const char *message) {
    if (zero != 0) {
        fail("report with a first argument other than 0");
    }
    for (const auto &m : messages) {
        if (std::strcmp(m.text, message) == 0) {
            if (report_count < kMaxReports) {
                reports[report_count] = m.key;
            }
            ++report_count;
            return;
        }
    }
    fail("report with a message no operation makes");
}

// The host's real cube root. It replaces the C library's in this process, so
// it must not call it: the long double root rounded to double.
extern "C" double cbrt(double x) noexcept {
    if (x < 0.0) {
        fail("host cbrt handed a negative value");
    }
    return static_cast<double>(cbrtl(static_cast<long double>(x)));
}

namespace {

// ---- Operands --------------------------------------------------------------

struct Operands {
    std::uint64_t w[4];

    double d(int i) const {
        double x;
        std::memcpy(&x, &w[i], sizeof x);
        return x;
    }
    std::int64_t n(int i) const { return static_cast<std::int64_t>(w[i]); }
    ac_complex c(int i) const { return {d(i), d(i + 1)}; }
};

std::uint64_t bits(double x) {
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// ---- Checks ---------------------------------------------------------------

void truth(int t) {
    if (t != 0 && t != 1) {
        fail("truth value other than 0 or 1");
    }
}

void real_by_nature(ac_complex r) {
    if (bits(r.im) != 0) {
        fail("imaginary part other than +0.0");
    }
}

// The reports of one call: at most `most`, each one of `allowed`.
void reported(int most, unsigned allowed) {
    if (report_count > most) {
        fail("too many reports");
    }
    for (int i = 0; i < report_count; ++i) {
        if ((reports[i] & allowed) == 0) {
            fail("a message this operation never makes");
        }
    }
}

// ---- Operations ------------------------------------------------------------

using Run = void (*)(const Operands &);

// The operations' numbers and names, in the order of their list.
#define KORVEL_FUZZ_OP_ID_(name) op_##name,
#define KORVEL_FUZZ_OP_NAME_(name) #name,
enum OpId : std::size_t { KORVEL_FUZZ_OPERATIONS(KORVEL_FUZZ_OP_ID_) };
const char *const op_names[] = {KORVEL_FUZZ_OPERATIONS(KORVEL_FUZZ_OP_NAME_)};
#undef KORVEL_FUZZ_OP_ID_
#undef KORVEL_FUZZ_OP_NAME_
constexpr std::size_t op_count = sizeof op_names / sizeof op_names[0];

struct Op {
    OpId id;
    Run run;
    int most;         // reports allowed per call
    unsigned allowed; // messages allowed
};

#define CC(f) [](const Operands &o) { (void)f(o.c(0), o.c(2)); }
#define RC(f) [](const Operands &o) { (void)f(o.d(0), o.c(1)); }
#define CR(f) [](const Operands &o) { (void)f(o.c(0), o.d(2)); }
#define C1(f) [](const Operands &o) { (void)f(o.c(0)); }
#define REAL_CC(f) [](const Operands &o) { real_by_nature(f(o.c(0), o.c(2))); }
#define REAL_RC(f) [](const Operands &o) { real_by_nature(f(o.d(0), o.c(1))); }
#define REAL_CR(f) [](const Operands &o) { real_by_nature(f(o.c(0), o.d(2))); }
#define REAL_C1(f) [](const Operands &o) { real_by_nature(f(o.c(0))); }
// Equality and inequality of the same operands, in each operand mix.
#define EQ_NEQ(eq, neq, a, b)                                                                      \
    [](const Operands &o) {                                                                        \
        const int e = eq(a, b), n = neq(a, b);                                                     \
        truth(e);                                                                                  \
        truth(n);                                                                                  \
        if (e == n) {                                                                              \
            fail("inequality is not the negation of equality");                                    \
        }                                                                                          \
    }
#define TRUTH(f, a, b) [](const Operands &o) { truth(f(a, b)); }

constexpr unsigned pow_real_msgs = zero_base | non_integral;
constexpr unsigned pow_base_msgs = null_ops | zero_base | non_integral | non_positive;

constexpr Op ops[] = {
    // Construction and arithmetic: never a report.
    {op_real2complex,
     [](const Operands &o) {
         const ac_complex r = real2complex(o.d(0));
         if (bits(r.re) != o.w[0] || bits(r.im) != 0) {
             fail("not (r, +0.0)");
         }
     },
     0, 0},
    {op_ac_plus,
     [](const Operands &o) {
         const ac_complex r = ac_plus(o.c(0));
         if (bits(r.re) != o.w[0] || bits(r.im) != o.w[1]) {
             fail("operand not returned bit for bit");
         }
     },
     0, 0},
    {op_ac_minus,
     [](const Operands &o) {
         const ac_complex r = ac_minus(o.c(0));
         const std::uint64_t sign = 1ull << 63;
         if ((bits(r.re) ^ o.w[0]) != sign || (bits(r.im) ^ o.w[1]) != sign) {
             fail("signs not flipped");
         }
     },
     0, 0},
    {op_ac_abs, REAL_C1(ac_abs), 0, 0},
    {op_real_ac_add, RC(real_ac_add), 0, 0},
    {op_ac_real_add, CR(ac_real_add), 0, 0},
    {op_ac_add, CC(ac_add), 0, 0},
    {op_real_ac_sub, RC(real_ac_sub), 0, 0},
    {op_ac_real_sub, CR(ac_real_sub), 0, 0},
    {op_ac_sub, CC(ac_sub), 0, 0},
    {op_real_ac_mul, RC(real_ac_mul), 0, 0},
    {op_ac_real_mul, CR(ac_real_mul), 0, 0},
    {op_ac_mul, CC(ac_mul), 0, 0},
    {op_ac_real_div, CR(ac_real_div), 0, 0},
    {op_real_ac_div, RC(real_ac_div), 0, 0},
    {op_ac_div, CC(ac_div), 0, 0},

    // Comparison, sign, rounding, minimum and maximum.
    {op_ac_eq_neq, EQ_NEQ(ac_eq, ac_neq, o.c(0), o.c(2)), 0, 0},
    {op_real_ac_eq_neq, EQ_NEQ(real_ac_eq, real_ac_neq, o.d(0), o.c(1)), 0, 0},
    {op_ac_real_eq_neq, EQ_NEQ(ac_real_eq, ac_real_neq, o.c(0), o.d(2)), 0, 0},
    {op_ac_lt, TRUTH(ac_lt, o.c(0), o.c(2)), 0, 0},
    {op_real_ac_lt, TRUTH(real_ac_lt, o.d(0), o.c(1)), 0, 0},
    {op_ac_real_lt, TRUTH(ac_real_lt, o.c(0), o.d(2)), 0, 0},
    {op_ac_le, TRUTH(ac_le, o.c(0), o.c(2)), 0, 0},
    {op_real_ac_le, TRUTH(real_ac_le, o.d(0), o.c(1)), 0, 0},
    {op_ac_real_le, TRUTH(ac_real_le, o.c(0), o.d(2)), 0, 0},
    {op_ac_gt, TRUTH(ac_gt, o.c(0), o.c(2)), 0, 0},
    {op_real_ac_gt, TRUTH(real_ac_gt, o.d(0), o.c(1)), 0, 0},
    {op_ac_real_gt, TRUTH(ac_real_gt, o.c(0), o.d(2)), 0, 0},
    {op_ac_ge, TRUTH(ac_ge, o.c(0), o.c(2)), 0, 0},
    {op_real_ac_ge, TRUTH(real_ac_ge, o.d(0), o.c(1)), 0, 0},
    {op_ac_real_ge, TRUTH(ac_real_ge, o.c(0), o.d(2)), 0, 0},
    {op_ac_sign, REAL_C1(ac_sign), 0, 0},
    {op_ac_ceil, REAL_C1(ac_ceil), 0, 0},
    {op_ac_floor, REAL_C1(ac_floor), 0, 0},
    {op_ac_round, REAL_C1(ac_round), 0, 0},
    {op_ac_trunc, REAL_C1(ac_trunc), 0, 0},
    {op_real_ac_fmin, REAL_RC(real_ac_fmin), 0, 0},
    {op_ac_real_fmin, REAL_CR(ac_real_fmin), 0, 0},
    {op_ac_fmin, REAL_CC(ac_fmin), 0, 0},
    {op_real_ac_fmax, REAL_RC(real_ac_fmax), 0, 0},
    {op_ac_real_fmax, REAL_CR(ac_real_fmax), 0, 0},
    {op_ac_fmax, REAL_CC(ac_fmax), 0, 0},

    // Modulo and physical scaling.
    {op_real_mod, [](const Operands &o) { (void)real_mod(o.d(0), o.d(1)); }, 1, mod_zero},
    {op_ac_mod, REAL_CC(ac_mod), 1, mod_zero},
    {op_phys_ac_mul, [](const Operands &o) { (void)phys_ac_mul(o.n(0), o.d(1)); }, 0, 0},
    {op_phys_ac_div, [](const Operands &o) { (void)phys_ac_div(o.n(0), o.d(1)); }, 1, div_zero},

    // Roots, exponential and logarithms.
    {op_ac_sqrt, C1(ac_sqrt), 0, 0},
    {op_ac_cbrt, C1(ac_cbrt), 0, 0},
    {op_math_real_exp, [](const Operands &o) { (void)math_real_exp(o.d(0)); }, 0, 0},
    {op_ac_exp, C1(ac_exp), 0, 0},
    {op_ac_log_n, C1(ac_log_n), 1, log_nul},
    {op_ac_log_base, CR(ac_log_base), 1, log_nul},

    // Powers and their report-free companions.
    {op_real_pow, [](const Operands &o) { (void)real_pow(o.d(0), o.d(1)); }, 1, pow_real_msgs},
    {op_int_real_pow, [](const Operands &o) { (void)int_real_pow(o.n(0), o.d(1)); }, 1,
     pow_real_msgs},
    {op_ac_int_pow, [](const Operands &o) { (void)ac_int_pow(o.c(0), o.n(2)); }, 1, zero_base},
    {op_int_ac_pow, [](const Operands &o) { (void)int_ac_pow(o.n(0), o.c(1)); }, 1, pow_base_msgs},
    {op_real_ac_pow, RC(real_ac_pow), 1, pow_base_msgs},
    {op_ac_real_pow,
     [](const Operands &o) {
         (void)ac_real_pow(o.c(0), o.d(2));
         if (report_count == 2 && (reports[0] != zero_base || reports[1] != log_nul)) {
             fail("two reports, not zero base then the logarithm's");
         }
     },
     2, zero_base | log_nul},
    {op_ac_pow, CC(ac_pow), 1, null_ops},
    {op_jac_ac_int_pow, [](const Operands &o) { (void)jac_ac_int_pow(o.c(0), o.n(2)); }, 0, 0},
    {op_jac_int_ac_pow, [](const Operands &o) { (void)jac_int_ac_pow(o.n(0), o.c(1)); }, 0, 0},
    {op_jac_real_ac_pow, RC(jac_real_ac_pow), 0, 0},
    {op_jac_ac_real_pow, CR(jac_ac_real_pow), 0, 0},
    {op_jac_ac_pow, CC(jac_ac_pow), 0, 0},

    // Trigonometric and hyperbolic functions: only the logarithm reports.
    {op_ac_sin, C1(ac_sin), 0, 0},
    {op_ac_cos, C1(ac_cos), 0, 0},
    {op_ac_tan, C1(ac_tan), 0, 0},
    {op_ac_sh, C1(ac_sh), 0, 0},
    {op_ac_ch, C1(ac_ch), 0, 0},
    {op_ac_th, C1(ac_th), 0, 0},
    {op_ac_asin, C1(ac_asin), 1, log_nul},
    {op_ac_acos, C1(ac_acos), 1, log_nul},
    {op_ac_atan, C1(ac_atan), 1, log_nul},
    {op_ac_ash, C1(ac_ash), 1, log_nul},
    {op_ac_ach, C1(ac_ach), 1, log_nul},
    {op_ac_ath, C1(ac_ath), 1, log_nul},
    {op_real_ac_atan2, RC(real_ac_atan2), 1, log_nul},
    {op_ac_real_atan2, CR(ac_real_atan2), 1, log_nul},
    {op_ac_atan2, CC(ac_atan2), 1, log_nul},
};

// Every listed operation has its entry, at its own place in the list.
constexpr bool ops_follow_their_list() {
    if (sizeof ops / sizeof ops[0] != op_count) {
        return false;
    }
    for (std::size_t i = 0; i < op_count; ++i) {
        if (ops[i].id != i) {
            return false;
        }
    }
    return true;
}
static_assert(ops_follow_their_list(), "the table of operations follows fuzz_operations.h");

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const Op &op = ops[data[0] % op_count];
    Operands operands{};
    std::memcpy(operands.w, data + 1, std::min(size - 1, sizeof operands.w));
    current_op = op_names[op.id];
    report_count = 0;
    op.run(operands);
    reported(op.most, op.allowed);
    return 0;
}
