// Design exploration in the netlist: the .step, .data, .mc and .meas cards,
// parsing with overrides, the Monte Carlo functions and the step points.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/netlist/netlist.h"
#include "host/netlist/steps.h"
#include "host/text/errors.h"
#include "host/text/expression.h"
#include "tests/support/bits.h"
#include "tests/support/netlist_errors.h"

namespace {

using tolvan::Netlist;
using tolvan::ParseOptions;
using tolvan::StepCard;
using tolvan::StepPoint;

Netlist parse(const std::string &body, const ParseOptions &options = {}) {
    return tolvan::parse_netlist(
        "title\n" + body, "t.cir",
        [](const std::string &path) -> std::string {
            // A test that includes a file by mistake fails with this message instead of touching
            // the disk.
            throw tolvan::InputError(path + ": no files here");
        },
        options);
}

// Options for one Monte Carlo run. The seed and the run number together fix the draws, and run 0
// gives the nominal values.
ParseOptions run(std::uint64_t seed, std::uint64_t r) {
    ParseOptions o;
    o.monte_carlo = true;
    o.seed = seed;
    o.run = r;
    return o;
}

using tolvan_test::bits;

// The DC values of the netlist's sources, in order: how these tests read
// parameter values.
std::vector<double> dc_values(const Netlist &n) {
    // Sources inside subcircuits are in the list too, each instance with its own; B elements are
    // not, and are read through their expressions.
    std::vector<double> out;
    for (const auto &s : n.sources) {
        out.push_back(s.dc);
    }
    return out;
}

// Integers make the comparison of two runs exact, with no tolerance and none of the special rules
// of comparing doubles.
std::vector<std::uint64_t> dc_bits(const Netlist &n) {
    std::vector<std::uint64_t> out;
    for (const double v : dc_values(n)) {
        out.push_back(bits(v));
    }
    return out;
}

using tolvan_test::expect_errors;
using tolvan_test::throws_message;

const std::string circuit = ".param r=1 c=2\n"
                            ".model lpf KORVEL K=2 NUM=0.5 DEN=1,-0.5 T=1m\n"
                            "V1 in 0 1\n"
                            "X1 in out lpf\n"
                            ".op\n";

} // namespace

TEST(SweepCards, StepCardsInEveryForm) {
    // The .step and .data cards name r2, p1 and p2 before or after the .param card that defines
    // them, since the order of definition does not matter.
    const Netlist n = parse(circuit + ".step r 1 2 0.5\n"
                                      ".STEP LIN c 5 1 -2\n"
                                      ".step dec LPF:K 1 100 2\n"
                                      ".step oct lpf:t 1m 4m 1\n"
                                      ".step r2 list 1k, 2k 3k\n"
                                      ".step data=Corners\n"
                                      ".param r2=0 p1=0 p2=0\n"
                                      ".data corners p1 P2\n"
                                      "+ 1 2\n"
                                      "3 4 .5 {r2+1}\n"
                                      ".enddata\n");
    using K = StepCard::Kind;
    // Parameter, model and table names are stored in lower case. A linear sweep fills the
    // increment and leaves points at 0; dec and oct do the reverse. A list fills neither, and a
    // data sweep carries only the table's name.
    const struct {
        K kind;
        const char *param;
        double start, stop, increment;
        int points;
        std::vector<double> list;
        const char *data;
    } expected[] = {
        {K::Lin, "r", 1, 2, 0.5, 0, {}, ""},
        {K::Lin, "c", 5, 1, -2, 0, {}, ""},
        {K::Dec, "lpf:k", 1, 100, 0, 2, {}, ""},
        {K::Oct, "lpf:t", 1e-3, 4e-3, 0, 1, {}, ""},
        {K::List, "r2", 0, 0, 0, 0, {1e3, 2e3, 3e3}, ""},
        {K::Data, "", 0, 0, 0, 0, {}, "corners"},
    };
    ASSERT_EQ(n.steps.size(), std::size(expected));
    for (std::size_t i = 0; i < n.steps.size(); ++i) {
        const StepCard &s = n.steps[i];
        const auto &e = expected[i];
        EXPECT_EQ(s.line, static_cast<int>(7 + i));
        EXPECT_EQ(s.kind, e.kind) << i;
        EXPECT_EQ(s.param, e.param) << i;
        EXPECT_EQ(s.start, e.start) << i;
        EXPECT_EQ(s.stop, e.stop) << i;
        EXPECT_EQ(s.increment, e.increment) << i;
        EXPECT_EQ(s.points, e.points) << i;
        EXPECT_EQ(s.list, e.list) << i;
        EXPECT_EQ(s.data, e.data) << i;
    }
    ASSERT_EQ(n.data.size(), 1u);
    EXPECT_EQ(n.data[0].name, "corners");
    EXPECT_EQ(n.data[0].line, 14);
    EXPECT_EQ(n.data[0].params, (std::vector<std::string>{"p1", "p2"}));
    // The values are cut into rows by the number of parameters, not by the line ends: six values
    // for p1 and p2 make three rows, the last two of them from one line. {r2+1} is evaluated with
    // r2=0 and gives 1.
    EXPECT_EQ(n.data[0].rows, (std::vector<std::vector<double>>{{1, 2}, {3, 4}, {0.5, 1}}));
    // Without an .mc card the optional stays empty, which differs from a card with a default seed.
    EXPECT_FALSE(n.mc.has_value());
}

