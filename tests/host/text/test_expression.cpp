// The expression evaluator: rewriting netlist text, constants, and the
// compiled form B elements evaluate.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "host/text/expression.h"

namespace {

std::string rewrite(const std::string &text) {
    return tolvan::rewrite_expression(
        text, [](std::string_view name) { return "<" + std::string(name) + ">"; },
        [](std::string_view node) { return "[" + std::string(node) + "]"; });
}

} // namespace

TEST(Expression, RewritesNamesVoltagesAndPower) {
    const struct {
        const char *text, *rewritten;
    } cases[] = {
        {"A*2", "<a>*2"},
        {"SIN(Pi*x)", "sin(pi*<x>)"},
        {"v(n1) - V( x1.mid )", "[n1] - [x1.mid]"},
        {"v(a, b)", "([a]-[b])"},
        {"2**3 ** k", "2^3 ^ <k>"},
        {"1meg + 4.7\xc2\xb5 + 1e-3k + 2.5", "1meg + 4.7u + 1e-3k + 2.5"},
        {"time > 1m ? 1 : 0", "<time> > 1m ? 1 : 0"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(rewrite(c.text), c.rewritten) << c.text;
    }
    EXPECT_THROW(rewrite("v(a"), tolvan::ExpressionError);
    EXPECT_THROW(rewrite("v( )"), tolvan::ExpressionError);
}

TEST(Expression, ConstantsWithSpiceNumbers) {
    const struct {
        const char *text;
        double value;
    } cases[] = {
        {"1k*2", 2000.0},   {"-2^2", -4.0},      {"2^3^2", 512.0},     {"1 < 2", 1.0},
        {"1 >= 2", 0.0},    {"0 ? 1 : 2", 2.0},  {"if(1, 5, 6)", 5.0}, {"min(3, 4)", 3.0},
        {"max(3, 4)", 4.0}, {"sgn(-0.5)", -1.0}, {"log(1)", 0.0},      {"log10(100)", 2.0},
        {"4.7u", 4.7e-6},   {"1mil", 25.4e-6},   {"(1 + 2) * 3", 9.0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(tolvan::evaluate_constant(c.text), c.value) << c.text;
    }
    for (const char *bad : {"1 +", "nofun(1)", "x", "(1", "1 2"}) {
        EXPECT_THROW(tolvan::evaluate_constant(bad), tolvan::ExpressionError) << bad;
    }
}

TEST(Expression, CompiledExpressionsReadInputsAndTime) {
    tolvan::CompiledExpression e("__v0 * 2 + __v1 - time", 2);
    EXPECT_EQ(e.inputs(), 2u);
    const double in[] = {3.0, 4.0};
    EXPECT_EQ(e.evaluate(in, 1.0), 9.0);
    const double other[] = {-1.0, 0.5};
    EXPECT_EQ(e.evaluate(other, 0.0), -1.5);
    tolvan::CompiledExpression moved = std::move(e);
    EXPECT_EQ(moved.evaluate(in, 2.0), 8.0);
    EXPECT_THROW(moved.evaluate(std::span<const double>(in, 1), 0.0), tolvan::ExpressionError);
    EXPECT_THROW(tolvan::CompiledExpression("__v2", 2), tolvan::ExpressionError);
    EXPECT_THROW(tolvan::CompiledExpression("__v0 +", 1), tolvan::ExpressionError);
}

// One object per thread: each has its own variables, so concurrent
// evaluations do not see each other's inputs.
TEST(Expression, OneCompiledExpressionPerThread) {
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &wrong] {
            tolvan::CompiledExpression e("__v0 * 3 + sin(time) * 0", 1);
            for (int i = 0; i < 20000; ++i) {
                const double in[] = {static_cast<double>(t * 100000 + i)};
                if (e.evaluate(in, i) != in[0] * 3) {
                    ++wrong[static_cast<std::size_t>(t)];
                }
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong, (std::vector<int>(4, 0)));
}
