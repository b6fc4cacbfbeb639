// Every construct outside the subset is refused with one diagnostic at the
// construct itself, and nothing is emitted.
#include <gtest/gtest.h>

#include <string>

#include "compile.h"

namespace {

// Line 3 holds the declarations, line 5 the analog block's statements.
std::string module_with(const std::string &declarations, const std::string &statements) {
    // The line numbers hold while declarations contain no newline; an extra one would shift each
    // expected position in the statements. The module keyword sits at 1:1, where errors about
    // something absent from the whole module are reported.
    return "module M(in, out);\ninput in; output out; electrical in, out;\n" + declarations +
           "\nanalog begin\n" + statements + "\nend\nendmodule\n";
}

// A complete output statement that compiles alone. Its columns are counted on by the table: zi_nd
// starts at 11, NUM at 24, and the text ends at 36, so a statement appended after a space starts
// at 38.
const char *const filter = "V(out) <+ zi_nd(V(in), NUM, DEN, T);";

// The source is a std::string because most rows build it by concatenation; the expected text is a
// plain literal.
struct Refusal {
    const char *name;
    std::string source;
    const char *error; // LINE:COL: error: message
};

// Turns a compilation into one comparable string, position included, so a row checks place and
// wording at once. A source that compiles gives "(compiled)", which matches no row and shows up as
// a readable mismatch.
std::string error_of(const std::string &source) {
    const korvelc::Compiled c = korvelc::compile(source);
    // An EXPECT rather than an ASSERT, since a fatal assertion needs a function returning void.
    EXPECT_TRUE(c.files.empty());
    if (!c.error) {
        return "(compiled)";
    }
    const std::string line = korvelc::format_diagnostic("m.va", *c.error);
    // The 5 is the length of "m.va:", so it must change along with the file name passed above.
    return line.substr(5); // without "m.va:"
}

// For rows whose fault lies in a statement. The variable u is declared for the rows that assign or
// read it; the others ignore it.
std::string stmt(const std::string &s) {
    return module_with("real u;", s);
}
std::string decl(const std::string &d) {
    return module_with(d, filter);
}

TEST(Refusals, EachHasItsLine) {
    // The same call as in filter, without the output statement, so a row can put it beside the
    // refused construct. It keeps the module from being refused for having no zi_nd, and as a
    // std::string it lets the literals around it be joined with +.
    const std::string z = "zi_nd(V(in), NUM, DEN, T)";
    // Columns follow from the text. In the second filter row "V(out) <+ " takes 10 columns, z the
    // next 25 and " + " three more, so the second zi_nd starts at 39. A function is reported at
    // its name, but a nonlinear product or division at its operator: in "V(out) <+ V(in) * ..."
    // the star is at 17. When two names clash, the later one is reported: K at 3:23, not k at
    // 3:16. Editing a source therefore means recounting its position.
    const Refusal table[] = {
        {"zi_zp", stmt("V(out) <+ zi_zp(V(in), NUM, DEN, T);"),
         "5:11: error: zi_zp is not supported (write the transfer as zi_nd)"},
        {"zi_np", stmt("V(out) <+ zi_np(V(in), NUM, DEN, T);"),
         "5:11: error: zi_np is not supported (write the transfer as zi_nd)"},
        {"delay", stmt("V(out) <+ zi_nd(V(in), NUM, DEN, T, 1m);"),
         "5:37: error: zi_nd with a delay is not supported"},
        {"t0", stmt("V(out) <+ zi_nd(V(in), NUM, DEN, T, 1m, 0);"),
         "5:37: error: zi_nd with a delay and t0 is not supported"},
        {"second filter", stmt("V(out) <+ " + z + " + zi_nd(V(in), A, B, C);"),
         "5:39: error: a second zi_nd is not supported (one transfer per instance)"},
        {"filter on the output", stmt("V(out) <+ zi_nd(V(out), NUM, DEN, T);"),
         "5:17: error: zi_nd filters V(in) only"},
        {"filter on an expression", stmt("V(out) <+ zi_nd(2*V(in), NUM, DEN, T);"),
         "5:18: error: zi_nd filters V(in) only"},
        {"coefficients not bare", stmt("V(out) <+ zi_nd(V(in), 1, DEN, T);"),
         "5:24: error: zi_nd's NUM, DEN and T are bare names (the netlist gives their values)"},
        {"laplace", stmt("V(out) <+ laplace_nd(V(in), {1}, {1}) + " + z + ";"),
         "5:11: error: laplace_nd is not supported (the host applies one z-domain transfer: "
         "zi_nd)"},
        {"ddt", stmt("V(out) <+ ddt(V(in)) + " + z + ";"),
         "5:11: error: ddt is not supported (the model has no time derivative)"},
        {"idt", stmt("V(out) <+ idt(V(in)) + " + z + ";"),
         "5:11: error: idt is not supported (the model has no time integral)"},
        {"absdelay", stmt("V(out) <+ absdelay(V(in), 1m) + " + z + ";"),
         "5:11: error: absdelay is not supported (the model has no time)"},
        {"transition", stmt("V(out) <+ transition(V(in), 0, 1n) + " + z + ";"),
         "5:11: error: transition is not supported (the model has no time)"},
        {"slew", stmt("V(out) <+ slew(V(in)) + " + z + ";"),
         "5:11: error: slew is not supported (the model has no time)"},
        {"last_crossing", stmt("V(out) <+ last_crossing(V(in), 1) + " + z + ";"),
         "5:11: error: last_crossing is not supported (the model has no time)"},
        {"event", stmt("@(cross(V(in))) ; " + std::string(filter)),
         "5:1: error: events are not supported"},
        {"bound_step", stmt("$bound_step(1m); " + std::string(filter)),
         "5:1: error: $bound_step is not supported (the model has no step control)"},
        {"system task", stmt("$strobe(\"%g\", V(in)); " + std::string(filter)),
         "5:1: error: the system task $strobe is not supported"},
        {"abstime", stmt("V(out) <+ $abstime + " + z + ";"),
         "5:11: error: $abstime is not supported (the model has no time)"},
        {"temperature", stmt("V(out) <+ $temperature + " + z + ";"),
         "5:11: error: $temperature is not supported (the model has no temperature)"},
        {"noise", stmt("V(out) <+ white_noise(1) + " + z + ";"),
         "5:11: error: noise sources are not supported (white_noise)"},
        {"limit", stmt("V(out) <+ $limit(V(in), \"pnjlim\") + " + z + ";"),
         "5:11: error: $limit is not supported (the host's Newton iteration is not limited)"},
        {"second port",
         "module M(in, in2, out);\ninput in, in2; output out; electrical in, in2, out;\n"
         "analog V(out) <+ zi_nd(V(in), NUM, DEN, T);\nendmodule\n",
         "2:11: error: a second input port is not supported (one input, one output)"},
        {"contribution inside if", stmt("if (V(in) > 0) " + std::string(filter)),
         "5:16: error: a contribution inside if is not supported (the output statement is "
         "unconditional)"},
        {"second contribution", stmt(std::string(filter) + " V(out) <+ 1;"),
         "5:38: error: a second output statement is not supported"},
        {"contribution to the input", stmt("V(in) <+ " + z + ";"),
         "5:3: error: only V(out) takes a contribution, not V(in)"},
        {"no output statement", stmt("u = " + z + ";"),
         "1:1: error: the module has no output statement (V(out) <+ ...;)"},
        {"no filter", stmt("V(out) <+ V(in);"),
         "1:1: error: the module has no zi_nd(V(in), NUM, DEN, T) (the input reaches the "
         "model through it)"},
        {"residual without V(out)", stmt("V(out) : " + z + " - V(in) == 0;"),
         "5:1: error: the output statement does not depend on V(out)"},
        {"read before assigned", stmt("V(out) <+ u + " + z + ";"),
         "5:11: error: the variable u is read before it is assigned"},
        {"assigned on one path only", stmt("if (V(in) > 0) u = 1; V(out) <+ u + " + z + ";"),
         "5:33: error: the variable u is read before it is assigned"},
        {"integer parameter", decl("parameter integer N = 1;"),
         "3:11: error: integer parameters are not supported (parameters are real)"},
        {"string parameter", decl("parameter string S = \"a\";"),
         "3:11: error: string parameters are not supported (parameters are real)"},
        {"integer variable", decl("integer i;"),
         "3:1: error: integer variables are not supported (locals are real)"},
        {"define", decl("`define TWO 2"),
         "3:1: error: compiler directive `define is not supported (only `include of the "
         "standard headers)"},
        {"ifdef", decl("`ifdef X"),
         "3:1: error: compiler directive `ifdef is not supported (only `include of the "
         "standard headers)"},
        {"include of another file", decl("`include \"mine.vams\""),
         "3:1: error: `include \"mine.vams\" is not supported (only disciplines.vams and "
         "constants.vams)"},
        {"parameters equal in any case", decl("parameter real k = 1, K = 2;"),
         "3:23: error: 'K' is the name of another parameter in the netlist, which reads names "
         "in any case"},
        {"a transfer name that is a parameter's", module_with("parameter real num = 1;", filter),
         "5:24: error: 'NUM' is the name of another parameter in the netlist, which reads "
         "names in any case"},
        {"default outside its range", decl("parameter real L = 0 from (0:inf);"),
         "3:20: error: the default of parameter L is outside its range"},
        {"nonlinear AC function", stmt("V(out) <+ exp(" + z + ");"),
         "5:11: error: nonlinear in AC: exp() of terms that depend on V(in), V(out) or zi_nd "
         "(give the module an analysis(\"ac\") branch)"},
        {"nonlinear AC product", stmt("V(out) <+ V(in) * " + z + ";"),
         "5:17: error: nonlinear in AC: a product of two terms that depend on V(in), V(out) or "
         "zi_nd (give the module an analysis(\"ac\") branch)"},
        {"nonlinear AC division", stmt("V(out) <+ 1 / (1 + " + z + ");"),
         "5:13: error: nonlinear in AC: a division by terms that depend on V(in), V(out) or "
         "zi_nd (give the module an analysis(\"ac\") branch)"},
        {"nonlinear AC power", stmt("V(out) <+ pow(" + z + ", 2);"),
         "5:11: error: nonlinear in AC: pow() of terms that depend on V(in), V(out) or zi_nd "
         "(give the module an analysis(\"ac\") branch)"},
    };
    for (const Refusal &r : table) {
        // The whole string is compared, so rewording a diagnostic breaks its row even when the
        // refusal still works. The row's name identifies it in the output, and the loop goes on
        // after a mismatch.
        EXPECT_EQ(error_of(r.source), r.error) << r.name;
    }
}

// What the subset accepts next to its refusals: the standard headers, a
// nonlinear term inside an AC branch, min/max/abs in AC, V(in) outside the
// filter, an implicit equation.
TEST(Refusals, AcceptedNeighbours) {
    // Each source sits close to a refused one. The second applies exp to the filter's output as a
    // refused row does, but outside the AC branch, and it assigns u on both paths before the read.
    // The third has a default of 1 inside (0:inf), where the refused row has 0 on the open end,
    // and it excludes 2. The fourth mentions V(out) twice, which adds up to 1.5 * V(out), so the
    // equation stays linear and depends on the output.
    const char *const accepted[] = {
        "`include \"disciplines.vams\"\n`include \"constants.vams\"\n"
        "module M(in, out); input in; output out; electrical in, out;\n"
        "analog V(out) <+ `M_PI * zi_nd(V(in), NUM, DEN, T);\nendmodule\n",
        "module M(in, out); input in; output out; electrical in, out; real u;\n"
        "analog begin u = zi_nd(V(in), N, D, P);\n"
        "if (analysis(\"ac\")) u = 2 * u; else u = exp(u);\nV(out) <+ u; end\nendmodule\n",
        "module M(in, out); input in; output out; electrical in, out;\n"
        "parameter real L = 1 from (0:inf) exclude 2;\n"
        "analog V(out) <+ min(max(abs(V(in)) + zi_nd(V(in), N, D, P), -L), L);\nendmodule\n",
        "module M(in, out); input in; output out; electrical in, out;\n"
        "analog V(out) : V(out) + 0.5 * V(out) - zi_nd(V(in), N, D, P) == 0;\nendmodule\n",
    };
    for (const char *source : accepted) {
        // These call compile directly, because error_of expects an empty file list and would fail
        // on a source that compiles.
        const korvelc::Compiled c = korvelc::compile(source);
        EXPECT_FALSE(c.error) << source << "\n" << (c.error ? c.error->message : std::string());
        // A successful compilation yields four files, whatever the model; a change in what is
        // emitted per module has to update this count.
        EXPECT_EQ(c.files.size(), 4U);
    }
}

} // namespace