TEST(SweepCards, MonteCarloAndMeasureCards) {
    const Netlist n =
        parse(circuit + ".mc 20\n"
                        ".meas tran rise TRIG v(in) VAL=0.5 RISE=1 TARG v(out) VAL=0.5\n"
                        ".MEASURE AC peak max vdb(out) from=10 to=1k\n"
                        ".meas ac gain find vm(in, out) at = 100\n"
                        ".meas tran twice param={2*rise} \n"
                        "+ goal='rise/2' at=(1m)\n");
    ASSERT_TRUE(n.mc.has_value());
    EXPECT_EQ(n.mc->line, 7);
    EXPECT_EQ(n.mc->runs, 20);
    EXPECT_EQ(n.mc->seed, tolvan::McCard::default_seed);
    using A = tolvan::AnalysisCard::Kind;
    // Tokens stay text for a later stage: "1k" is not converted and keywords keep their case. The
    // "=" signs are dropped, blanks inside parentheses are removed, so "vm(in, out)" becomes
    // "vm(in,out)", and an expression in quotes is rewritten in braces.
    const struct {
        A analysis;
        const char *name;
        std::vector<std::string> tokens;
    } expected[] = {
        {A::Tran,
         "rise",
         {"TRIG", "v(in)", "VAL", "0.5", "RISE", "1", "TARG", "v(out)", "VAL", "0.5"}},
        {A::Ac, "peak", {"max", "vdb(out)", "from", "10", "to", "1k"}},
        {A::Ac, "gain", {"find", "vm(in,out)", "at", "100"}},
        {A::Tran, "twice", {"param", "{2*rise}", "goal", "{rise/2}", "at", "(1m)"}},
    };
    ASSERT_EQ(n.measures.size(), std::size(expected));
    for (std::size_t i = 0; i < n.measures.size(); ++i) {
        EXPECT_EQ(n.measures[i].line, static_cast<int>(8 + i));
        EXPECT_EQ(n.measures[i].analysis, expected[i].analysis) << i;
        EXPECT_EQ(n.measures[i].name, expected[i].name) << i;
        EXPECT_EQ(n.measures[i].tokens, expected[i].tokens) << i;
    }
    // 2^64 - 1 is the largest seed. It must be read as an integer, since a double, with 53 bits of
    // precision, would round it to 2^64.
    const Netlist seeded = parse(circuit + ".mc 1 SEED=18446744073709551615\n");
    EXPECT_EQ(seeded.mc->runs, 1);
    EXPECT_EQ(seeded.mc->seed, UINT64_MAX);
}

