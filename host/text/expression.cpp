/*
 * Expression text is translated in a single recursive-descent pass into a flat program for a stack
 * machine, which is then run to get a value and, on request, its derivatives by the inputs. While
 * emitting steps, the compiler also records how deep the stack gets, how many local slots are
 * taken and how many inputs are read. The run sizes its buffers from those counts and checks no
 * index itself, so the bookkeeping at compile time has to match what the steps do. User functions
 * are expanded in place and random variates are fixed as constants during compilation, so running
 * one program again with the same inputs and time gives the same result.
 */
#include "host/text/expression.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <unordered_set>
#include <utility>

#include "host/text/names.h"
#include "host/text/numbers.h"

namespace tolvan {

namespace {

constexpr double pi_value = 3.141592653589793238462643383279502884;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
// The length of a UTF-8 micro sign (U+00B5) or mu (U+03BC) at text[i], or 0.
std::size_t micro_at(std::string_view text, std::size_t i) {
    // `i` may equal text.size(), which gives an empty rest and 0; a larger index would make substr
    // throw.
    const std::string_view rest = text.substr(i);
    return rest.substr(0, 2) == "\xc2\xb5" || rest.substr(0, 2) == "\xce\xbc" ? 2 : 0;
}

// The end of the number literal starting at text[i] (a digit, or a point
// before one): mantissa, exponent, then the letters of its suffix and unit.
std::size_t number_end(std::string_view text, std::size_t i) {
    const std::size_t n = text.size();
    while (i < n && (is_digit(text[i]) || text[i] == '.')) {
        ++i;
    }
    // An 'e' counts as an exponent when a digit follows, with or without a sign between. Otherwise
    // `i` stays on the 'e' and the loop below takes it as a suffix letter: "2e-3" is one literal,
    // while "2e-x" ends after "2e" and leaves the minus to the expression.
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < n && (text[j] == '+' || text[j] == '-')) {
            ++j;
        }
        if (j < n && is_digit(text[j])) {
            i = j;
            while (i < n && is_digit(text[i])) {
                ++i;
            }
        }
    }
    // Letters directly after the digits belong to the literal, so "10kohm*2" ends before the '*'.
    // A digit after the letters ends it too: in "1k5" the literal is "1k", and whole() then
    // rejects the '5'.
    while (i < n) {
        if (std::isalpha(static_cast<unsigned char>(text[i])) != 0) {
            ++i;
        } else if (const std::size_t micro = micro_at(text, i)) {
            i += micro;
        } else {
            break;
        }
    }
    return i;
}

double sign_of(double x) {
    // Zero and NaN come back as they are, so a NaN operand stays visible in the result and abs
    // gets a slope of 0 at 0.
    return x > 0.0 ? 1.0 : x < 0.0 ? -1.0 : x;
}

// The random functions, with their variate z as the first argument; z = 0
// gives the nominal value exactly.
double gauss(double z, double nominal, double relative, double sigma) {
    // The variate is in units where `relative` is the deviation at `sigma` sigmas: nominal 100,
    // relative 0.06, sigma 3 and z = 1.5 give 100 + 100 * 0.06 * 1.5 / 3 = 103. Testing z first
    // also keeps a sigma of 0 from turning the nominal case into 0 / 0.
    return z == 0.0 ? nominal : nominal + nominal * relative * z / sigma;
}
double agauss(double z, double nominal, double absolute, double sigma) {
    return z == 0.0 ? nominal : nominal + absolute * z / sigma;
}
double unif(double z, double nominal, double relative) {
    // With nominal 10, relative 0.1 and z = -0.5 this is 10 - 0.5 = 9.5.
    return z == 0.0 ? nominal : nominal + nominal * relative * z;
}
double aunif(double z, double nominal, double absolute) {
    return z == 0.0 ? nominal : nominal + absolute * z;
}

// The top 53 bits of `bits` as a double in [0, 1).
double unit(std::uint64_t bits) {
    // After the shift the value is below 2^53, so the conversion to double is exact and the
    // largest result is 1 - 2^-53; with all 64 bits converted, rounding could reach 1.
    return static_cast<double>(bits >> 11) * 0x1p-53;
}

// The program's steps. A step pops its operands from the stack and pushes
// its result.
enum Code : std::uint32_t {
    Const, // push constants[arg]
    Input, // push inputs[arg]
    Time,  // push the time
    Local, // push local arg
    Store, // pop into local arg
    Neg,
    Not,
    Add,
    Sub,
    Mul,
    Div,
    Pow,
    Lt,
    Gt,
    Le,
    Ge,
    Eq,
    Ne,
    And,
    Or,
    JumpIfZero, // pop; when it is 0, go to step arg
    Jump,       // go to step arg
    Call1,      // a function of one argument: arg is its Unary
    Call2,      // of two: arg is its Binary
    // Both a and b have been computed by the time this step picks one, unlike the '?' operator,
    // which jumps over the branch it does not take.
    If,         // if(c, a, b)
    Limit,      // limit(x, lo, hi)
    Gauss,      // the random functions, their variate first
    Agauss,
    Unif,
    Aunif,
    Pwl, // pwl(x, x1, y1, ...): arg is the number of arguments
};

enum Unary : std::uint32_t {
    Sin,
    Cos,
    Tan,
    Asin,
    Acos,
    Atan,
    Sinh,
    Cosh,
    Tanh,
    Exp,
    Log,
    Log10,
    Sqrt,
    Abs,
    Floor,
    Ceil,
    Sgn,
    UnitStep,
    Uramp,
    Nint,
};
enum Binary : std::uint32_t { PowF, Atan2, Min, Max, Pwr };

