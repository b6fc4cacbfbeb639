// The netlist reader: numbers, the line syntax, and what the circuit
// description turns into.
#include <gtest/gtest.h>

#include <string>

#include "host/errors.h"
#include "host/netlist.h"
#include "host/numbers.h"

namespace {

struct NumberCase {
    const char *text;
    double value;
};

} // namespace

TEST(SpiceNumbers, SuffixesScaleExactlyAsTheExponentWould) {
    const NumberCase cases[] = {
        {"1", 1.0},       {"-2.5", -2.5}, {".5", 0.5},       {"1.", 1.0},      {"2.5e-3", 2.5e-3},
        {"1E3", 1e3},     {"3f", 3e-15},  {"4.7p", 4.7e-12}, {"10n", 10e-9},   {"4.7u", 4.7e-6},
        {"100U", 100e-6}, {"1m", 1e-3},   {"1M", 1e-3},      {"2.2k", 2.2e3},  {"1meg", 1e6},
        {"1MEG", 1e6},    {"3g", 3e9},    {"1t", 1e12},      {"10kHz", 10e3},  {"1ms", 1e-3},
        {"5V", 5.0},      {"1e-3k", 1.0}, {"+7", 7.0},       {"2megohm", 2e6},
    };
    for (const NumberCase &c : cases) {
        const std::optional<double> value = tolvan::parse_spice_number(c.text);
        ASSERT_TRUE(value.has_value()) << c.text;
        EXPECT_EQ(*value, c.value) << c.text;
    }
}

TEST(SpiceNumbers, RejectsMalformedText) {
    for (const char *text : {"", "abc", "k", "1.2.3", "1e", "1e+", "--1", "+", ".", "1k5", "nan",
                             "inf", "0x10", "1e999", "1,5"}) {
        EXPECT_FALSE(tolvan::parse_spice_number(text).has_value()) << text;
    }
}

TEST(SpiceNumbers, FormatReadsBackExactly) {
    for (double v : {0.1, 1.0 / 3.0, 1e-300, -2.5, 0.0, 1.0000000000000002}) {
        EXPECT_EQ(std::stod(tolvan::format_double(v)), v);
    }
    EXPECT_EQ(tolvan::format_double(0.1), "0.1");
}

TEST(NetlistReader, ReadsElementsWithContinuationsCommentsAndAnyCase) {
    const tolvan::Netlist n = tolvan::parse_netlist("My Title * not a comment\n"
                                                    "* a comment\n"
                                                    "v1 IN 0 dc 1 Ac 2 45 sin(0.5 1 1k)\n"
                                                    "\n"
                                                    "XAMP in Out korvel k=2\n"
                                                    "+ num=1, 0.5 DEN = 1,-0.25 ; inline comment\n"
                                                    "+ t=10u\n"
                                                    "  * indented comment\n"
                                                    ".Tran 1u 100u\n"
                                                    ".AC DEC 10 1 1meg\n"
                                                    ".op\n"
                                                    ".print v(OUT) in\n"
                                                    ".END\n"
                                                    "this line is after .end\n",
                                                    "t.cir");
    EXPECT_EQ(n.title, "My Title * not a comment");
    ASSERT_EQ(n.sources.size(), 1u);
    const tolvan::SourceCard &v = n.sources[0];
    EXPECT_EQ(v.dc, 1.0);
    EXPECT_EQ(v.ac_magnitude, 2.0);
    EXPECT_EQ(v.ac_phase_deg, 45.0);
    EXPECT_EQ(v.wave, tolvan::SourceCard::Wave::Sin);
    EXPECT_EQ(v.wave_args[2], 1000.0);
    ASSERT_EQ(n.instances.size(), 1u);
    const tolvan::InstanceCard &x = n.instances[0];
    EXPECT_EQ(x.name, "XAMP");
    EXPECT_EQ(x.line, 5);
    EXPECT_EQ(x.gain, 2.0);
    EXPECT_EQ(x.num, (std::vector<double>{1.0, 0.5}));
    EXPECT_EQ(x.den, (std::vector<double>{1.0, -0.25}));
    EXPECT_EQ(x.period, 10e-6);
    EXPECT_EQ(x.input_node, v.node); // IN and in are one node
    ASSERT_EQ(n.analyses.size(), 3u);
    EXPECT_EQ(n.analyses[0].kind, tolvan::AnalysisCard::Kind::Tran);
    EXPECT_EQ(n.analyses[1].decade, true);
    EXPECT_EQ(n.analyses[1].fstop, 1e6);
    ASSERT_EQ(n.print_nodes.size(), 2u);
    EXPECT_EQ(n.nodes[static_cast<std::size_t>(n.print_nodes[0])].name, "Out");
    EXPECT_EQ(n.print_nodes[1], v.node);
}