TEST(SweepCards, ErrorsNameFileLineAndWhat) {
    expect_errors({
        {circuit + ".step q 1 2 1\n",
         "t.cir:7: .step q: no .param 'q' (a sweep sets a global .param or a card's MODEL:K or "
         "MODEL:T)"},
        {circuit + ".step hpf:k 1 2 1\n", "t.cir:7: .step hpf:k: no .model 'hpf'"},
        {circuit + ".step lpf:num 1 2 1\n",
         "t.cir:7: .step lpf:num: a .model card's NUM and DEN are lists of coefficients: write the "
         "coefficient as a .param and set that"},
        {circuit + ".step lpf:x 1 2 1\n",
         "t.cir:7: .step lpf:x: a .model card has no parameter 'x' (it has K, NUM, DEN and T)"},
        {circuit + ".step r 1 2 0\n", "t.cir:7: .step r: the increment must not be 0"},
        {circuit + ".step r 2 1 1\n",
         "t.cir:7: .step r: stop is below start with a positive increment"},
        {circuit + ".step r 1 2 -1\n",
         "t.cir:7: .step r: stop is above start with a negative increment"},
        {circuit + ".step r 1 x2 1\n", "t.cir:7: malformed number 'x2' for .step r stop"},
        {circuit + ".step dec r 0 10 1\n", "t.cir:7: .step r: start must be > 0 for a dec sweep"},
        {circuit + ".step oct r 4 2 1\n", "t.cir:7: .step r: stop must not be below start"},
        {circuit + ".step dec r 1 10 2.5\n",
         "t.cir:7: .step r: points must be a whole number from 1 to 100000"},
        {circuit + ".step r list\n", "t.cir:7: .step r list: no values"},
        {circuit + ".step r 1 2\n",
         "t.cir:7: usage: .step [lin|dec|oct] PARAM start stop increment|points, .step PARAM list "
         "v1 v2 ... or .step data=NAME"},
        {circuit + ".step data=none\n", "t.cir:7: .step data=none: no .data table of that name"},
        {circuit + ".step r 1 2 1\n.step r list 3\n",
         "t.cir:8: .step: parameter r is already swept (line 7)"},
        {circuit + ".step r 1 2 1\n.step data=t\n.data t c r 1 2\n.enddata\n",
         "t.cir:8: .step: parameter r is already swept (line 7)"},
        {circuit + ".data t r c 1 2 3\n.enddata\n",
         "t.cir:7: .data t: 3 values do not make rows of 2 parameters"},
        {circuit + ".data t r q 1 2\n.enddata\n",
         "t.cir:7: .data t q: no .param 'q' (a sweep sets a global .param or a card's MODEL:K or "
         "MODEL:T)"},
        {circuit + ".data t r\n+ 1 x\n.enddata\n",
         "t.cir:8: .data t: expected a number, found 'x'"},
        {circuit + ".data t 1 2\n.enddata\n", "t.cir:7: .data t names no parameters"},
        {circuit + ".data t r\n.enddata\n", "t.cir:7: .data t has no values"},
        {circuit + ".data t r 1\n", "t.cir:7: .data without its .enddata"},
        {circuit + ".enddata\n", "t.cir:7: .enddata without .data"},
        {circuit + ".data t r 1\n.enddata\n.data T c 2\n.enddata\n",
         "t.cir:9: .data T is defined twice (first at line 7)"},
        {".subckt s a\n.data t r 1\n.enddata\n.ends\n" + circuit,
         "t.cir:3: .data cannot be inside a subcircuit"},
        {circuit + ".mc 0\n", "t.cir:7: .mc: RUNS must be a whole number from 1 to 100000"},
        {circuit + ".mc 2.5\n", "t.cir:7: .mc: RUNS must be a whole number from 1 to 100000"},
        {circuit + ".mc 10 seed=-1\n",
         "t.cir:7: .mc: seed must be a whole number from 0 to 18446744073709551615, not '-1'"},
        {circuit + ".mc 10 seed=18446744073709551616\n",
         "t.cir:7: .mc: seed must be a whole number from 0 to 18446744073709551615, not "
         "'18446744073709551616'"},
        {circuit + ".mc 10 runs=3\n", "t.cir:7: usage: .mc RUNS [seed=S]"},
        {circuit + ".mc 10\n.mc 5\n", "t.cir:8: .mc given twice (first at line 7)"},
        {circuit + ".meas op x max v(out)\n",
         "t.cir:7: .meas: expected tran, ac, dc or fft, found 'op'"},
        {circuit + ".meas tran x\n", "t.cir:7: .meas x: nothing to measure"},
        {circuit + ".meas x\n", "t.cir:7: usage: .meas tran|ac|dc|fft NAME ..."},
        {circuit + ".meas tran x max v(out\n", "t.cir:7: .meas x: '(' without ')'"},
        {circuit + ".meas tran x max out)\n", "t.cir:7: .meas x: ')' without '('"},
        {circuit + ".meas tran x max v(out)\n.measure ac X min v(out)\n",
         "t.cir:8: .measure X is defined twice (first at line 7)"},
        {".subckt s a\n.step r 1 2 1\n.ends\nXs in s\n" + circuit,
         "t.cir:3: .step cannot be inside a subcircuit"},
    });
}