struct Builtin {
    const char *name;
    // For Call1 and Call2, `which` selects the function and becomes the step's arg. The other
    // codes are functions in themselves and hold 0 here; pwl's arg is replaced by its argument
    // count in call().
    Code code;
    std::uint32_t which;
    int arity; // -1: pwl's odd count of at least 3
};
constexpr Builtin builtins[] = {
    {"sin", Call1, Sin, 1},     {"cos", Call1, Cos, 1},     {"tan", Call1, Tan, 1},
    {"asin", Call1, Asin, 1},   {"acos", Call1, Acos, 1},   {"atan", Call1, Atan, 1},
    {"sinh", Call1, Sinh, 1},   {"cosh", Call1, Cosh, 1},   {"tanh", Call1, Tanh, 1},
    {"exp", Call1, Exp, 1},     {"log", Call1, Log, 1},     {"ln", Call1, Log, 1},
    {"log10", Call1, Log10, 1}, {"sqrt", Call1, Sqrt, 1},   {"abs", Call1, Abs, 1},
    {"floor", Call1, Floor, 1}, {"ceil", Call1, Ceil, 1},   {"sgn", Call1, Sgn, 1},
    {"u", Call1, UnitStep, 1},  {"uramp", Call1, Uramp, 1}, {"nint", Call1, Nint, 1},
    {"pow", Call2, PowF, 2},    {"atan2", Call2, Atan2, 2}, {"min", Call2, Min, 2},
    {"max", Call2, Max, 2},     {"pwr", Call2, Pwr, 2},     {"if", If, 0, 3},
    {"limit", Limit, 0, 3},     {"gauss", Gauss, 0, 3},     {"agauss", Agauss, 0, 3},
    {"unif", Unif, 0, 2},       {"aunif", Aunif, 0, 2},     {"pwl", Pwl, 0, -1},
};

// The table holds lower-case names and the comparison is exact, so the caller passes a lowered
// name, as word() does.
const Builtin *find_builtin(std::string_view name) {
    const auto found = std::find_if(std::begin(builtins), std::end(builtins),
                                    [&](const Builtin &b) { return name == b.name; });
    return found == std::end(builtins) ? nullptr : found;
}

double unary_value(std::uint32_t which, double x) {
    switch (which) {
    case Sin:
        return std::sin(x);
    case Cos:
        return std::cos(x);
    case Tan:
        return std::tan(x);
    case Asin:
        return std::asin(x);
    case Acos:
        return std::acos(x);
    case Atan:
        return std::atan(x);
    case Sinh:
        return std::sinh(x);
    case Cosh:
        return std::cosh(x);
    case Tanh:
        return std::tanh(x);
    case Exp:
        return std::exp(x);
    case Log:
        return std::log(x);
    case Log10:
        return std::log10(x);
    case Sqrt:
        return std::sqrt(x);
    case Abs:
        return std::fabs(x);
    case Floor:
        return std::floor(x);
    case Ceil:
        return std::ceil(x);
    case Sgn:
        return sign_of(x);
    case UnitStep:
        // The step takes its middle value 0.5 at exactly 0; NaN also fails both comparisons and
        // gives 0.5.
        return x > 0.0 ? 1.0 : x < 0.0 ? 0.0 : 0.5;
    case Uramp:
        return x > 0.0 ? x : 0.0;
    case Nint:
        // nearbyint follows the current rounding mode; in the default one, ties go to the even
        // integer, so nint(2.5) is 2 and nint(3.5) is 4.
        return std::nearbyint(x);
    default:
        return std::nan("");
    }
}

// d/dx of the function of one argument at x, whose value is y.
double unary_slope(std::uint32_t which, double x, double y) {
    // Passing y in saves computing the function again where the slope can be written in terms of
    // it: tan, tanh, exp and sqrt. It must therefore be unary_value's result for the same `which`
    // and x.
    switch (which) {
    case Sin:
        return std::cos(x);
    case Cos:
        return -std::sin(x);
    case Tan:
        return 1.0 + y * y;
    case Asin:
        return 1.0 / std::sqrt(1.0 - x * x);
    case Acos:
        return -1.0 / std::sqrt(1.0 - x * x);
    case Atan:
        return 1.0 / (1.0 + x * x);
    case Sinh:
        return std::cosh(x);
    case Cosh:
        return std::sinh(x);
    case Tanh:
        return 1.0 - y * y;
    case Exp:
        return y;
    case Log:
        return 1.0 / x;
    case Log10:
        return 1.0 / (x * 2.302585092994045684017991454684364208);
    case Sqrt:
        return 0.5 / y;
    case Abs:
        return sign_of(x);
    case Uramp:
        return x > 0.0 ? 1.0 : 0.0;
    default:
        return 0.0; // floor, ceil, sgn, u, nint: steps
    }
}

double pwr(double x, double y) {
    // The power is taken of the magnitude and the sign put back, so a negative x works with a
    // fractional y and the result is odd in x: pwr(-2, 2) is -4.
    return sign_of(x) * std::pow(std::fabs(x), y);
}

