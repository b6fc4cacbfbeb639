#include "host/text/expression.h"

#include <muParserBase.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <vector>

#include "host/text/names.h"
#include "host/text/numbers.h"

namespace tolvan {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
// The length of a UTF-8 micro sign (U+00B5) or mu (U+03BC) at text[i], or 0.
std::size_t micro_at(std::string_view text, std::size_t i) {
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

// muParser's literal reader: a SPICE number, read exactly as in netlists.
int read_number(const char *text, int *position, double *value) {
    const std::string_view rest(text);
    if (rest.empty() ||
        !(is_digit(rest[0]) || (rest[0] == '.' && rest.size() > 1 && is_digit(rest[1])))) {
        return 0;
    }
    const std::size_t end = number_end(rest, 0);
    const SpiceNumber number = parse_spice_number(rest.substr(0, end));
    if (!number.ok()) {
        return 0;
    }
    *position += static_cast<int>(end);
    *value = number.value;
    return 1;
}

double sign_of(double x) {
    return x > 0.0 ? 1.0 : x < 0.0 ? -1.0 : x;
}

// The random functions, with their variate z as the first argument; z = 0
// gives the nominal value exactly.
double gauss(double z, double nominal, double relative, double sigma) {
    return z == 0.0 ? nominal : nominal + nominal * relative * z / sigma;
}
double agauss(double z, double nominal, double absolute, double sigma) {
    return z == 0.0 ? nominal : nominal + absolute * z / sigma;
}
double unif(double z, double nominal, double relative) {
    return z == 0.0 ? nominal : nominal + nominal * relative * z;
}
double aunif(double z, double nominal, double absolute) {
    return z == 0.0 ? nominal : nominal + absolute * z;
}

struct RandomFunction {
    const char *name;
    Variate kind;
};
constexpr RandomFunction random_functions[] = {
    {"gauss", Variate::Normal},
    {"agauss", Variate::Normal},
    {"unif", Variate::Uniform},
    {"aunif", Variate::Uniform},
};

// The top 53 bits of `bits` as a double in [0, 1).
double unit(std::uint64_t bits) {
    return static_cast<double>(bits >> 11) * 0x1p-53;
}

// A muParser with this language's functions, operators and literals only.
class Engine final : public mu::ParserBase {
  public:
    Engine() {
        AddValIdent(read_number);
        InitCharSets();
        InitFun();
        InitConst();
        InitOprt();
    }

    void InitCharSets() override {
        DefineNameChars("0123456789_abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
        DefineOprtChars("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ+-*^/?<>=#!$%&|~_");
        DefineInfixOprtChars("/+-*^?<>=#!$%&|~_");
    }

    void InitFun() override {
        DefineFun(
            "sin", +[](double x) { return std::sin(x); });
        DefineFun(
            "cos", +[](double x) { return std::cos(x); });
        DefineFun(
            "tan", +[](double x) { return std::tan(x); });
        DefineFun(
            "asin", +[](double x) { return std::asin(x); });
        DefineFun(
            "acos", +[](double x) { return std::acos(x); });
        DefineFun(
            "atan", +[](double x) { return std::atan(x); });
        DefineFun(
            "sinh", +[](double x) { return std::sinh(x); });
        DefineFun(
            "cosh", +[](double x) { return std::cosh(x); });
        DefineFun(
            "tanh", +[](double x) { return std::tanh(x); });
        DefineFun(
            "exp", +[](double x) { return std::exp(x); });
        DefineFun(
            "log", +[](double x) { return std::log(x); });
        DefineFun(
            "ln", +[](double x) { return std::log(x); });
        DefineFun(
            "log10", +[](double x) { return std::log10(x); });
        DefineFun(
            "sqrt", +[](double x) { return std::sqrt(x); });
        DefineFun(
            "abs", +[](double x) { return std::fabs(x); });
        DefineFun(
            "floor", +[](double x) { return std::floor(x); });
        DefineFun(
            "ceil", +[](double x) { return std::ceil(x); });
        DefineFun(
            "sgn", +[](double x) { return sign_of(x); });
        DefineFun(
            "pow", +[](double x, double y) { return std::pow(x, y); });
        DefineFun(
            "atan2", +[](double y, double x) { return std::atan2(y, x); });
        DefineFun(
            "min", +[](double x, double y) { return std::fmin(x, y); });
        DefineFun(
            "max", +[](double x, double y) { return std::fmax(x, y); });
        DefineFun(
            "if", +[](double c, double a, double b) { return c != 0.0 ? a : b; });
        DefineFun("gauss", gauss);
        DefineFun("agauss", agauss);
        DefineFun("unif", unif);
        DefineFun("aunif", aunif);
    }

    void InitConst() override { DefineConst("pi", 3.141592653589793238462643383279502884); }

    void InitOprt() override {
        // Below the power operator: -2^2 is -4.
        DefineInfixOprt(
            "-", +[](double x) { return -x; });
        DefineInfixOprt(
            "+", +[](double x) { return x; });
    }
};

} // namespace

double random_variate(std::uint64_t seed, std::uint64_t run, std::uint64_t call, Variate kind) {
    const std::uint64_t key = mix_bits(mix_bits(mix_bits(seed) ^ run) ^ call);
    const std::uint64_t a = mix_bits(key), b = mix_bits(key ^ 0x5851f42d4c957f2du);
    if (kind == Variate::Uniform) {
        return 2.0 * unit(a) - 1.0; // exact: [-1, 1) in steps of 2^-52
    }
    // Box-Muller, with u1 in (0, 1] so that its logarithm is finite.
    const double u1 = 1.0 - unit(a);
    const double u2 = unit(b);
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * 3.141592653589793 * u2);
}

std::string rewrite_expression(std::string_view text,
                               const std::function<std::string(std::string_view)> &name,
                               const std::function<std::string(std::string_view)> &voltage,
                               const VariateSource &variate) {
    std::string out;
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const char c = text[i];
        if (is_digit(c) || (c == '.' && i + 1 < n && is_digit(text[i + 1]))) {
            const std::size_t end = number_end(text, i);
            for (std::size_t j = i; j < end;) {
                if (micro_at(text, j) != 0) {
                    out += 'u';
                    j += 2;
                } else {
                    out += text[j++];
                }
            }
            i = end;
        } else if (is_name_start(c)) {
            std::size_t end = i;
            while (end < n && is_name_char(text[end])) {
                ++end;
            }
            const std::string word = lower(text.substr(i, end - i));
            std::size_t next = end;
            while (next < n && (text[next] == ' ' || text[next] == '\t')) {
                ++next;
            }
            if (next < n && text[next] == '(' && word == "v") {
                const std::size_t close = text.find(')', next);
                if (close == std::string_view::npos) {
                    throw ExpressionError("v( without its closing parenthesis");
                }
                const std::string_view inside = text.substr(next + 1, close - next - 1);
                auto node = [&](std::string_view part) {
                    const std::size_t first = part.find_first_not_of(" \t");
                    const std::size_t last = part.find_last_not_of(" \t");
                    if (first == std::string_view::npos) {
                        throw ExpressionError("v() names no node");
                    }
                    return voltage(part.substr(first, last - first + 1));
                };
                const std::size_t comma = inside.find(',');
                if (comma == std::string_view::npos) {
                    out += node(inside);
                } else {
                    out += "(" + node(inside.substr(0, comma)) + "-" +
                           node(inside.substr(comma + 1)) + ")";
                }
                i = close + 1;
            } else {
                const bool call = next < n && text[next] == '(';
                const auto random =
                    std::find_if(std::begin(random_functions), std::end(random_functions),
                                 [&](const RandomFunction &f) { return word == f.name; });
                if (call && random != std::end(random_functions)) {
                    const double z = variate ? variate(random->kind, i) : 0.0;
                    out += word + "((" + format_double(z) + "),";
                    i = next + 1;
                    continue;
                }
                out += call || word == "pi" ? word : name(word);
                i = end;
            }
        } else if (c == '*' && i + 1 < n && text[i + 1] == '*') {
            out += '^';
            i += 2;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

double evaluate_constant(const std::string &text) {
    try {
        Engine engine;
        engine.SetExpr(text);
        return engine.Eval();
    } catch (const mu::ParserError &error) {
        throw ExpressionError(error.GetMsg());
    }
}

struct CompiledExpression::State {
    Engine engine;
    std::vector<double> inputs;
    double time = 0.0;
};

CompiledExpression::CompiledExpression(const std::string &text, std::size_t inputs)
    : state_(std::make_unique<State>()) {
    state_->inputs.assign(inputs, 0.0);
    try {
        for (std::size_t k = 0; k < inputs; ++k) {
            state_->engine.DefineVar("__v" + std::to_string(k), &state_->inputs[k]);
        }
        state_->engine.DefineVar("time", &state_->time);
        state_->engine.SetExpr(text);
        state_->engine.Eval(); // parses now, so that a syntax error is found here
    } catch (const mu::ParserError &error) {
        throw ExpressionError(error.GetMsg());
    }
}

CompiledExpression::CompiledExpression(CompiledExpression &&) noexcept = default;
CompiledExpression &CompiledExpression::operator=(CompiledExpression &&) noexcept = default;
CompiledExpression::~CompiledExpression() = default;

std::size_t CompiledExpression::inputs() const {
    return state_->inputs.size();
}

double CompiledExpression::evaluate(std::span<const double> inputs, double time) {
    if (inputs.size() != state_->inputs.size()) {
        throw ExpressionError("expected " + std::to_string(state_->inputs.size()) +
                              " inputs, given " + std::to_string(inputs.size()));
    }
    std::copy(inputs.begin(), inputs.end(), state_->inputs.begin());
    state_->time = time;
    try {
        return state_->engine.Eval();
    } catch (const mu::ParserError &error) {
        throw ExpressionError(error.GetMsg());
    }
}

} // namespace tolvan
