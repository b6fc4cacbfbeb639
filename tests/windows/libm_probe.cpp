// Evaluates the mathematics functions that the runtime uses over a fixed set
// of arguments, so that two platforms' mathematics libraries can be
// compared bit for bit.
//
//   libm_probe                 writes one line per result: name, argument
//                              bits, result bits (hexadecimal)
//   libm_probe --compare FILE  evaluates again and compares with FILE, the
//                              output of another platform; prints how many
//                              results differ per function and by how many
//                              units in the last place, and fails when a
//                              result differs by more than --max-ulp (2)
//                              or in its class (NaN, infinity, zero, sign).
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Copying with memcpy reads the representation without breaking aliasing rules. Working on bits
// keeps what == hides: 0.0 and -0.0 compare equal but have different bits, and a NaN never equals
// itself.
std::uint64_t bits(double x) {
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

double from_bits(std::uint64_t b) {
    double x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

// One evaluated call: args holds one value for a unary function and two for a binary one, in call
// order. Neither the name nor the position in the list is free to change, because compare matches
// both against the other file.
struct Result {
    std::string name;
    std::vector<double> args;
    double value;
};

// Deterministic arguments: the same on every platform.
struct Sequence {
    // The state must not be zero: the shifts and xors below would then yield zero forever.
    std::uint64_t state = 0x9e3779b97f4a7c15u;
    double uniform() { // [0, 1)
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // Dropping 11 bits leaves 53, which a double holds exactly, so neither the conversion nor
        // the scaling rounds. The largest result is 1 - 2^-53, hence 1 is excluded.
        return static_cast<double>(state >> 11) * 0x1p-53;
    }
    double in(double lo, double hi) { return lo + (hi - lo) * uniform(); }
};

// Calls through volatile pointers so that the compiler cannot fold a call
// into a constant or a builtin: every value comes from the library.
using Fn1 = double (*)(double);
using Fn2 = double (*)(double, double);

// Returns one half of modf so that it fits Fn1; modf_integral returns the other. Both parts keep
// the sign of x: -2.5 gives -0.5 here and -2.0 there.
double modf_fraction(double x) {
    double integral;
    return std::modf(x, &integral);
}

double modf_integral(double x) {
    double integral;
    std::modf(x, &integral);
    return integral;
}

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// One Sequence feeds both tables, so each row's arguments depend on all draws before it. Adding,
// removing or reordering a row, or changing a loop count, shifts what follows, and output saved
// earlier no longer matches in compare.
std::vector<Result> evaluate() {
    std::vector<Result> out;
    Sequence seq;
    const double pi = 3.141592653589793;
    // Edge cases, passed to every row whatever its range, so sqrt also receives -1.0 and returns
    // NaN. 0x1p-1074 is the smallest subnormal and 0x1p-1022 the smallest normal double; exp
    // overflows at 710.0 and gives a subnormal at -745.0.
    const double specials[] = {0.0,       -0.0,    1.0,    -1.0,  0.5,  pi / 2, pi,    3 * pi / 2,
                               2 * pi,    -pi / 4, 100.0,  355.0, 1e6,  1e22,   1e300, 0x1p-1074,
                               0x1p-1022, 700.0,   -745.0, 710.0, kInf, -kInf,  kNaN};
    struct Unary {
        const char *name;
        volatile Fn1 fn;
        double lo, hi;
    };
    // The casts pick the double overload of each function. Some functions appear twice with
    // different ranges: uniform draws from 0 to 1e6 would hardly ever land near 1, where log
    // crosses zero, so log_near_1 samples that region.
    const Unary unary[] = {
        {"sqrt", static_cast<Fn1>(std::sqrt), 0, 1e6},
        {"exp", static_cast<Fn1>(std::exp), -700, 700},
        {"exp_near_0", static_cast<Fn1>(std::exp), -2, 2},
        {"log", static_cast<Fn1>(std::log), 0, 1e6},
        {"log_near_1", static_cast<Fn1>(std::log), 0.5, 2},
        {"sin", static_cast<Fn1>(std::sin), -10, 10},
        {"sin_large", static_cast<Fn1>(std::sin), -1e6, 1e6},
        {"cos", static_cast<Fn1>(std::cos), -10, 10},
        {"cos_large", static_cast<Fn1>(std::cos), -1e6, 1e6},
        {"sinh", static_cast<Fn1>(std::sinh), -20, 20},
        {"cosh", static_cast<Fn1>(std::cosh), -20, 20},
        {"floor", static_cast<Fn1>(std::floor), -1e6, 1e6},
        {"ceil", static_cast<Fn1>(std::ceil), -1e6, 1e6},
        {"modf_fraction", modf_fraction, -1e6, 1e6},
        {"modf_integral", modf_integral, -1e6, 1e6},
    };
    for (const Unary &u : unary) {
        for (double x : specials) {
            out.push_back({u.name, {x}, u.fn(x)});
        }
        for (int i = 0; i < 20000; ++i) {
            const double x = seq.in(u.lo, u.hi);
            out.push_back({u.name, {x}, u.fn(x)});
        }
    }
    struct Binary {
        const char *name;
        volatile Fn2 fn;
        double xlo, xhi, ylo, yhi;
    };
    // Equal y bounds are a marker, not a range: they make the loop below draw whole exponents. The
    // plain pow row keeps its random bases non-negative, since a negative base with a fractional
    // exponent gives only NaN.
    const Binary binary[] = {
        {"atan2", static_cast<Fn2>(std::atan2), -10, 10, -10, 10},
        {"pow", static_cast<Fn2>(std::pow), 0, 10, -20, 20},
        {"pow_integral_exponent", static_cast<Fn2>(std::pow), -10, 10, 0, 0},
    };
    for (const Binary &b : binary) {
        for (double x : specials) {
            for (double y : {0.0, -0.0, 0.5, 2.0, -3.0, kInf, kNaN}) {
                out.push_back({b.name, {x, y}, b.fn(x, y)});
            }
        }
        for (int i = 0; i < 20000; ++i) {
            // x is drawn before y in separate statements, which fixes the order in which the
            // shared sequence is consumed.
            const double x = seq.in(b.xlo, b.xhi);
            // For the marked row, floor turns [-30, 30) into the integers -30 to 29, so negative
            // bases give real results.
            const double y = b.ylo == b.yhi ? std::floor(seq.in(-30, 30)) : seq.in(b.ylo, b.yhi);
            out.push_back({b.name, {x, y}, b.fn(x, y)});
        }
    }
    return out;
}

// compare splits these lines on whitespace, so a name must not contain any. sqrt of 1.0 becomes
// "sqrt 3ff0000000000000 3ff0000000000000", with the result last.
std::string line_of(const Result &r) {
    std::string text = r.name;
    char buf[32];
    for (double a : r.args) {
        std::snprintf(buf, sizeof buf, " %016" PRIx64, bits(a));
        text += buf;
    }
    std::snprintf(buf, sizeof buf, " %016" PRIx64, bits(r.value));
    return text + buf;
}

// Distance in units in the last place between two finite doubles of the
// same sign class; the caller handles NaN, infinity and zero separately.
std::uint64_t ulp_distance(double a, double b) {
    // Negative doubles grow in magnitude as their bits grow, so they are mirrored to make integer
    // order follow numeric order. -0.0 has the bits of INT64_MIN and maps to 0, the same as 0.0;
    // the smallest negative subnormal maps to -1.
    auto ordered = [](double x) {
        const std::int64_t i = static_cast<std::int64_t>(bits(x));
        return i < 0 ? INT64_MIN - i : i;
    };
    const std::int64_t ia = ordered(a), ib = ordered(b);
    // Subtracting the smaller from the larger as unsigned avoids signed overflow.
    return ia > ib ? static_cast<std::uint64_t>(ia) - static_cast<std::uint64_t>(ib)
                   : static_cast<std::uint64_t>(ib) - static_cast<std::uint64_t>(ia);
}

// Same class: both NaN, or equal infinities, or zeros of the same sign, or
// finite non-zero values of the same sign.
bool same_class(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) {
        return std::isnan(a) && std::isnan(b);
    }
    // Bit equality here separates 0.0 from -0.0 and either infinity from a finite value. A zero
    // against the smallest subnormal is therefore a class mismatch, although they are neighbours.
    if (std::isinf(a) || std::isinf(b) || a == 0.0 || b == 0.0) {
        return bits(a) == bits(b);
    }
    return std::signbit(a) == std::signbit(b);
}

// Walks the file in step with a fresh evaluation. Returns 0 when all results are within the limit,
// 1 when some are not, and 2 when the file cannot be read or does not line up.
int compare(const char *path, std::uint64_t max_ulp) {
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "libm_probe: cannot read %s\n", path);
        return 2;
    }
    const std::vector<Result> mine = evaluate();
    struct Tally {
        std::size_t count = 0, differ = 0;
        std::uint64_t worst = 0;
    };
    std::map<std::string, Tally> tally;
    std::string line;
    std::size_t index = 0;
    int failures = 0;
    while (std::getline(in, line)) {
        // A file written with CRLF line ends keeps its carriage return where the stream does not
        // translate it.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // Even a blank line after the last result counts as an extra line.
        if (index >= mine.size()) {
            std::fprintf(stderr, "libm_probe: %s has more lines than this probe\n", path);
            return 2;
        }
        const Result &r = mine[index++];
        std::istringstream fields(line);
        std::string name;
        fields >> name;
        std::vector<std::uint64_t> words;
        std::string word;
        while (fields >> word) {
            words.push_back(std::strtoull(word.c_str(), nullptr, 16));
        }
        // Passing this check guarantees one word per argument plus the result, which the indexing
        // and words.back() below rely on.
        if (name != r.name || words.size() != r.args.size() + 1) {
            std::fprintf(stderr, "libm_probe: line %zu of %s does not match: %s\n", index, path,
                         line.c_str());
            return 2;
        }
        for (std::size_t i = 0; i < r.args.size(); ++i) {
            if (words[i] != bits(r.args[i])) {
                std::fprintf(stderr, "libm_probe: arguments differ on line %zu\n", index);
                return 2;
            }
        }
        const double theirs = from_bits(words.back());
        Tally &t = tally[r.name];
        ++t.count;
        // NaNs match whatever their sign or payload, so this test comes before the bit comparison.
        if (std::isnan(theirs) && std::isnan(r.value)) {
            continue;
        }
        if (bits(theirs) == bits(r.value)) {
            continue;
        }
        ++t.differ;
        const bool classes = same_class(theirs, r.value);
        // UINT64_MAX marks a class mismatch. Real distances within one class stay far below it, so
        // the summary can tell the two apart.
        const std::uint64_t d = classes ? ulp_distance(theirs, r.value) : UINT64_MAX;
        if (d > t.worst) {
            t.worst = d;
        }
        if (d > max_ulp) {
            // Only the first 20 failures are printed, but counting continues so that the final
            // total is right.
            if (++failures <= 20) {
                std::printf("  differs beyond %" PRIu64 " ulp: %s -> this %a, other %a\n", max_ulp,
                            line.c_str(), r.value, theirs);
            }
        }
    }
    // Catches a truncated file before any summary is printed, so a partial comparison never looks
    // like a result.
    if (index != mine.size()) {
        std::fprintf(stderr, "libm_probe: %s has fewer lines than this probe\n", path);
        return 2;
    }
    // The map lists functions by name, not in evaluation order. "all identical" includes NaN pairs
    // with different bits, and "some in class" means at least one mismatch of class.
    for (const auto &[name, t] : tally) {
        if (t.differ == 0) {
            std::printf("  %-22s %6zu results, all identical\n", name.c_str(), t.count);
        } else if (t.worst == UINT64_MAX) {
            std::printf("  %-22s %6zu results, %zu differ, some in class\n", name.c_str(), t.count,
                        t.differ);
        } else {
            std::printf("  %-22s %6zu results, %zu differ, by at most %" PRIu64 " ulp\n",
                        name.c_str(), t.count, t.differ, t.worst);
        }
    }
    if (failures > 0) {
        std::printf("libm_probe: %d results differ by more than %" PRIu64 " ulp\n", failures,
                    max_ulp);
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--compare") == 0) {
        std::uint64_t max_ulp = 2;
        if (argc >= 5 && std::strcmp(argv[3], "--max-ulp") == 0) {
            max_ulp = std::strtoull(argv[4], nullptr, 10);
        }
        return compare(argv[2], max_ulp);
    }
    // Also reached by --compare without a file name.
    if (argc != 1) {
        std::fprintf(stderr, "usage: libm_probe [--compare FILE [--max-ulp N]]\n");
        return 2;
    }
    for (const Result &r : evaluate()) {
        std::printf("%s\n", line_of(r).c_str());
    }
    return 0;
}