// pwl(x, x1, y1, ...) over the pairs at p[0], p[1], ...: the line of the
// segment that holds x, the first and last segments extended beyond the
// points. `slope` gets dy/dx.
double pwl_value(double x, const double *p, std::size_t pairs, double &slope) {
    slope = 0.0;
    if (pairs == 1) {
        return p[1];
    }
    std::size_t k = 0;
    // The scan relies on x values that do not decrease. Stopping at k + 2 == pairs keeps the last
    // segment for any x beyond it. With points (0,0), (1,10), (3,20), x = 2 moves to k = 1 and
    // gives 10 + 1 * 5 = 15, and x = 5 extends the same line to 25. An x equal to an inner point
    // stays in the segment to its left.
    while (k + 2 < pairs && x > p[2 * k + 2]) {
        ++k;
    }
    const double x0 = p[2 * k], y0 = p[2 * k + 1], x1 = p[2 * k + 2], y1 = p[2 * k + 3];
    // Two points at one x form a jump. Dividing by their distance would give an infinite or NaN
    // slope, so the value is that of the nearer side and the slope stays 0.
    if (x1 == x0) {
        return x < x0 ? y0 : y1;
    }
    slope = (y1 - y0) / (x1 - x0);
    return y0 + (x - x0) * slope;
}

} // namespace

double random_variate(std::uint64_t seed, std::uint64_t run, std::uint64_t call, Variate kind) {
    // The variate is computed from the four arguments with no generator state kept here, so a draw
    // does not depend on which others were made before it.
    const std::uint64_t key = mix_bits(mix_bits(mix_bits(seed) ^ run) ^ call);
    // Two words are derived from one key because Box-Muller below needs two uniform numbers; the
    // uniform kind uses just the first.
    const std::uint64_t a = mix_bits(key), b = mix_bits(key ^ 0x5851f42d4c957f2du);
    if (kind == Variate::Uniform) {
        return 2.0 * unit(a) - 1.0; // exact: [-1, 1) in steps of 2^-52
    }
    // Box-Muller, with u1 in (0, 1] so that its logarithm is finite.
    const double u1 = 1.0 - unit(a);
    const double u2 = unit(b);
    // The smallest u1 is 2^-53, so the magnitude of a normal variate cannot exceed sqrt(2 * 53 *
    // ln 2), about 8.57.
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * 3.141592653589793 * u2);
}

// Reads one text into a program: precedence climbing, each recursion
// counted against expression_depth_limit. A user function's body is read
// by a compiler of its own that writes into the same program.
class ExpressionCompiler {
  public:
    ExpressionCompiler(std::string_view text, const ExpressionNames &names, Expression &out,
                       std::unordered_set<std::string> &active, std::size_t depth)
        : text_(text), names_(names), out_(out), active_(active), depth_(depth) {}

    void whole() {
        expression();
        blanks();
        // The grammar stops at the first character it cannot use, so leftover text is an error
        // here. A single '=' arrives at this point because the operator table holds only the
        // two-character forms that contain it.
        if (at_ < text_.size()) {
            const char c = text_[at_];
            if (c == ',') {
                fail("a list of values where one value is expected: ',' outside a function's "
                     "arguments");
            }
            if (c == '=') {
                fail("'=' assigns, which an expression cannot (compare with ==)");
            }
            if (c == ')') {
                fail("')' without its '('");
            }
            fail("unexpected '" + std::string(1, c) + "'");
        }
    }

    // Local names: a user function's parameters and their slots.
    std::vector<std::pair<std::string, std::uint32_t>> locals;

  private:
    // A view: the text has to outlive the compiler, but the emitted program keeps no reference to
    // it.
    std::string_view text_;
    const ExpressionNames &names_;
    Expression &out_;
    // The user functions whose bodies are being read at the moment, shared by the nested compilers
    // so that recursion is found through other functions as well (f calls g, g calls f).
    std::unordered_set<std::string> &active_;
    // A copy, not a reference: the compiler of a function body starts from its caller's depth, so
    // the limit covers the nesting across inlined bodies.
    std::size_t depth_;
    // at_ is a byte index into text_. stack_ is the number of values the program will hold on its
    // stack at the point reached so far.
    std::size_t at_ = 0, stack_ = 0;

    [[noreturn]] void fail(const std::string &message) const { fail_at(message, at_); }
    [[noreturn]] void fail_at(const std::string &message, std::size_t at) const {
        // Positions are shown counted from 1, in bytes, so a UTF-8 micro sign earlier in the text
        // counts as two characters.
        throw ExpressionError(message + (at >= text_.size()
                                             ? std::string(" at the end")
                                             : " at character " + std::to_string(at + 1)));
    }

    void blanks() {
        while (at_ < text_.size() && is_blank(text_[at_])) {
            ++at_;
        }
    }
    // Skips the blanks even when the answer is no, but does not step over `s` itself; a caller
    // that accepts it advances at_.
    bool next_is(std::string_view s) {
        blanks();
        return text_.substr(at_, s.size()) == s;
    }