TEST(NetlistReader, PrintsEveryNodeByDefault) {
    const tolvan::Netlist n = tolvan::parse_netlist(
        "t\nV1 a 0 1\nX1 a b KORVEL NUM=1 DEN=1 T=1\nX2 b c KORVEL NUM=1 DEN=1 T=1\n.op\n", "t");
    ASSERT_EQ(n.print_nodes.size(), 3u);
    EXPECT_EQ(n.nodes[static_cast<std::size_t>(n.print_nodes[2])].name, "c");
    EXPECT_EQ(n.instances[0].gain, 1.0); // K defaults to 1
    EXPECT_EQ(n.sources[0].dc, 1.0);     // a bare value is the DC value
}

TEST(NetlistReader, NodesNamedLikeKeywords) {
    const tolvan::Netlist n =
        tolvan::parse_netlist("t\nV1 dc 0 DC 1\nX1 dc tran KORVEL NUM=1 DEN=1 T=1\n"
                              "X2 tran ac KORVEL NUM=1 DEN=1 T=1\n.op\n.print tran\n",
                              "t");
    ASSERT_EQ(n.print_nodes.size(), 1u);
    EXPECT_EQ(n.nodes[static_cast<std::size_t>(n.print_nodes[0])].name, "tran");
    EXPECT_EQ(n.instances[1].input_node, n.instances[0].output_node);
    const tolvan::Netlist m = tolvan::parse_netlist(
        "t\nV1 dc 0 DC 1\nX1 dc ac KORVEL NUM=1 DEN=1 T=1\n.op\n.print ac dc\n", "t");
    ASSERT_EQ(m.print_nodes.size(), 1u); // the first word names the analysis
    EXPECT_EQ(m.nodes[static_cast<std::size_t>(m.print_nodes[0])].name, "dc");
}

TEST(NetlistReader, SourceValuesBeforeAndDuringTheTransient) {
    const tolvan::Netlist n = tolvan::parse_netlist(
        "t\nV1 a 0 DC 5 STEP -1 2 1m\nV2 b 0 SIN 1 0.5 250\nV3 c 0 STEP 0 1 0\n.op\n", "t");
    const tolvan::SourceCard &step = n.sources[0], &sine = n.sources[1], &now = n.sources[2];
    EXPECT_EQ(step.op_value(), 5.0); // DC when given
    EXPECT_EQ(step.value_before_start(), -1.0);
    EXPECT_EQ(step.value_at(0.999e-3), -1.0);
    EXPECT_EQ(step.value_at(1e-3), 2.0);
    EXPECT_EQ(sine.op_value(), 1.0); // no DC: the waveform's value before it starts
    EXPECT_DOUBLE_EQ(sine.value_at(1e-3), 1.5);
    EXPECT_EQ(now.value_before_start(), 0.0);
    EXPECT_EQ(now.value_at(0.0), 1.0);
}

