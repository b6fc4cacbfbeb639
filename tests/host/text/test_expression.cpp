// The expression evaluator: names, voltages, constants with SPICE numbers,
// and one compiled expression shared by threads.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "host/text/expression.h"

namespace {

// Names a-j are inputs 0-9 (v(a) too), `t` the time, `k` the value 10.
tolvan::ExpressionNames inputs_and_time() {
    // The name callback compares with lower-case letters only, so A, K and SIN work in the tests
    // because names reach it already lowered. An unknown name is refused by throwing, which ends
    // the compilation.
    tolvan::ExpressionNames names;
    names.name = [](std::string_view name) {
        if (name == "t") {
            return tolvan::Binding::of_time();
        }
        if (name == "k") {
            return tolvan::Binding::of_value(10.0);
        }
        // This check keeps the subtraction below within 0 to 9, from a to j.
        if (name.size() != 1 || name[0] < 'a' || name[0] > 'j') {
            throw tolvan::ExpressionError("no such name");
        }
        return tolvan::Binding::of_input(static_cast<std::size_t>(name[0] - 'a'));
    };
    // Makes no check of its own and needs a non-empty name, so an empty v( ) has to be refused
    // before this is called.
    names.voltage = [](std::string_view node) { return static_cast<std::size_t>(node[0] - 'a'); };
    return names;
}

// Compiles afresh for each call, so errors in compiling and in evaluating both surface here.
double at(const std::string &text, const std::vector<double> &inputs, double time = 0.0) {
    tolvan::ExpressionScratch scratch;
    return tolvan::Expression::compile(text, inputs_and_time()).evaluate(inputs, time, scratch);
}

} // namespace

TEST(Expression, NamesVoltagesTimeAndPower) {
    const std::vector<double> in = {3.0, 1.0, 5.0};
    const struct {
        const char *text;
        double value;
    } cases[] = {
        {"A*2", 6.0},       {"SIN(Pi/2) * c", 5.0}, {"v(a) - V( c )", -2.0}, {"v(c, a)", 2.0},
        {"2**3 ** b", 8.0}, {"K * t", 25.0},        {"t > 1m ? a : c", 3.0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(at(c.text, in, 2.5), c.value) << c.text;
    }
    // The highest input index plus one, not the number of inputs named: c is index 2, which gives
    // 3, though only a and c appear.
    EXPECT_EQ(tolvan::Expression::compile("v(c) + a", inputs_and_time()).inputs(), 3u);
    for (const char *bad : {"v(a", "v( )", "zz + 1"}) {
        EXPECT_THROW(at(bad, in), tolvan::ExpressionError) << bad;
    }
}

// Several cases fix precedence and grouping: -2^2 is -(2^2), 2^3^2 is 2^9 = 512, and 1 - 2 - 3
// groups from the left. Logical operators give 0 or 1, so 0 || 2 is 1. The suffix mil must not be
// taken for m.
TEST(Expression, ConstantsWithSpiceNumbers) {
    const struct {
        const char *text;
        double value;
    } cases[] = {
        {"1k*2", 2000.0},
        {"-2^2", -4.0},
        {"2^3^2", 512.0},
        {"1 < 2", 1.0},
        {"1 >= 2", 0.0},
        {"0 ? 1 : 2", 2.0},
        {"if(1, 5, 6)", 5.0},
        {"min(3, 4)", 3.0},
        {"max(3, 4)", 4.0},
        {"sgn(-0.5)", -1.0},
        {"log(1)", 0.0},
        {"log10(100)", 2.0},
        {"4.7u", 4.7e-6},
        {"1mil", 25.4e-6},
        {"(1 + 2) * 3", 9.0},
        {"4.7\xc2\xb5", 4.7e-6},
        {"2*-3", -6.0},
        {"2^-1", 0.5},
        {"1 == 1", 1.0},
        {"1 != 1", 0.0},
        {"1 && 0", 0.0},
        {"0 || 2", 1.0},
        {"1 - 2 - 3", -4.0},
        {"8 / 4 / 2", 1.0},
        {"1 ? 0 ? 5 : 6 : 7", 6.0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(tolvan::evaluate_constant(c.text), c.value) << c.text;
    }
    for (const char *bad : {"1 +", "nofun(1)", "x", "(1", "1 2", "", "1.2.3", "1e999", "pi(1)"}) {
        EXPECT_THROW(tolvan::evaluate_constant(bad), tolvan::ExpressionError) << bad;
    }
}

// One compiled expression, immutable, evaluated by threads each with its own
// scratch: none sees another's inputs.
TEST(Expression, OneExpressionSharedByThreads) {
    const tolvan::Expression e =
        tolvan::Expression::compile("a * 3 + sin(t) * 0", inputs_and_time());
    std::vector<std::thread> threads;
    // One counter per thread, all allocated before the threads start, so no two threads write the
    // same element and no lock is needed.
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        // t is captured by value, since the loop changes it while the thread runs.
        threads.emplace_back([t, &e, &wrong] {
            tolvan::ExpressionScratch scratch;
            for (int i = 0; i < 20000; ++i) {
                // Each thread has its own range of inputs, thread 1 from 100000 to 119999, so a
                // value leaking from another thread would give a wrong product.
                const double in[] = {static_cast<double>(t * 100000 + i)};
                if (e.evaluate(in, i, scratch) != in[0] * 3) {
                    ++wrong[static_cast<std::size_t>(t)];
                }
            }
        });
    }
    // The counters may be read only after joining, and destroying a thread that was not joined
    // would end the program.
    for (std::thread &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong, (std::vector<int>(4, 0)));
}