    // `pushes` is the step's net effect on the stack, negative when it pops more than it pushes.
    // For "1+2*3" the depth goes 1, 2, 3, 2, 1 and out_.stack_ ends at 3. A wrong count here makes
    // run() write outside its buffers.
    void emit(Code code, std::uint32_t arg, int pushes) {
        out_.steps_.push_back({code, arg});
        stack_ = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(stack_) + pushes);
        out_.stack_ = std::max(out_.stack_, stack_);
    }
    void constant(double value) {
        out_.constants_.push_back(value);
        emit(Const, static_cast<std::uint32_t>(out_.constants_.size() - 1), 1);
    }

    // Counts one level of recursion for the lifetime of the object, so the count comes back down
    // on early returns as well. It turns a long run of '(' or '-' into an error message before it
    // can exhaust the C++ stack.
    struct Level {
        ExpressionCompiler &c;
        // A level opened by the character at `at`.
        Level(ExpressionCompiler &compiler, std::size_t at) : c(compiler) {
            if (++c.depth_ > expression_depth_limit) {
                c.fail_at("the expression nests deeper than " +
                              std::to_string(expression_depth_limit) +
                              " levels, the most this host reads",
                          at);
            }
        }
        ~Level() { --c.depth_; }
        Level(const Level &) = delete;
        Level &operator=(const Level &) = delete;
    };

    // expression := binary ['?' expression ':' expression]
    void expression() {
        // The character before at_ is what opened this expression, such as '(' or ',' or '?', and
        // that is where a nesting error should point; at the very start of the text there is none.
        const Level level(*this, at_ == 0 ? 0 : at_ - 1);
        binary(1);
        if (!next_is("?")) {
            return;
        }
        ++at_;
        // The jump's target is not known yet, so its index is kept and its arg filled in later; an
        // index stays valid when steps_ grows, a pointer would not. "x ? 1 : 2" becomes 0 Input, 1
        // JumpIfZero to 4, 2 Const, 3 Jump to 5, 4 Const.
        const std::size_t test = out_.steps_.size();
        emit(JumpIfZero, 0, -1);
        expression();
        if (!next_is(":")) {
            fail("':' expected after the '?' branch");
        }
        ++at_;
        const std::size_t skip = out_.steps_.size();
        // The -1 is bookkeeping, as Jump pops nothing at run time. Just one branch runs, so the
        // depth is set back to what it was before the first branch; otherwise both results would
        // be counted.
        emit(Jump, 0, -1); // the other branch pushes in its place
        out_.steps_[test].arg = static_cast<std::uint32_t>(out_.steps_.size());
        expression();
        out_.steps_[skip].arg = static_cast<std::uint32_t>(out_.steps_.size());
    }

    // The binary operator at the text, its length and precedence, or 0.
    int binary_operator(Code &code, std::size_t &length) {
        blanks();
        const std::string_view rest = text_.substr(at_);
        struct Op {
            std::string_view text;
            Code code;
            int precedence;
        };
        // The first match wins, so "<=" and ">=" must stand before "<" and ">"; in the other order
        // "a<=b" would be read as '<' followed by a stray '='. A "**" is not mistaken for '*'
        // here, because power() looks for it right after each primary.
        static constexpr Op ops[] = {
            {"||", Or, 1}, {"&&", And, 2}, {"==", Eq, 4}, {"!=", Ne, 4},
            {"<=", Le, 4}, {">=", Ge, 4},  {"<", Lt, 4},  {">", Gt, 4},
            {"+", Add, 5}, {"-", Sub, 5},  {"*", Mul, 6}, {"/", Div, 6},
        };
        for (const Op &op : ops) {
            if (rest.substr(0, op.text.size()) == op.text) {
                code = op.code;
                length = op.text.size();
                return op.precedence;
            }
        }
        return 0;
    }

    // Left-associative operators of at least `least` precedence.
    void binary(int least) {
        unary();
        for (;;) {
            Code code{};
            std::size_t length = 0;
            const int precedence = binary_operator(code, length);
            if (precedence == 0 || precedence < least) {
                return;
            }
            at_ += length;
            // Asking for a higher precedence on the right makes equal operators group to the left:
            // in "8-2-1" the right operand stops at the second '-', giving (8-2)-1 = 5. The rising
            // precedence also bounds this recursion, so it needs no Level of its own.
            binary(precedence + 1);
            // Both operands are already on the stack when the operator runs, for && and || too:
            // neither skips its right side.
            emit(code, 0, -1);
        }
    }

    // Signs and logical not bind below the power: -2^2 is -4.
    void unary() {
        blanks();
        if (at_ < text_.size() && (text_[at_] == '-' || text_[at_] == '+' ||
                                   (text_[at_] == '!' && text_.substr(at_, 2) != "!="))) {
            const Level level(*this, at_);
            const char sign = text_[at_++];
            // Recursing into unary() rather than power() allows stacked signs such as "--2" or
            // "!-x". A plus sign emits nothing.
            unary();
            if (sign == '-') {
                emit(Neg, 0, 0);
            } else if (sign == '!') {
                emit(Not, 0, 0);
            }
            return;
        }
        power();
    }

    // primary ['^' unary]: right-associative, ** the same as ^.
    void power() {
        primary();
        blanks();
        std::size_t length = 0;
        if (text_.substr(at_, 2) == "**") {
            length = 2;
        } else if (text_.substr(at_, 1) == "^") {
            length = 1;
        }
        if (length == 0) {
            return;
        }
        const Level level(*this, at_);
        at_ += length;
        // The exponent is read as a unary, which admits a sign, as in 2^-1, and goes on to a
        // further power by itself: 2^3^2 is 2^9 = 512.
        unary();
        emit(Pow, 0, -1);
    }

    void primary() {
        blanks();
        if (at_ >= text_.size()) {
            fail("a value expected");
        }
        const char c = text_[at_];
        if (c == '(') {
            ++at_;
            expression();
            if (!next_is(")")) {
                fail("')' expected");
            }
            ++at_;
        } else if (is_digit(c) ||
                   (c == '.' && at_ + 1 < text_.size() && is_digit(text_[at_ + 1]))) {
            number();
        } else if (is_name_start(c)) {
            word();
        } else {
            fail("a value expected, not '" + std::string(1, c) + "'");
        }
    }

    void number() {
        const std::size_t start = at_, end = number_end(text_, at_);
        std::string literal;
        // The two-byte micro sign is rewritten as 'u' so that the number parser gets the ASCII
        // suffix; the error messages below quote the text as it was written.
        for (std::size_t j = start; j < end;) {
            if (micro_at(text_, j) != 0) {
                literal += 'u';
                j += 2;
            } else {
                literal += text_[j++];
            }
        }
        const SpiceNumber parsed = parse_spice_number(literal);
        if (parsed.status == SpiceNumber::Status::OutOfRange) {
            fail_at("the number '" + std::string(text_.substr(start, end - start)) +
                        "' is out of range",
                    start);
        }
        if (!parsed.ok()) {
            fail_at("malformed number '" + std::string(text_.substr(start, end - start)) + "'",
                    start);
        }
        at_ = end;
        constant(parsed.value);
    }

    void word() {
        const std::size_t start = at_;
        while (at_ < text_.size() && is_name_char(text_[at_])) {
            ++at_;
        }
        const std::string name = lower(text_.substr(start, at_ - start));
        // A '(' after the name, even with blanks between, makes it a function call, so functions
        // and values are looked up apart and may share a name. next_is() has moved at_ onto the
        // '(' by then.
        if (next_is("(")) {
            call(name, start);
            return;
        }
        // The lookup order is pi, then the parameters of the function being read, then the
        // caller's names: a parameter hides an outer name, but not pi.
        if (name == "pi") {
            constant(pi_value);
            return;
        }
        for (const auto &[local, slot] : locals) {
            if (local == name) {
                emit(Local, slot, 1);
                return;
            }
        }
        if (!names_.name) {
            fail_at("unknown name '" + name + "'", start);
        }
        const Binding b = names_.name(name);
        switch (b.kind) {
        case Binding::Kind::Value:
            // The value is copied into the program at this moment; if the name is bound to another
            // value later, the text has to be compiled again.
            constant(b.value);
            break;
        case Binding::Kind::Input:
            // inputs_ is one more than the highest index read, not a count of distinct inputs:
            // reading input 4 alone makes it 5.
            out_.inputs_ = std::max(out_.inputs_, b.input + 1);
            emit(Input, static_cast<std::uint32_t>(b.input), 1);
            break;
        case Binding::Kind::Time:
            emit(Time, 0, 1);
            break;
        }
    }

    // v(node) or v(node, node): the text up to ')' names the nodes.
    void voltage(std::size_t start) {
        const std::size_t open = at_;
        // Node names need not follow the rules for names in expressions, so the text is taken raw
        // instead of being parsed; a ')' therefore ends the list wherever it stands.
        const std::size_t close = text_.find(')', open);
        if (close == std::string_view::npos) {
            fail_at("v( without its closing parenthesis", start);
        }
        if (!names_.voltage) {
            fail_at("v() reads a node, which this expression cannot", start);
        }
        const std::string_view inside = text_.substr(open + 1, close - open - 1);
        auto node = [&](std::string_view part) {
            const std::size_t first = part.find_first_not_of(" \t");
            const std::size_t last = part.find_last_not_of(" \t");
            if (first == std::string_view::npos) {
                fail_at("v() names no node", start);
            }
            const std::size_t k = names_.voltage(part.substr(first, last - first + 1));
            out_.inputs_ = std::max(out_.inputs_, k + 1);
            emit(Input, static_cast<std::uint32_t>(k), 1);
        };
        const std::size_t comma = inside.find(',');
        if (comma == std::string_view::npos) {
            node(inside);
        } else {
            node(inside.substr(0, comma));
            node(inside.substr(comma + 1));
            // v(a, b) is compiled as v(a) - v(b), so its gradient of +1 and -1 follows from the
            // Sub step without a rule of its own.
            emit(Sub, 0, -1);
        }
        at_ = close + 1;
    }

    // The arguments of a call, from its '(' to its ')': their count.
    std::size_t arguments() {
        ++at_; // '('
        std::size_t count = 0;
        if (next_is(")")) {
            ++at_;
            return 0;
        }
        // Each argument leaves one value on the stack, the last one on top. After a comma another
        // expression is required, so "f(1,)" is an error.
        for (;;) {
            expression();
            ++count;
            if (next_is(",")) {
                ++at_;
                continue;
            }
            if (!next_is(")")) {
                fail("',' or ')' expected in the arguments");
            }
            ++at_;
            return count;
        }
    }

    void call(const std::string &name, std::size_t start) {
        const Level level(*this, at_);
        // The order decides who wins: v cannot be redefined, while a user function takes
        // precedence over a builtin of the same name.
        if (name == "v") {
            voltage(start);
            return;
        }
        if (const UserFunction *f = names_.function ? names_.function(name) : nullptr) {
            user_call(name, *f, start);
            return;
        }
        const Builtin *b = find_builtin(name);
        if (b == nullptr) {
            fail_at("unknown function '" + name + "'", start);
        }
        const bool random =
            b->code == Gauss || b->code == Agauss || b->code == Unif || b->code == Aunif;
        if (random) {
            const Variate kind =
                b->code == Gauss || b->code == Agauss ? Variate::Normal : Variate::Uniform;
            // The variate is drawn once per compiled call, and before the arguments are read, so
            // it lies below them on the stack as the random steps expect, and an outer call draws
            // before one inside its arguments. Without a source it is 0, which gives the nominal
            // value.
            constant(names_.variate ? names_.variate(kind, start) : 0.0);
        }
        const std::size_t count = arguments();
        const bool fits = b->arity < 0 ? count >= 3 && count % 2 == 1
                                       : count == static_cast<std::size_t>(b->arity);
        if (!fits) {
            fail_at(name + "() takes " +
                        (b->arity < 0 ? std::string("x and pairs x1, y1, ...")
                                      : std::to_string(b->arity) +
                                            (b->arity == 1 ? " argument" : " arguments")) +
                        ", given " + std::to_string(count),
                    start);
        }
        // The variate is popped along with the arguments but is not one the user wrote, so it
        // enters here and not in the check above: gauss pops 4 and pushes 1, a net -3.
        const int pops = static_cast<int>(count) + (random ? 1 : 0);
        emit(b->code, b->arity < 0 ? static_cast<std::uint32_t>(count) : b->which, 1 - pops);
    }

    void user_call(const std::string &name, const UserFunction &f, std::size_t start) {
        // The name becomes active only after the arguments are read, so f(f(x)) is accepted, while
        // an f inside the body of f is refused; inlining that would not end.
        if (active_.count(name) != 0) {
            fail_at("function " + name + " calls itself", start);
        }
        const std::size_t count = arguments();
        if (count != f.params.size()) {
            fail_at(name + "() takes " + std::to_string(f.params.size()) + " arguments, given " +
                        std::to_string(count),
                    start);
        }
        ExpressionNames inner;
        // Free names in the body are resolved by the function's own names, and `locals` starts
        // empty, so the body sees neither the caller's values nor its parameters.
        inner.name = f.names;
        inner.function = names_.function;
        inner.voltage = names_.voltage;
        ExpressionCompiler body(f.body, inner, out_, active_, depth_);
        body.stack_ = stack_;
        // Each call gets fresh slots, taken after its arguments were compiled. In f(f(x)) the
        // inner call has slot 0 and the outer one slot 1, so neither overwrites the other.
        const auto first = static_cast<std::uint32_t>(out_.locals_);
        out_.locals_ += count;
        // The last argument is on top of the stack, so the stores run backwards: for two
        // parameters from slot 0, first slot 1, then slot 0.
        for (std::size_t k = count; k-- > 0;) {
            emit(Store, first + static_cast<std::uint32_t>(k), -1);
            body.locals.emplace_back(f.params[k], first + static_cast<std::uint32_t>(k));
        }
        // The stores have popped the arguments, so the body begins at this depth; its own emits
        // then raise out_.stack_ correctly.
        body.stack_ = stack_;
        active_.insert(name);
        try {
            body.whole();
        } catch (const ExpressionError &error) {
            // The inner message gives its position within the body; the name and the position of
            // the call are added to it, once per level of nested calls.
            active_.erase(name);
            fail_at(std::string(error.what()) + " in the body of " + name + "(), called", start);
        }
        active_.erase(name);
        // The body left one value on the stack but counted it in its own compiler, so it has to be
        // added here; otherwise later steps would be counted one too shallow.
        stack_ += 1;
    }
};