// Errors found while reading: the message names the file and the line.
TEST(NetlistReader, ErrorsNameFileAndLine) {
    struct Case {
        const char *body; // after the title line
        const char *message;
    };
    const Case cases[] = {
        {"+ K=1\n", "t.cir:2: continuation line with nothing to continue"},
        {"V1 a 1 DC 1\n.op\n", "t.cir:2: V1: the second node of a source must be 0, not '1'"},
        {"V1 a 0 DC 1 PULSE 0 1\n.op\n", "t.cir:2: V1: unknown source parameter 'PULSE'"},
        {"V1 a 0 STEP 0 1\n.op\n", "t.cir:2: missing number for V1 STEP tdelay"},
        {"V1 a 0 1\nV1 b 0 2\n.op\n", "t.cir:3: element V1 is defined twice (first at line 2)"},
        {"V1 0 0 1\n.op\n", "t.cir:2: V1: node 0 is ground and cannot be driven"},
        {"V1 a 0 1\nX1 a b KORVEL NUM=1 DEN=1\n.op\n", "t.cir:3: X1: missing parameter T"},
        {"V1 a 0 1\nX1 a b KORVEL NUM=1 DEN=1 T=1 K=1 K=2\n.op\n",
         "t.cir:3: X1: parameter K given twice"},
        {"V1 a 0 1\nX1 a b KORVEL NUM=1,,2 DEN=1 T=1\n.op\n", "t.cir:3: missing number in X1 NUM"},
        {"V1 a 0 1\nX1 a b KORVEL NUM=1, DEN=1 T=1\n.op\n",
         "t.cir:3: missing number at the end of X1 NUM"},
        {"V1 a 0 1\nX1 a b KORVEL K=1,2 NUM=1 DEN=1 T=1\n.op\n", "t.cir:3: X1 K takes one number"},
        {"V1 a 0 1\nX1 a b KORVEL NUM=1 DEN=1 T=-1\n.op\n", "t.cir:3: X1: T must be > 0"},
        {"V1 a 0 1\nX1 a b KORVEL NUM=1 DEN=1 T=1 bogus\n.op\n",
         "t.cir:3: X1: expected NAME=value, found 'bogus'"},
        {"V1 a 0 1\n.tran 1m\n", "t.cir:3: missing number: usage .tran tstep tstop"},
        {"V1 a 0 1\n.tran 1m 1u\n", "t.cir:3: .tran: tstop must be at least tstep"},
        {"V1 a 0 1\n.ac oct 10 1 1k\n", "t.cir:3: .ac: expected dec or lin, found 'oct'"},
        {"V1 a 0 1\n.ac dec 0 1 1k\n", "t.cir:3: .ac: points must be a whole number >= 1"},
        {"V1 a 0 1\n.ac dec 2.5 1 1k\n", "t.cir:3: .ac: points must be a whole number >= 1"},
        {"V1 a 0 1\n.ac dec 10 0 1k\n", "t.cir:3: .ac: fstart must be > 0 for a dec sweep"},
        {"V1 a 0 1\n.op\n.op\n", "t.cir:4: .op given twice (first at line 3)"},
        {"V1 a 0 1\n.op extra\n", "t.cir:3: unexpected 'extra': usage .op"},
        {"V1 a 0 1\n.print\n.op\n", "t.cir:3: .print needs at least one node"},
        {"V1 a 0 1\n.print b\n.op\n", "t.cir:3: node 'b' has no driver"},
        {"V1 a 0 1\n", "t.cir:1: no analysis: add .op, .tran or .ac"},
        {"V1 in 0 DC 1\nR1 in out 1k\n.op\n",
         "t.cir:3: unknown element 'R1' (this host knows V sources and X instances)"},
        {"V1 in 0 DC 1\nX1 in out RESISTOR NUM=1 DEN=1 T=1m\n.op\n",
         "t.cir:3: X1: unknown model 'RESISTOR' (this host runs KORVEL instances)"},
        {"V1 in 0 DC 1\nX1 in out KORVEL K=1 NUM=1 DEN=1 T=1m GAIN=3\n.op\n",
         "t.cir:3: X1: unknown parameter 'GAIN'"},
        {"V1 in 0 DC 1\nX1 in out KORVEL K=1.2.3 NUM=1 DEN=1 T=1m\n.op\n",
         "t.cir:3: malformed number '1.2.3' for X1 K"},
        {"V1 in 0 DC\nX1 in out KORVEL NUM=1 DEN=1 T=1m\n.op\n",
         "t.cir:2: missing number for V1 DC"},
        {"V1 in 0 DC 1\nX1 in out KORVEL NUM=1 DEN= T=1m\n.op\n", "t.cir:3: X1 DEN is empty"},
        {"V1 in 0 DC 1\nX1 in out KORVEL NUM=1 DEN=0,1 T=1m\n.op\n",
         "t.cir:3: X1: DEN's first coefficient d0 must not be 0"},
        {"V1 in 0 DC 1\nX1 in out KORVEL NUM=1 DEN=1 T=0\n.op\n", "t.cir:3: X1: T must be > 0"},
        {"V1 in 0 DC 1\nX1 in mid KORVEL NUM=1 DEN=1 T=1m\nX2 nowhere out KORVEL NUM=1 DEN=1 "
         "T=1m\n.op\n",
         "t.cir:4: node 'nowhere' has no driver"},
        {"V1 in 0 DC 1\nX1 in out KORVEL NUM=1 DEN=1 T=1m\nX2 in out KORVEL NUM=1 DEN=1 "
         "T=1m\n.op\n",
         "t.cir:4: node 'out' has two drivers: X1 (line 3) and X2"},
        {"V1 in 0 AC 1\nX1 in out KORVEL NUM=1 DEN=1 T=1m\n.ac lin 10 1k 1k\n",
         "t.cir:4: .ac: fstart must be below fstop"},
        {"V1 in 0 DC 1\nX1 in out KORVEL NUM=1 DEN=1 T=1m\n.tran 0 1m\n",
         "t.cir:4: .tran: tstep must be > 0"},
    };
    for (const Case &c : cases) {
        try {
            tolvan::parse_netlist(std::string("title\n") + c.body, "t.cir");
            ADD_FAILURE() << "accepted: " << c.body;
        } catch (const tolvan::InputError &error) {
            EXPECT_STREQ(error.what(), c.message) << c.body;
        }
    }
}