TEST(SweepOverrides, ParametersAndModelCardsAsIfWritten) {
    // r is reached in several ways: directly by V1, through dep by V2, through the default of g
    // inside amp, and in the expression of B1. The parameter other and the K=7 of X2 are there to
    // show what an override must leave alone.
    const std::string body = ".param r=1 dep={2*r} other=5\n"
                             ".model lpf KORVEL K=2 NUM=0.5 DEN=1,-0.5 T=1m\n"
                             ".subckt amp a b params: g={r+1}\n"
                             "Vg b 0 {g}\n"
                             ".ends\n"
                             "V1 in 0 {r}\n"
                             "V2 d 0 {dep}\n"
                             "V3 o 0 {other}\n"
                             "Xa in x1 amp\n"
                             "X1 in out lpf\n"
                             "X2 in out2 lpf K=7\n"
                             "B1 b 0 V={v(in) * r}\n"
                             ".op\n";
    const Netlist nominal = parse(body);
    // V1, V2, V3 and then the Vg inside Xa: r=1, dep=2*1, other=5 and g=1+1.
    EXPECT_EQ(dc_values(nominal), (std::vector<double>{1, 2, 5, 2}));
    ParseOptions o;
    // Names are matched without regard to case, and MODEL:K reaches into the .model card.
    o.overrides = {{"R", 3}, {"LPF:K", 4}, {"lpf:t", 2e-3}};
    const Netlist n = parse(body, o);
    // The parameter, the one naming it, a subcircuit default naming it; the
    // one not naming it stays.
    EXPECT_EQ(dc_values(n), (std::vector<double>{3, 6, 5, 4}));
    // Only X1 and X2 name a model; Xa is expanded into its source Vg.
    ASSERT_EQ(n.instances.size(), 2u);
    EXPECT_EQ(n.instances[0].gain(), 4);
    EXPECT_EQ(n.instances[0].period(), 2e-3);
    EXPECT_EQ(n.instances[1].gain(), 7); // its own value still overrides the card
    EXPECT_EQ(n.instances[1].period(), 2e-3);
    ASSERT_EQ(n.elements.size(), 1u);
    tolvan::ExpressionScratch scratch;
    // The one input is v(in), given as 2 V. With r overridden to 3, the value is 2 * 3 = 6.
    const double input[] = {2.0};
    EXPECT_EQ(n.elements[0].expression->evaluate(input, 0.0, scratch), 6.0);

    ParseOptions bad;
    // The case of g shows that a subcircuit's own parameter cannot be set from outside, although
    // its default depends on one that can.
    for (const auto &[name, message] : std::vector<std::pair<std::string, std::string>>{
             {"q", "t.cir: cannot set 'q': no .param 'q' (a sweep sets a global .param or a card's "
                   "MODEL:K or MODEL:T)"},
             {"hpf:k", "t.cir: cannot set 'hpf:k': no .model 'hpf'"},
             {"lpf:den", "t.cir: cannot set 'lpf:den': a .model card's NUM and DEN are lists of "
                         "coefficients: write the coefficient as a .param and set that"},
             {"g", "t.cir: cannot set 'g': no .param 'g' (a sweep sets a global .param or a "
                   "card's MODEL:K or MODEL:T)"},
         }) {
        // The assignment replaces the last name, so each message belongs to one override alone.
        bad.overrides = {{name, 1.0}};
        EXPECT_TRUE(throws_message<tolvan::InputError>([&] { parse(body, bad); }, message)) << name;
    }
    // A value that is not a number is refused even for a parameter that exists.
    bad.overrides = {{"r", NAN}};
    EXPECT_THROW(parse(body, bad), tolvan::InputError);
}