Expression Expression::compile(std::string_view text, const ExpressionNames &names) {
    Expression out;
    std::unordered_set<std::string> active;
    ExpressionCompiler(text, names, out, active, 0).whole();
    return out;
}

template <bool Gradient>
double Expression::run(std::span<const double> inputs, double time, std::span<double> gradient,
                       ExpressionScratch &scratch) const {
    // The gradient covers the first n inputs, n being the length of the caller's span; without
    // Gradient, n is 0 and the derivative code is not compiled in.
    const std::size_t n = Gradient ? gradient.size() : 0;
    // One extra slot because slot 0 stays unused, which lets top == 0 mean an empty stack. The
    // buffers keep their capacity between runs, and since a run overwrites them, simultaneous runs
    // need separate scratches.
    scratch.values.resize(stack_ + 1);
    scratch.locals.resize(locals_);
    if constexpr (Gradient) {
        scratch.gradients.assign((stack_ + 1) * n, 0.0);
        scratch.local_gradients.assign(locals_ * n, 0.0);
    }
    double *v = scratch.values.data();
    double *g = scratch.gradients.data();
    std::size_t top = 0; // the stack holds v[1] .. v[top]
    auto grad = [&](std::size_t slot) { return g + slot * n; };
    // The gradient at `to` as a * that at `from`: d(result) = a * d(operand).
    auto scale = [&](std::size_t to, std::size_t from, double a) {
        double *t = grad(to);
        const double *f = grad(from);
        for (std::size_t j = 0; j < n; ++j) {
            t[j] = a * f[j];
        }
    };
    auto clear = [&](std::size_t slot) { std::fill_n(grad(slot), n, 0.0); };
    auto copy = [&](std::size_t to, std::size_t from) {
        if (to != from) {
            std::copy_n(grad(from), n, grad(to));
        }
    };
    for (std::size_t pc = 0; pc < steps_.size(); ++pc) {
        const Step s = steps_[pc];
        switch (s.code) {
        case Const:
            v[++top] = constants_[s.arg];
            if constexpr (Gradient) {
                // The slot may still hold the gradient of a value popped earlier, so a push has to
                // write its gradient even when that is zero.
                clear(top);
            }
            break;
        case Input:
            // The index is not checked: the caller must pass at least inputs() values.
            v[++top] = inputs[s.arg];
            if constexpr (Gradient) {
                clear(top);
                // Inputs beyond the requested gradient count as constants.
                if (s.arg < n) {
                    grad(top)[s.arg] = 1.0;
                }
            }
            break;
        case Time:
            v[++top] = time;
            if constexpr (Gradient) {
                clear(top);
            }
            break;
        case Local:
            v[++top] = scratch.locals[s.arg];
            if constexpr (Gradient) {
                std::copy_n(scratch.local_gradients.data() + s.arg * n, n, grad(top));
            }
            break;
        case Store:
            scratch.locals[s.arg] = v[top];
            if constexpr (Gradient) {
                std::copy_n(grad(top), n, scratch.local_gradients.data() + s.arg * n);
            }
            --top;
            break;
        case Neg:
            v[top] = -v[top];
            if constexpr (Gradient) {
                scale(top, top, -1.0);
            }
            break;
        case Not:
            v[top] = v[top] == 0.0 ? 1.0 : 0.0;
            if constexpr (Gradient) {
                clear(top);
            }
            break;
        case Add:
        case Sub: {
            // The operands are read before the result overwrites the lower one. The popped
            // operand's gradient at top + 1 is still intact and can be combined in place; the
            // binary steps below work the same way.
            const double a = v[top - 1], b = v[top];
            --top;
            v[top] = s.code == Add ? a + b : a - b;
            if constexpr (Gradient) {
                double *ga = grad(top);
                const double *gb = grad(top + 1);
                for (std::size_t j = 0; j < n; ++j) {
                    ga[j] = s.code == Add ? ga[j] + gb[j] : ga[j] - gb[j];
                }
            }
            break;
        }
        case Mul: {
            const double a = v[top - 1], b = v[top];
            --top;
            v[top] = a * b;
            if constexpr (Gradient) {
                double *ga = grad(top);
                const double *gb = grad(top + 1);
                for (std::size_t j = 0; j < n; ++j) {
                    ga[j] = b * ga[j] + a * gb[j];
                }
            }
            break;
        }
        case Div: {
            const double a = v[top - 1], b = v[top];
            --top;
            v[top] = a / b;
            if constexpr (Gradient) {
                const double q = v[top];
                double *ga = grad(top);
                const double *gb = grad(top + 1);
                for (std::size_t j = 0; j < n; ++j) {
                    // The quotient rule written with q = a / b: (a' - q * b') / b, which avoids
                    // squaring b.
                    ga[j] = (ga[j] - q * gb[j]) / b;
                }
            }
            break;
        }
        case Pow: {
            const double a = v[top - 1], b = v[top];
            --top;
            v[top] = std::pow(a, b);
            if constexpr (Gradient) {
                double *ga = grad(top);
                const double *gb = grad(top + 1);
                // log(a) is NaN for a negative base, so it is taken only when the exponent depends
                // on an input. For x^2 at x = -3 the gradient is then simply 2 * -3 = -6.
                const bool exponent_varies =
                    std::any_of(gb, gb + n, [](double d) { return d != 0.0; });
                // With b == 0 the power is constant 1; the test keeps 0 * pow(0, -1), which is
                // NaN, from arising at a = 0.
                const double da = b == 0.0 ? 0.0 : b * std::pow(a, b - 1.0);
                const double db = exponent_varies ? v[top] * std::log(a) : 0.0;
                for (std::size_t j = 0; j < n; ++j) {
                    // da can be infinite, as for x^0.5 at 0. Skipping zero entries keeps the
                    // inputs that the operand does not depend on at 0 instead of inf * 0 = NaN.
                    ga[j] = (ga[j] == 0.0 ? 0.0 : da * ga[j]) + (gb[j] == 0.0 ? 0.0 : db * gb[j]);
                }
            }
            break;
        }
        case Lt:
        case Gt:
        case Le:
        case Ge:
        case Eq:
        case Ne:
        case And:
        case Or: {
            const double a = v[top - 1], b = v[top];
            --top;
            bool r = false;
            switch (s.code) {
            case Lt:
                r = a < b;
                break;
            case Gt:
                r = a > b;
                break;
            case Le:
                r = a <= b;
                break;
            case Ge:
                r = a >= b;
                break;
            case Eq:
                r = a == b;
                break;
            case Ne:
                r = a != b;
                break;
            case And:
                r = a != 0.0 && b != 0.0;
                break;
            default:
                r = a != 0.0 || b != 0.0;
                break;
            }
            v[top] = r ? 1.0 : 0.0;
            if constexpr (Gradient) {
                clear(top);
            }
            break;
        }
        case JumpIfZero:
            // NaN is not equal to 0, so a NaN condition takes the first branch, as it does in the
            // If step.
            if (v[top--] == 0.0) {
                // One less than the target, because the loop's ++pc follows.
                pc = s.arg - 1;
            }
            break;
        case Jump:
            pc = s.arg - 1;
            break;
        case Call1: {
            const double x = v[top];
            v[top] = unary_value(s.arg, x);
            if constexpr (Gradient) {
                scale(top, top, unary_slope(s.arg, x, v[top]));
                // The slope of these steps is 0, but multiplied by an infinite or NaN operand
                // gradient it would give NaN; clearing makes the result exactly 0.
                if (s.arg == Floor || s.arg == Ceil || s.arg == Sgn || s.arg == UnitStep ||
                    s.arg == Nint) {
                    clear(top);
                }
            }
            break;
        }
        case Call2: {
            const double a = v[top - 1], b = v[top];
            --top;
            switch (s.arg) {
            case PowF:
                v[top] = std::pow(a, b);
                break;
            case Atan2:
                v[top] = std::atan2(a, b);
                break;
            case Min:
                v[top] = std::fmin(a, b);
                break;
            case Max:
                v[top] = std::fmax(a, b);
                break;
            default:
                v[top] = pwr(a, b);
                break;
            }
            if constexpr (Gradient) {
                double *ga = grad(top);
                const double *gb = grad(top + 1);
                const bool exponent_varies =
                    std::any_of(gb, gb + n, [](double d) { return d != 0.0; });
                double da = 0.0, db = 0.0;
                switch (s.arg) {
                case PowF:
                    da = b == 0.0 ? 0.0 : b * std::pow(a, b - 1.0);
                    db = exponent_varies ? v[top] * std::log(a) : 0.0;
                    break;
                case Atan2: {
                    const double r2 = a * a + b * b;
                    // a is the y argument and b the x argument of atan2, hence b / r2 for a and -a
                    // / r2 for b.
                    da = b / r2;
                    db = -a / r2;
                    break;
                }
                // The gradient follows the operand that fmin returned: with one NaN operand that
                // is the other one, and on a tie a is taken. Max below mirrors this.
                case Min:
                    (std::isnan(a) || b < a ? db : da) = 1.0;
                    break;
                case Max:
                    (std::isnan(a) || b > a ? db : da) = 1.0;
                    break;
                default:
                    // The sign factor drops out of the slope in a: pwr(a, 2) at a = -2 is -4 and
                    // its slope is 2 * 2 = +4.
                    da = b == 0.0 ? 0.0 : b * std::pow(std::fabs(a), b - 1.0);
                    db = exponent_varies ? v[top] * std::log(std::fabs(a)) : 0.0;
                    break;
                }
                for (std::size_t j = 0; j < n; ++j) {
                    ga[j] = (ga[j] == 0.0 ? 0.0 : da * ga[j]) + (gb[j] == 0.0 ? 0.0 : db * gb[j]);
                }
            }
            break;
        }
        case If:
        case Limit: {
            const double x = v[top - 2], a = v[top - 1], b = v[top];
            top -= 2;
            // `taken` is the slot whose value and gradient become the result; it starts at x
            // itself, the case of limit() within its bounds. limit(7, 0, 5) takes the slot of 5
            // and with it the gradient of the bound, not of x. The lower bound is tested first, so
            // it wins if the bounds are crossed.
            std::size_t taken = top;
            if (s.code == If) {
                taken = x != 0.0 ? top + 1 : top + 2;
            } else if (x < a) {
                taken = top + 1;
            } else if (x > b) {
                taken = top + 2;
            }
            v[top] = v[taken];
            if constexpr (Gradient) {
                copy(top, taken);
            }
            break;
        }
        case Gauss:
        case Agauss: {
            const double z = v[top - 3], nominal = v[top - 2], spread = v[top - 1], sigma = v[top];
            top -= 3;
            v[top] = s.code == Gauss ? gauss(z, nominal, spread, sigma)
                                     : agauss(z, nominal, spread, sigma);
            if constexpr (Gradient) {
                // Nominal + k * z / sigma, k = nominal * relative or absolute.
                double *out = grad(top);
                const double *gn = grad(top + 1), *gs = grad(top + 2), *gg = grad(top + 3);
                for (std::size_t j = 0; j < n; ++j) {
                    // Matches the value functions, which return the nominal without dividing by
                    // sigma when z is 0.
                    if (z == 0.0) {
                        out[j] = gn[j];
                        continue;
                    }
                    const double k = s.code == Gauss ? nominal * spread : spread;
                    const double dk = s.code == Gauss ? gn[j] * spread + nominal * gs[j] : gs[j];
                    // The derivative of k * z / sigma with z constant; the term with gg accounts
                    // for a sigma that itself depends on the inputs.
                    out[j] = gn[j] + (dk * z - k * z * gg[j] / sigma) / sigma;
                }
            }
            break;
        }
        case Unif:
        case Aunif: {
            const double z = v[top - 2], nominal = v[top - 1], spread = v[top];
            top -= 2;
            v[top] = s.code == Unif ? unif(z, nominal, spread) : aunif(z, nominal, spread);
            if constexpr (Gradient) {
                double *out = grad(top);
                const double *gn = grad(top + 1), *gs = grad(top + 2);
                for (std::size_t j = 0; j < n; ++j) {
                    const double dk = s.code == Unif ? gn[j] * spread + nominal * gs[j] : gs[j];
                    out[j] = z == 0.0 ? gn[j] : gn[j] + dk * z;
                }
            }
            break;
        }
        case Pwl: {
            // The arguments lie in consecutive slots with x lowest, so the points can be handed to
            // pwl_value in place. For two pairs, count is 5: with top = 5, base is 1 and the
            // points start at v[2].
            const std::size_t count = s.arg, base = top - count + 1;
            double slope = 0.0;
            const double x = v[base];
            const double y = pwl_value(x, v + base + 1, (count - 1) / 2, slope);
            top = base;
            v[top] = y;
            if constexpr (Gradient) {
                // The points are taken as fixed: d/dx only.
                scale(top, top, slope);
            }
            break;
        }
        default:
            break;
        }
    }
    if constexpr (Gradient) {
        std::copy_n(grad(top), n, gradient.begin());
    }
    return v[top];
}

double Expression::evaluate(std::span<const double> inputs, double time,
                            ExpressionScratch &scratch) const {
    return run<false>(inputs, time, {}, scratch);
}

double Expression::evaluate(std::span<const double> inputs, double time, std::span<double> gradient,
                            ExpressionScratch &scratch) const {
    return run<true>(inputs, time, gradient, scratch);
}

double evaluate_constant(std::string_view text, const ExpressionNames &names) {
    const Expression e = Expression::compile(text, names);
    // An expression that reads any input is refused, so the empty input span passed below is not
    // indexed.
    if (e.inputs() != 0) {
        throw ExpressionError("v() is not a constant");
    }
    ExpressionScratch scratch;
    return e.evaluate({}, 0.0, scratch);
}

} // namespace tolvan
