// The generated partial derivatives of every primitive against central
// differences of the residual, and the structural zeros the Jacobian relies
// on.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "derive.h"
#include "parser.h"
#include "sema.h"

namespace {

using korvelc::Op;

// The expression becomes the left side of "V(out) : ... == 0", so the model's residual is the
// expression itself. Assigning the filter to z first lets an expression name the filtered input
// directly and gives the module its zi_nd even when the expression omits z.
korvelc::Model model_of(const std::string &expression) {
    const std::string source = "module M(in, out); input in; output out; electrical in, out;\n"
                               "parameter real k = 1.5; real z;\n"
                               "analog begin z = zi_nd(V(in), N, D, P);\n"
                               "V(out) : " +
                               expression + " == 0; end\nendmodule\n";
    try {
        return korvelc::analyse(korvelc::parse(source));
    } catch (const korvelc::CompileError &e) {
        ADD_FAILURE() << expression << ": " << e.what();
        // Rethrown because there is no model to return; the failure recorded above keeps the
        // expression that did not compile.
        throw;
    }
}

// The member pointer v picks which quantity of the point is moved, so one function serves y, x and
// z.
double central(const korvelc::Graph &g, korvelc::NodeId r, korvelc::Point p,
               double korvelc::Point::*v) {
    // The step grows with the quantity but stays at least 1e-6: 1.9 gives 1.9e-6, and 0.3 gives
    // 1e-6.
    const double h = 1e-6 * std::max(1.0, std::abs(p.*v));
    korvelc::Point lo = p, hi = p;
    lo.*v -= h;
    hi.*v += h;
    return (korvelc::evaluate(g, r, hi) - korvelc::evaluate(g, r, lo)) / (2 * h);
}

TEST(Derivatives, EveryPrimitiveAgainstCentralDifferences) {
    // U is positive and depends on all three quantities.
    const std::string u = "(1.2 + 0.5*V(out)*V(out) + 0.3*V(in) + 0.2*z)";
    const std::string cases[] = {
        "exp(U)",
        "ln(U)",
        "log(U)",
        "sqrt(U)",
        "sin(U)",
        "cos(U)",
        "tan(U)",
        "tanh(U)",
        "atan(U)",
        "sinh(U)",
        "cosh(U)",
        "pow(U, 3)",
        "pow(2, U)",
        "pow(U, V(in))",
        "U ** 2.5",
        "atan2(U, V(in) + 2)",
        "atan2(1, U)",
        "1 / U",
        "U / (2 + V(in))",
        "U * k * V(in)",
        "-U",
        "U - k",
        "min(U, 2)",
        "max(U, 0.5)",
        "abs(U - 3)",
        "abs(U)",
        "(V(out) > 0 ? U * U : U)",
        "floor(U) + U",
        "ceil(U) * V(out)",
        "k * U + (analysis(\"ac\") ? 0 : U)",
    };
    // A difference taken across a kink or a jump is meaningless. New points must keep abs(U - 3),
    // min(U, 2), floor(U) and the sign of V(out) from switching within one step.
    const korvelc::Point points[] = {
        {{1.5}, 0.3, 0.7, 0.45, 0.0},
        {{1.5}, -0.8, 1.9, -1.2, 0.0},
    };
    for (std::string c : cases) {
        // The search restarts at the beginning after each replacement. It ends because u holds no
        // capital U, and the parentheses of u keep the precedence in cases such as U ** 2.5.
        for (std::size_t at; (at = c.find('U')) != std::string::npos;) {
            c.replace(at, 1, u);
        }
        korvelc::Model m = model_of(c);
        korvelc::Graph &g = m.graph;
        const korvelc::NodeId r = m.residual;
        // The order y, x, z is shared with leaves and with the "yxz" label below; change all three
        // together.
        const korvelc::NodeId d[] = {korvelc::derive(g, r, Op::y), korvelc::derive(g, r, Op::x),
                                     korvelc::derive(g, r, Op::z)};
        double korvelc::Point::*const leaves[] = {&korvelc::Point::y, &korvelc::Point::x,
                                                  &korvelc::Point::z};
        for (const korvelc::Point &p : points) {
            for (int i = 0; i < 3; ++i) {
                const double want = central(g, r, p, leaves[i]);
                const double got = korvelc::evaluate(g, d[i], p);
                // The tolerance is absolute up to a magnitude of 1 and relative beyond it: a slope
                // of 50 may differ by 5e-5.
                EXPECT_NEAR(got, want, 1e-6 * std::max(1.0, std::abs(want)))
                    << c << " d/d"
                    << "yxz"[i] << " at y=" << p.y;
            }
        }
    }
}

TEST(Derivatives, StructuralZerosAreLiteral) {
    korvelc::Model m = model_of("V(out) - k * z");
    korvelc::Graph &g = m.graph;
    // The residual does not depend on V(in): its derivative is the node 0,
    // not a product that evaluates to -0.
    EXPECT_TRUE(g.is_zero(korvelc::derive(g, m.residual, Op::x)));
    EXPECT_TRUE(g.is_one(korvelc::derive(g, m.residual, Op::y)));
    const korvelc::NodeId dz = korvelc::derive(g, m.residual, Op::z);
    // The slope is -k: a negation directly over the parameter node, with no product by 1 left in
    // between.
    EXPECT_EQ(g[dz].op, Op::neg);
    EXPECT_EQ(g[g[dz].a].op, Op::param);
    // A select whose branches have equal derivatives is that derivative.
    korvelc::Model s = model_of("V(out) - (V(in) > 0 ? k * z : 2 * z)");
    // The condition reads V(in), but both branches have derivative 0 in it, so no select remains.
    EXPECT_TRUE(s.graph.is_zero(korvelc::derive(s.graph, s.residual, Op::x)));
    EXPECT_EQ(s.graph[korvelc::derive(s.graph, s.residual, Op::z)].op, Op::neg);
}

} // namespace