TEST(StepPoints, TheFirstCardVariesFastest) {
    // Two values of r and three of c make 2 * 3 = 6 points. Inside a point the pairs follow the
    // order of the cards, and the comparison depends on that order.
    const Netlist n = parse(circuit + ".step r 1 2 1\n.step c list 10 20 30\n");
    const std::vector<StepPoint> expected = {
        {{"r", 1}, {"c", 10}}, {{"r", 2}, {"c", 10}}, {{"r", 1}, {"c", 20}},
        {{"r", 2}, {"c", 20}}, {{"r", 1}, {"c", 30}}, {{"r", 2}, {"c", 30}},
    };
    EXPECT_EQ(tolvan::step_points(n), expected);
    // A netlist without sweeps gives one point that sets nothing, not an empty list, so a loop
    // over the points still passes once.
    EXPECT_EQ(tolvan::step_points(parse(circuit)), std::vector<StepPoint>{StepPoint{}});
}

TEST(StepPoints, DataRowsSetAllTheirParameters) {
    // A table is one axis whose rows move together: two values of K and two rows make 4 points.
    // Treating r and c as separate sweeps would make 8.
    const Netlist n = parse(circuit + ".step lpf:k list 1 2\n"
                                      ".step data=corners\n"
                                      ".data corners r c\n"
                                      "+ 1 2\n"
                                      "+ 3 4\n"
                                      ".enddata\n");
    const std::vector<StepPoint> expected = {
        {{"lpf:k", 1}, {"r", 1}, {"c", 2}},
        {{"lpf:k", 2}, {"r", 1}, {"c", 2}},
        {{"lpf:k", 1}, {"r", 3}, {"c", 4}},
        {{"lpf:k", 2}, {"r", 3}, {"c", 4}},
    };
    EXPECT_EQ(tolvan::step_points(n), expected);
}

TEST(StepPoints, ValuesOfEachSweep) {
    // Values are compared exactly. A computed value that does not fall on stop is kept as it is,
    // so 0 to 0.35 by 0.1 ends at 0.30000000000000004. With points per decade or octave, stop is
    // not added when the steps miss it: 1 to 5 by octaves ends at 4, as 8 would pass it. A list
    // keeps its written order.
    const struct {
        const char *card;
        std::vector<double> values;
    } cases[] = {
        // 0.1 * 3 is 0.30000000000000004: the last point is stop itself.
        {".step r 0 0.3 0.1", {0, 0.1, 0.2, 0.3}},
        {".step r 0 0.35 0.1", {0, 0.1, 0.2, 0.30000000000000004}},
        {".step r 1 -1 -1", {1, 0, -1}},
        {".step r 5 5 1", {5}},
        {".step dec r 1 100 2", {1, std::pow(10.0, 0.5), 10, std::pow(10.0, 1.5), 100}},
        {".step oct r 1 4 1", {1, 2, 4}},
        {".step oct r 1 5 1", {1, 2, 4}},
        {".step r list 3 1 2", {3, 1, 2}},
    };
    for (const auto &c : cases) {
        const Netlist n = parse(circuit + c.card + "\n");
        std::vector<double> values;
        for (const StepPoint &p : tolvan::step_points(n)) {
            // One swept parameter means one pair in each point; the check also keeps p[0] valid.
            ASSERT_EQ(p.size(), 1u);
            EXPECT_EQ(p[0].first, "r");
            values.push_back(p[0].second);
        }
        EXPECT_EQ(values, c.values) << c.card;
    }
}

