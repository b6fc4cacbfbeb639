// Forward-mode derivatives of expressions: each function's slope against
// its closed form, the non-smooth ones as a B source takes them (abs' is the
// sign, a step's slope 0, a branch's the taken branch's), and the value the
// same bits as the plain evaluation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "host/text/expression.h"

namespace {

// a and b are inputs 0 and 1 (v(a), v(b) too).
tolvan::Expression compile(const std::string &text) {
    tolvan::ExpressionNames names;
    // Names are resolved while the text compiles, so a table entry that uses a name other than a
    // or b throws here and fails its test before evaluation.
    names.name = [](std::string_view name) {
        if (name != "a" && name != "b") {
            throw tolvan::ExpressionError("no such name");
        }
        return tolvan::Binding::of_input(name == "a" ? 0 : 1);
    };
    // Unlike the name lookup this refuses nothing: every node other than a is input 1.
    names.voltage = [](std::string_view node) -> std::size_t { return node == "a" ? 0 : 1; };
    return tolvan::Expression::compile(text, names);
}

// Compares representations, not values: 0.0 and -0.0 differ here though == calls them equal, and a
// NaN matches a NaN of the same bits.
bool same_bits(double x, double y) {
    return std::memcmp(&x, &y, sizeof x) == 0;
}

} // namespace

// Each slope is taken at one value of a. For example pwr(a, 2) at -3 is -(a^2), so its slope is
// -2a = 6, and agauss(a, 1, 3) + unif(2*a, 0.5) gives 1 + 2 = 3, the slopes of the two first
// arguments. limit(5*a, 0, 1) at 0.1 is inside its bounds and has slope 5; at 1.0 it is clamped
// and has slope 0.
TEST(ExpressionDerivatives, EachFunctionsSlopeByItsInput) {
    const double ln2 = std::log(2.0);
    const struct {
        const char *text;
        double a, slope;
    } cases[] = {
        {"1k+1m*a", 0.3, 1e-3},
        {"abs(a)", 1e-7, 1.0},
        {"abs(a)", -1e-7, -1.0},
        {"sqrt(a)", 1e-6, 0.5 / std::sqrt(1e-6)},
        {"sqrt(a)", 5e-7, 0.5 / std::sqrt(5e-7)},
        {"log(a)", 1e-7, 1.0 / 1e-7},
        {"ln(a)", 4.0, 0.25},
        {"log10(a)", 10.0, 1.0 / (10.0 * std::log(10.0))},
        {"exp(2*a)", 0.0, 2.0},
        {"sin(a)", 0.5, std::cos(0.5)},
        {"cos(a)", 0.5, -std::sin(0.5)},
        {"tan(a)", 0.5, 1.0 + std::tan(0.5) * std::tan(0.5)},
        {"asin(a)", 0.5, 1.0 / std::sqrt(0.75)},
        {"acos(a)", 0.5, -1.0 / std::sqrt(0.75)},
        {"atan(a)", 2.0, 0.2},
        {"sinh(a)", 0.5, std::cosh(0.5)},
        {"cosh(a)", 0.5, std::sinh(0.5)},
        {"tanh(a)", 0.5, 1.0 - std::tanh(0.5) * std::tanh(0.5)},
        {"atan2(a, 1)", 1.0, 0.5},
        {"atan2(1, a)", 1.0, -0.5},
        {"a/(1+a)", 1.0, 0.25},
        {"-a*a", 3.0, -6.0},
        {"pow(a, 3)", 2.0, 12.0},
        {"a^3", 2.0, 12.0},
        {"a**0", 2.0, 0.0},
        {"2^a", 3.0, 8.0 * ln2},
        {"a^a", 2.0, 4.0 * (ln2 + 1.0)},
        {"pwr(a, 2)", -3.0, 6.0},
        {"a > 0 ? 3*a : a^2", 2.0, 3.0},
        {"a > 0 ? 3*a : a^2", -2.0, -4.0},
        {"if(a > 0, 3*a, a^2)", -2.0, -4.0},
        {"min(a, 2)", 1.0, 1.0},
        {"min(a, 2)", 3.0, 0.0},
        {"max(a, 2)", 3.0, 1.0},
        {"limit(5*a, 0, 1)", 0.1, 5.0},
        {"limit(5*a, 0, 1)", 1.0, 0.0},
        {"pwl(a, 0, 0, 1, 2, 2, 2)", 0.5, 2.0},
        {"pwl(a, 0, 0, 1, 2, 2, 2)", 1.5, 0.0},
        {"uramp(a)", 2.0, 1.0},
        {"uramp(a)", -2.0, 0.0},
        {"u(a) + sgn(a) + floor(a) + ceil(a) + nint(a)", 0.3, 0.0},
        {"(a < 1) + (a == 1) + !a + (a && 1)", 0.3, 0.0},
        {"agauss(a, 1, 3) + unif(2*a, 0.5)", 1.0, 3.0},
    };
    // One scratch serves all the cases, so a result that depended on what an earlier expression
    // left in it would show.
    tolvan::ExpressionScratch scratch;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " at " + std::to_string(c.a));
        const tolvan::Expression e = compile(c.text);
        // Only input 0 exists here, so the table's expressions may read a but not b.
        const std::vector<double> in = {c.a};
        // The start value is no case's slope: a gradient left unwritten, or added to instead of
        // set, fails even where the slope is 0.
        std::vector<double> gradient(1, -99.0);
        const double value = e.evaluate(in, 0.0, gradient, scratch);
        EXPECT_TRUE(same_bits(value, e.evaluate(in, 0.0, scratch)));
        // Within 4 units in the last place, as the closed form may round differently; only the
        // value must match bit for bit.
        EXPECT_DOUBLE_EQ(gradient[0], c.slope);
    }
}

// Every input's slope, including one that an expression reads twice, and
// an input it does not read (0).
TEST(ExpressionDerivatives, TheGradientOverSeveralInputs) {
    tolvan::ExpressionScratch scratch;
    const tolvan::Expression e = compile("a*b + v(a, b) + a*a");
    // No name maps to the third input, 7.0; its slope must still be written, as 0 over the -99.
    const std::vector<double> in = {2.0, 3.0, 7.0};
    std::vector<double> gradient(3, -99.0);
    EXPECT_EQ(e.evaluate(in, 0.0, gradient, scratch), 6.0 - 1.0 + 4.0);
    // By a: b + 1 + 2a = 3 + 1 + 4 = 8, the 1 from v(a, b) = a - b. By b: a - 1 = 1.
    EXPECT_EQ(gradient, (std::vector<double>{3.0 + 1.0 + 4.0, 2.0 - 1.0, 0.0}));
}
