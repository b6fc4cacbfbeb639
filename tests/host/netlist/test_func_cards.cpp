// .func cards: functions that .param values, fields and B elements call,
// their bodies naming their parameters and the global ones, and the cards
// and calls that are refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/netlist/netlist.h"
#include "tests/support/netlist_errors.h"

namespace {

const std::string functions = ".func sq(x) {x*x}\n"
                              ".func mix(a, b) = {a*w + b*(1-w)}\n"
                              ".func one() {1}\n"
                              ".param w=0.25 x=100\n";

} // namespace

TEST(FuncCards, CalledFromParamsFieldsAndB) {
    const tolvan::Netlist n =
        tolvan::parse_netlist("t\n" + functions +
                                  ".param p={sq(3) + later(2)}\n"
                                  "V1 a 0 {mix(sq(2), 8) + one()}\n"
                                  "V2 b 0 {p}\n"
                                  "B1 y 0 V={sq(v(a)) + mix(v(b), 0)}\n"
                                  ".func later(t) {t + x}\n" // defined after its use
                                  ".op\n",
                              "t.cir");
    ASSERT_EQ(n.sources.size(), 2u);
    // w = 0.25: mix(4, 8) = 1 + 6; sq(3) + later(2) = 9 + 102, the
    // parameter x standing for the body's own x only outside sq.
    EXPECT_EQ(n.sources[0].dc, 8.0);
    EXPECT_EQ(n.sources[1].dc, 111.0);
    ASSERT_EQ(n.elements.size(), 1u);
    tolvan::ExpressionScratch scratch;
    const std::vector<double> in = {3.0, 4.0};
    std::vector<double> gradient(2);
    EXPECT_EQ(n.elements[0].expression->evaluate(in, 0.0, gradient, scratch), 9.0 + 1.0);
    EXPECT_EQ(gradient, (std::vector<double>{6.0, 0.25}));
}

TEST(FuncCards, RefusedCardsAndCalls) {
    tolvan_test::expect_errors({
        {".func f(x) {f(x) + 1}\nV1 a 0 {f(1)}\n.op\n",
         "t.cir:3: bad expression 'f(1)' for V1 DC: function f calls itself at character 1 in "
         "the body of f(), called at character 1"},
        {".func f(x) {g(x)}\n.func g(x) {2*f(x)}\nV1 a 0 {g(1)}\n.op\n",
         "t.cir:4: bad expression 'g(1)' for V1 DC: function g calls itself at character 1 in "
         "the body of f(), called at character 3 in the body of g(), called at character 1"},
        {".func f(x, y) {x + y}\nV1 a 0 {f(1)}\n.op\n",
         "t.cir:3: bad expression 'f(1)' for V1 DC: f() takes 2 arguments, given 1 at character 1"},
        // A name of the body is looked up where the body is written.
        {".func f(x) {x + zz}\nV1 a 0 {f(1)}\n.op\n",
         "t.cir:2: unknown parameter 'zz' in function f"},
        {".func f(x) {x +}\nV1 a 0 {f(1)}\n.op\n",
         "t.cir:3: bad expression 'f(1)' for V1 DC: a value expected at the end in the body of "
         "f(), called at character 1"},
        {".func f(x) {x}\n.func F(y) {y}\n.op\n",
         "t.cir:3: function f is defined twice (first at line 2)"},
        {".func f(x, x) {x}\n.op\n", "t.cir:2: .func f: parameter x is named twice"},
        {".func f(1) {1}\n.op\n", "t.cir:2: .func f: '1' is not a parameter name"},
        {".func f(x) x*2\n.op\n", "t.cir:2: .func: expected '.func name(param, ...) {expression}'"},
        {".func f {1}\n.op\n", "t.cir:2: .func: expected '.func name(param, ...) {expression}'"},
        {".subckt s a\n.func f(x) {x}\n.ends\n.op\n",
         "t.cir:3: .func cannot be inside a subcircuit"},
    });
}