TEST(StepPoints, MoreThanTheLimitIsAnError) {
    for (const auto &[cards, message] : std::vector<std::pair<std::string, std::string>>{
             {".step r 1 100001 1\n",
              "t.cir:7: .step: more than 100000 values, the most this host runs"},
             {".step r 1 1e300 1e-300\n",
              "t.cir:7: .step: more than 100000 values, the most this host runs"},
             {".step r 1 1000 1\n.step c 1 100 1\n.step lpf:k 1 2 1\n",
              "t.cir:9: .step: more than 100000 steps, the most this host runs"},
         }) {
        // The parse is outside the check and must succeed: the limit is applied when the points
        // are made, not when the cards are read.
        const Netlist n = parse(circuit + cards);
        EXPECT_TRUE(throws_message<tolvan::InputError>([&] { tolvan::step_points(n); }, message))
            << cards;
    }
    // Exactly 1000 * 100 = 100000 points are still allowed.
    EXPECT_EQ(tolvan::step_points(parse(circuit + ".step r 1 1000 1\n.step c 1 100 1\n")).size(),
              100000u);
}

namespace {

// Random calls in a parameter, a field, a B element, two calls on one line,
// and a subcircuit whose two instances each draw.
const std::string random_circuit = ".param g={gauss(10, 0.1, 3)} a={agauss(1, 0.5, 1)}\n"
                                   ".param u={unif(4, 0.25)} w=aunif(-2, 1)\n"
                                   ".subckt src p params: nom=3\n"
                                   "Vs p 0 {unif(nom, 0.5)}\n"
                                   ".ends\n"
                                   "V1 n1 0 {g}\n"
                                   "V2 n2 0 {a}\n"
                                   "V3 n3 0 {u}\n"
                                   "V4 n4 0 {w}\n"
                                   "V5 n5 0 {gauss(1, 1, 1)}\n"
                                   "V6 n6 0 {gauss(1, 1, 1)} AC {gauss(1, 1, 1)}\n"
                                   "Xa n7 src\n"
                                   "Xb n8 src\n"
                                   "B1 n9 0 V={v(n1) + aunif(0, 1)}\n"
                                   ".op\n";

// The first B element's value with its input at 0 V.
double b_at_zero(const Netlist &n) {
    // B1 is v(n1) plus aunif(0, 1), so with the input at 0 the result is the draw alone.
    tolvan::ExpressionScratch scratch;
    const double input[] = {0.0};
    return n.elements[0].expression->evaluate(input, 0.0, scratch);
}

} // namespace

TEST(MonteCarlo, NominalWithoutDrawsAndInRunZero) {
    // Without draws each function gives its first argument: g=10, a=1, u=4 and w=-2, then 1 for V5
    // and V6, and nom=3 for the source in each of Xa and Xb.
    const std::vector<double> nominal = {10, 1, 4, -2, 1, 1, 3, 3};
    EXPECT_EQ(dc_values(parse(random_circuit)), nominal);
    EXPECT_EQ(dc_values(parse(random_circuit, run(7, 0))), nominal);
    // The run number alone does not start the draws; the monte_carlo flag must be set too.
    ParseOptions drawn_off = run(7, 3);
    drawn_off.monte_carlo = false;
    EXPECT_EQ(dc_values(parse(random_circuit, drawn_off)), nominal);
    EXPECT_EQ(b_at_zero(parse(random_circuit)), 0.0);
}

TEST(MonteCarlo, EachRunIsReproducibleAndEachCallDrawsItsOwn) {
    // Parsing twice with the same seed and run must give the same draws, in the sources and in the
    // B element.
    const Netlist first = parse(random_circuit, run(7, 1));
    EXPECT_EQ(dc_bits(first), dc_bits(parse(random_circuit, run(7, 1))));
    EXPECT_EQ(b_at_zero(first), b_at_zero(parse(random_circuit, run(7, 1))));
    // The nominal value is 0, so this shows that the B element did draw, and that the equality
    // above is not just two nominal values.
    EXPECT_NE(b_at_zero(first), b_at_zero(parse(random_circuit)));
    // Indices 4 and 5 are V5 and V6, and 6 and 7 are the sources inside Xa and Xb. The AC value of
    // V6 comes from a further call of the same text on the same line.
    const std::vector<double> v = dc_values(first);
    // Two calls of the same text on one line, and one text in two instances.
    EXPECT_NE(v[4], v[5]);
    EXPECT_NE(v[5], first.sources[5].ac_magnitude);
    EXPECT_NE(v[6], v[7]);
    // The first options change only the seed and the second only the run; either must move each
    // source. The draws are fixed by seed and run, so the outcome is the same each time the test
    // runs.
    for (const ParseOptions &other : {run(8, 1), run(7, 2)}) {
        const std::vector<double> w = dc_values(parse(random_circuit, other));
        for (std::size_t i = 0; i < v.size(); ++i) {
            EXPECT_NE(v[i], w[i]) << "source " << i << " seed " << other.seed << " run "
                                  << other.run;
        }
    }
}

// The parser evaluates parameters when first named: the order changes with
// the text that names them, the draws do not.
TEST(MonteCarlo, DrawsDoNotDependOnTheOrderOfEvaluation) {
    // The two first lines below differ but have the same length, so the calls in this text stand
    // at the same line and column in both netlists.
    const std::string tail = ".param x={gauss(1, 0.1, 1)} y={unif(1, 0.1)}\n"
                             "V1 a 0 {x}\n"
                             "V2 b 0 {y}\n"
                             "V3 c 0 {s}\n"
                             ".op\n";
    const Netlist xy = parse(".param s={x + y}\n" + tail, run(3, 5));
    const Netlist yx = parse(".param s={y + x}\n" + tail, run(3, 5));
    ParseOptions overridden = run(3, 5);
    // With s set from outside, its expression no longer needs x and y, which are then wanted only
    // by V1 and V2.
    overridden.overrides = {{"s", 0}};
    const Netlist none = parse(".param s={x + y}\n" + tail, overridden);
    EXPECT_EQ(bits(xy.sources[0].dc), bits(yx.sources[0].dc));
    EXPECT_EQ(bits(xy.sources[1].dc), bits(yx.sources[1].dc));
    EXPECT_EQ(bits(xy.sources[0].dc), bits(none.sources[0].dc));
    EXPECT_EQ(bits(xy.sources[1].dc), bits(none.sources[1].dc));
    // The nominal x is 1. Without this check the comparisons above would also pass if nothing had
    // been drawn.
    EXPECT_NE(xy.sources[0].dc, 1.0);
}

TEST(MonteCarlo, DistributionsOverRuns) {
    // Each source has a nominal value of 4, so one loop can gather the deviations of all four
    // distributions.
    const std::string body = ".param nom=4\n"
                             "V1 a 0 {unif(nom, 0.25)}\n"
                             "V2 b 0 {aunif(nom, 0.5)}\n"
                             "V3 c 0 {gauss(nom, 0.3, 3)}\n"
                             "V4 d 0 {agauss(nom, 0.2, 2)}\n"
                             ".op\n";
    const int runs = 2000;
    // The extremes are kept for the two uniform sources only, as a normal distribution has no ends
    // to compare with.
    double lowest[2] = {1e9, 1e9}, highest[2] = {-1e9, -1e9};
    double sum[4] = {}, squares[4] = {};
    // Runs start at 1, since run 0 is nominal and would add a deviation of 0.
    for (int r = 1; r <= runs; ++r) {
        const std::vector<double> v =
            dc_values(parse(body, run(11, static_cast<std::uint64_t>(r))));
        for (int k = 0; k < 4; ++k) {
            // Deviations from 4 are summed instead of the values, so the variance below is not a
            // small difference of large numbers.
            sum[k] += v[k] - 4.0;
            squares[k] += (v[k] - 4.0) * (v[k] - 4.0);
        }
        for (int k = 0; k < 2; ++k) {
            lowest[k] = std::fmin(lowest[k], v[k]);
            highest[k] = std::fmax(highest[k], v[k]);
        }
    }
    // unif within 4 * (1 +- 0.25), aunif within 4 +- 0.5, both reaching
    // near either end.
    EXPECT_GE(lowest[0], 3.0);
    EXPECT_LT(highest[0], 5.0);
    // About 10 of the 2000 values should fall within 0.01 of an end of a range 2 wide, so missing
    // that strip is very unlikely. For aunif the range is half as wide, and so is the strip.
    EXPECT_LT(lowest[0], 3.01);
    EXPECT_GT(highest[0], 4.99);
    EXPECT_GE(lowest[1], 3.5);
    EXPECT_LT(highest[1], 4.5);
    EXPECT_LT(lowest[1], 3.505);
    EXPECT_GT(highest[1], 4.495);
    // Standard deviations: uniform half-width / sqrt(3); gauss nom * rel /
    // sigma = 0.4; agauss abs / sigma = 0.1. Means near 0, within a few
    // standard errors.
    const double deviation[4] = {1.0 / std::sqrt(3.0), 0.5 / std::sqrt(3.0), 0.4, 0.1};
    for (int k = 0; k < 4; ++k) {
        const double mean = sum[k] / runs;
        const double sd = std::sqrt(squares[k] / runs - mean * mean);
        // Four standard errors of the mean: for gauss 4 * 0.4 / sqrt(2000), about 0.036.
        EXPECT_LT(std::fabs(mean), 4.0 * deviation[k] / std::sqrt(runs)) << k;
        // The standard error of a normal sample's deviation is about 1.6 % for 2000 runs, so 5 %
        // leaves room for roughly three of them.
        EXPECT_NEAR(sd, deviation[k], 0.05 * deviation[k]) << k;
    }
}

TEST(MonteCarlo, VariatesAndTheirCalls) {
    // The extremes start at the opposite ends, so the first variate replaces both.
    double lowest = 1.0, highest = -1.0;
    // Seed and run stay at 1 and only the call number changes, so the spread checked below comes
    // from the call number alone.
    for (std::uint64_t call = 0; call < 100000; ++call) {
        const double u = tolvan::random_variate(1, 1, call, tolvan::Variate::Uniform);
        lowest = std::fmin(lowest, u);
        highest = std::fmax(highest, u);
        ASSERT_TRUE(std::isfinite(tolvan::random_variate(1, 1, call, tolvan::Variate::Normal)));
    }
    EXPECT_GE(lowest, -1.0);
    EXPECT_LT(highest, 1.0);
    // About 50 of the 100000 variates should lie within 0.001 of either end, so this fails if the
    // range is not filled.
    EXPECT_LT(lowest, -0.999);
    EXPECT_GT(highest, 0.999);
    // Each call takes the variate of its name's position in the text.
    tolvan::ExpressionNames names;
    // Each name has the value 3, so nom is 3 in the expression below.
    names.name = [](std::string_view) { return tolvan::Binding::of_value(3.0); };
    // The uniform variate reveals the position it was asked for: unif starts at offset 22 of the
    // text, so it gets 22.25. The normal one is a fixed -1.5.
    names.variate = [](tolvan::Variate kind, std::size_t position) {
        return kind == tolvan::Variate::Normal ? -1.5 : 0.25 + static_cast<double>(position);
    };
    // The capital letter and the blank before the parenthesis must not hide the function. Gauss
    // gives 3 + 3 * 0.1 * -1.5 / 2 = 2.775 and unif gives 1 + 0.5 * 22.25 = 12.125, together 14.9.
    // The comparison is exact, so the expected value keeps the order of the operations; regrouping
    // it could change the last bit.
    EXPECT_EQ(tolvan::evaluate_constant("Gauss (nom, 0.1, 2) + unif(1, 0.5)", names),
              3.0 + 3.0 * 0.1 * -1.5 / 2.0 + (1.0 + 1.0 * 0.5 * 22.25));
}
