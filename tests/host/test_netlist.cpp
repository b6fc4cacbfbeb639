// The netlist reader: numbers, the line syntax, and what the circuit
// description turns into.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/errors.h"
#include "host/netlist.h"
#include "host/numbers.h"

using namespace std::string_literals;

namespace {

// The expected value is the compiler's own reading of the same decimal, so each case compares the
// reader's rounding with the compiler's. The text is a std::string because some cases are built at
// run time and run to a million characters.
struct NumberCase {
    std::string text;
    double value;
};

// Copies the 64 bits of the double into an integer, because == treats 0.0 and -0.0 as equal and
// would miss a lost sign. memcpy is the defined way to do this; reading through a cast pointer
// would break the aliasing rules.
std::uint64_t bits(double value) {
    std::uint64_t out;
    std::memcpy(&out, &value, sizeof out);
    return out;
}

// Each case read as a number gives exactly its value, signed zeros included.
void expect_numbers(const std::vector<NumberCase> &cases) {
    for (const NumberCase &c : cases) {
        // Failure output is cut to 60 characters, since a case with a million zeros would
        // otherwise flood the log.
        const std::string shown = c.text.size() > 60 ? c.text.substr(0, 60) + "..." : c.text;
        const tolvan::SpiceNumber number = tolvan::parse_spice_number(c.text);
        // Without an ok status the value means nothing, so this failure leaves the function and
        // the rest of the list goes untried. A wrong value below only marks the test failed, and
        // the loop goes on.
        ASSERT_TRUE(number.ok()) << shown;
        EXPECT_EQ(bits(number.value), bits(c.value))
            << shown << " read as " << number.value << ", not " << c.value;
    }
}

// The body is a std::string so that it can hold a NUL byte, given with an s-suffixed literal that
// keeps its full length. The message is a plain C string, compared only up to its first NUL.
struct ErrorCase {
    std::string body; // the netlist after its title line
    const char *message;
};

// Each netlist is refused with exactly its message.
void expect_errors(const std::vector<ErrorCase> &cases) {
    for (const ErrorCase &c : cases) {
        try {
            tolvan::parse_netlist("title\n" + c.body, "t.cir");
            // Reached only when parsing did not throw. The failure is not fatal, so the later
            // cases still run.
            ADD_FAILURE() << "accepted: " << c.body;
        } catch (const tolvan::InputError &error) {
            EXPECT_STREQ(error.what(), c.message) << c.body;
        }
    }
}

} // namespace

// Suffixes ignore case, so M is milli like m and mega has to be written meg. Letters after the
// suffix, or after a number without one, are units and change nothing: 10kHz is 1e4 and 5V is 5.
// An exponent and a suffix add up, so 1e-3k is 1.
TEST(SpiceNumbers, SuffixesScaleExactlyAsTheExponentWould) {
    // The comparison is bit for bit, so 4.7u must be the double nearest to 4.7e-6; rounding 4.7
    // first and then multiplying by 1e-6 rounds more than once and can land on a neighbour. In
    // 2megohm the meg has to be recognised before the m, which would give 2e-3.
    expect_numbers({
        {"1", 1.0},       {"-2.5", -2.5}, {".5", 0.5},       {"1.", 1.0},      {"2.5e-3", 2.5e-3},
        {"1E3", 1e3},     {"3f", 3e-15},  {"4.7p", 4.7e-12}, {"10n", 10e-9},   {"4.7u", 4.7e-6},
        {"100U", 100e-6}, {"1m", 1e-3},   {"1M", 1e-3},      {"2.2k", 2.2e3},  {"1meg", 1e6},
        {"1MEG", 1e6},    {"3g", 3e9},    {"1t", 1e12},      {"10kHz", 10e3},  {"1ms", 1e-3},
        {"5V", 5.0},      {"1e-3k", 1.0}, {"+7", 7.0},       {"2megohm", 2e6},
    });
}

// However many digits or zeros a number is written with, it reads as the
// double nearest to its decimal value.
TEST(SpiceNumbers, LongMantissasAndLargeExponentsAreCorrectlyRounded) {
    // Puts the digits and the exponent far outside the range of a double while the value stays
    // ordinary. In the first case the 1 stands at place -1000001, and the exponent 1000006 brings
    // it to 1e5; in the second, 1000003 brings it to 1e2 and the k does the rest.
    const std::string million_zeros(1000000, '0');
    // The suffix has to count before rounding: 1e-320 is subnormal and keeps only a few bits, so
    // scaling the rounded value by 1000 would carry its error into 1e-317. Too small a magnitude
    // is no error and gives a signed zero, and a zero mantissa stays zero under a huge exponent.
    expect_numbers({
        {"0." + million_zeros + "1e1000006", 1e5},
        {"0." + million_zeros + "1e1000003k", 1e5},
        {"1" + million_zeros + "e-1000000", 1.0},
        {"000000000000000000000000000000000000000012.5", 12.5},
        {"123456789012345678901234567890", 123456789012345678901234567890.0},
        {"0.1000000000000000055511151231257827021181583404541015625", 0.1},
        // 2^53 + 1 lies halfway between two doubles: ties go to even, and
        // a digit far beyond the 17th decides against the tie.
        {"9007199254740993", 9007199254740992.0},
        {"9007199254740993.000000000000000000000000000001", 9007199254740994.0},
        {"1.7976931348623157e308", 1.7976931348623157e308},
        {"1e305k", 1e308},
        {"4.9406564584124654e-324", 4.9406564584124654e-324}, // the smallest subnormal
        {"1e-320k", 1e-317},
        {"1e-400", 0.0}, // below half the smallest subnormal: zero, with its sign
        {"-1e-400", -0.0},
        {"-1e-99999999999999999999999", -0.0},
        {"-0", -0.0},
        {"0e99999999999999999999999", 0.0},
        {"0.000000000000000000000000000001meg", 1e-24},
    });
}

// The whole text must be a number, so a digit after the suffix (1k5) or a second point spoils it.
// Forms that the C library's strtod accepts, such as nan, inf and 0x10, are refused too. In
// 1e999x1 the syntax decides before the size: it is Malformed, although 1e999 alone is OutOfRange.
TEST(SpiceNumbers, RejectsMalformedText) {
    for (const char *text : {"", "abc", "k", "1.2.3", "1e", "1e+", "--1", "+", ".", "1k5", "nan",
                             "inf", "0x10", "1,5", "1e5.5", "1e999x1"}) {
        EXPECT_EQ(tolvan::parse_spice_number(text).status, tolvan::SpiceNumber::Status::Malformed)
            << text;
    }
}

// Range is judged on the finished value, suffix included: 1e306 fits in a double, but 1e306k is
// 1e309. Likewise 0.001e311 is 1e308 and fits, until the t makes it 1e320. The case
// 1.7976931348623159e308 lies more than half a step above the largest double, so it cannot round
// down to it.
TEST(SpiceNumbers, MagnitudesBeyondTheLargestDoubleAreOutOfRange) {
    for (const std::string &text :
         {"1e999"s, "-1e999"s, "1.7976931348623159e308"s, "1e306k"s, "1e99999999999999999999999"s,
          "1" + std::string(309, '0'), "0.001e311t"s}) {
        EXPECT_EQ(tolvan::parse_spice_number(text).status, tolvan::SpiceNumber::Status::OutOfRange)
            << text;
    }
}

// 1.0000000000000002 is the double next after 1 and needs all 17 digits; printed with 16 it would
// read back as 1.
TEST(SpiceNumbers, FormatReadsBackExactly) {
    for (double v : {0.1, 1.0 / 3.0, 1e-300, -2.5, 0.0, 1.0000000000000002}) {
        EXPECT_EQ(std::stod(tolvan::format_double(v)), v);
    }
    // The round trip alone would also accept 0.10000000000000001, so this asks for the short form.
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
    // The first line is the title whatever it holds, so its asterisk starts no comment.
    EXPECT_EQ(n.title, "My Title * not a comment");
    ASSERT_EQ(n.sources.size(), 1u);
    const tolvan::SourceCard &v = n.sources[0];
    EXPECT_EQ(v.dc, 1.0);
    EXPECT_EQ(v.ac_magnitude, 2.0);
    EXPECT_EQ(v.ac_phase_deg, 45.0);
    EXPECT_EQ(v.wave.kind, tolvan::Waveform::Kind::Sin);
    // The third SIN argument, 1k, with its suffix applied.
    EXPECT_EQ(v.wave.args[2], 1000.0);
    ASSERT_EQ(n.instances.size(), 1u);
    const tolvan::InstanceCard &x = n.instances[0];
    EXPECT_EQ(x.name, "XAMP");
    EXPECT_EQ(x.line, 5);
    EXPECT_EQ(x.gain, 2.0);
    // A comma followed by a space continues the list, and the list ends where the next name with
    // its equals sign begins. Spaces around that sign, as in DEN = 1, make no difference.
    EXPECT_EQ(x.num, (std::vector<double>{1.0, 0.5}));
    EXPECT_EQ(x.den, (std::vector<double>{1.0, -0.25}));
    EXPECT_EQ(x.period, 10e-6);
    EXPECT_EQ(x.input_node, v.node); // IN and in are one node
    ASSERT_EQ(n.analyses.size(), 3u);
    // The analyses keep the order of the file: .Tran, .AC, .op.
    EXPECT_EQ(n.analyses[0].kind, tolvan::AnalysisCard::Kind::Tran);
    EXPECT_EQ(n.analyses[1].decade, true);
    EXPECT_EQ(n.analyses[1].fstop, 1e6);
    ASSERT_EQ(n.print_nodes.size(), 2u);
    // print_nodes holds indexes into nodes. The name keeps the spelling of its first use, Out on
    // the XAMP line, not the OUT of .print, and v(OUT) and a bare name both select a node.
    EXPECT_EQ(n.nodes[static_cast<std::size_t>(n.print_nodes[0])].name, "Out");
    EXPECT_EQ(n.print_nodes[1], v.node);
}

// Without a .print line the nodes are listed in the order they first appear: a, b, c. Ground is
// left out, so the count is 3 and not 4.
TEST(NetlistReader, PrintsEveryNodeByDefault) {
    const tolvan::Netlist n = tolvan::parse_netlist(
        "t\nV1 a 0 1\nX1 a b KORVEL NUM=1 DEN=1 T=1\nX2 b c KORVEL NUM=1 DEN=1 T=1\n.op\n", "t");
    ASSERT_EQ(n.print_nodes.size(), 3u);
    EXPECT_EQ(n.nodes[static_cast<std::size_t>(n.print_nodes[2])].name, "c");
    EXPECT_EQ(n.instances[0].gain, 1.0); // K defaults to 1
    EXPECT_EQ(n.sources[0].dc, 1.0);     // a bare value is the DC value
}

// Keywords are recognised by their position, so dc, ac and tran still work as node names where a
// node is expected.
TEST(NetlistReader, NodesNamedLikeKeywords) {
    const tolvan::Netlist n =
        tolvan::parse_netlist("t\nV1 dc 0 DC 1\nX1 dc tran KORVEL NUM=1 DEN=1 T=1\n"
                              "X2 tran ac KORVEL NUM=1 DEN=1 T=1\n.op\n.print tran\n",
                              "t");
    // A single word after .print is a node even if it is also the name of an analysis, otherwise
    // this line would have no node left.
    ASSERT_EQ(n.print_nodes.size(), 1u);
    EXPECT_EQ(n.nodes[static_cast<std::size_t>(n.print_nodes[0])].name, "tran");
    // Both indexes stand for the node tran, which X1 drives and X2 reads.
    EXPECT_EQ(n.instances[1].input_node, n.instances[0].output_node);
    const tolvan::Netlist m = tolvan::parse_netlist(
        "t\nV1 dc 0 DC 1\nX1 dc ac KORVEL NUM=1 DEN=1 T=1\n.op\n.print ac dc\n", "t");
    ASSERT_EQ(m.print_nodes.size(), 1u); // the first word names the analysis
    EXPECT_EQ(m.nodes[static_cast<std::size_t>(m.print_nodes[0])].name, "dc");
}

// Three moments are told apart: the operating point, the time before the transient starts, and the
// transient itself. DC, when given, serves only the first of them here: V1 has 5 there, but -1
// before the start.
TEST(NetlistReader, SourceValuesBeforeAndDuringTheTransient) {
    const tolvan::Netlist n = tolvan::parse_netlist(
        "t\nV1 a 0 DC 5 STEP -1 2 1m\nV2 b 0 SIN 1 0.5 250\nV3 c 0 STEP 0 1 0\n.op\n", "t");
    const tolvan::SourceCard &step = n.sources[0], &sine = n.sources[1], &now = n.sources[2];
    EXPECT_EQ(step.op_value(), 5.0); // DC when given
    EXPECT_EQ(step.value_before_start(), -1.0);
    EXPECT_EQ(step.value_at(0.999e-3), -1.0);
    // The step counts from its delay onwards, that instant included: -1 at 0.999 ms, 2 at exactly
    // 1 ms.
    EXPECT_EQ(step.value_at(1e-3), 2.0);
    EXPECT_EQ(sine.op_value(), 1.0); // no DC: the waveform's value before it starts
    // At 250 Hz, 1 ms is a quarter period, so the sine is at its peak: 1 + 0.5 * 1 = 1.5. The
    // argument pi/2 is itself rounded, hence the comparison within a few units in the last place.
    EXPECT_DOUBLE_EQ(sine.value_at(1e-3), 1.5);
    // With a delay of 0 the step has already happened at time 0, so value_at(0.0) cannot stand in
    // for the value before the start.
    EXPECT_EQ(now.value_before_start(), 0.0);
    EXPECT_EQ(now.value_at(0.0), 1.0);
}

// Errors found while reading: the message names the file and the line.
TEST(NetlistReader, ErrorsNameFileAndLine) {
    expect_errors({
        {"+ K=1\n", "t.cir:2: continuation line with nothing to continue"},
        {"V1 a 1 DC 1\n.op\n", "t.cir:2: V1: the second node of a source must be 0, not '1'"},
        {"V1 a 0 DC 1 RAMP 0 1\n.op\n", "t.cir:2: V1: unknown source parameter 'RAMP'"},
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
        {"V1 a 0 1\n.tran 1m\n",
         "t.cir:3: missing number: usage .tran tstep tstop [tstart [tmax]] [uic]"},
        {"V1 a 0 1\n.tran 1m 1u\n", "t.cir:3: .tran: tstop must be at least tstep"},
        {"V1 a 0 1\n.ac log 10 1 1k\n",
         "t.cir:3: .ac: expected dec, oct, lin or list, found 'log'"},
        {"V1 a 0 1\n.ac dec 0 1 1k\n", "t.cir:3: .ac: points must be a whole number >= 1"},
        {"V1 a 0 1\n.ac dec 2.5 1 1k\n", "t.cir:3: .ac: points must be a whole number >= 1"},
        {"V1 a 0 1\n.ac dec 10 0 1k\n", "t.cir:3: .ac: fstart must be > 0 for a dec sweep"},
        {"V1 a 0 1\n.op\n.op\n", "t.cir:4: .op given twice (first at line 3)"},
        {"V1 a 0 1\n.op extra\n", "t.cir:3: unexpected 'extra': usage .op"},
        {"V1 a 0 1\n.print\n.op\n", "t.cir:3: .print needs at least one node"},
        {"V1 a 0 1\n.print b\n.op\n", "t.cir:3: node 'b' has no driver"},
        {"V1 a 0 1\n", "t.cir:1: no analysis: add .op, .tran or .ac"},
        {"V1 in 0 DC 1\nR1 in out 1k\n.op\n", "t.cir:3: unknown element 'R1' (this host knows V "
                                              "sources, E and B elements and X instances)"},
        {"V1 in 0 DC 1\nX1 in out RESISTOR NUM=1 DEN=1 T=1m\n.op\n",
         "t.cir:3: X1: unknown model or subcircuit 'RESISTOR' (this host runs KORVEL instances)"},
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
    });
}

// The message quotes the number as written, suffix included, and names the field it was read for.
// A bare source value is reported as DC, and the second number after AC as the phase. The sign
// does not matter: -1e400 is refused for its magnitude.
TEST(NetlistReader, NumbersOutOfRangeNameTheirField) {
    expect_errors({
        {"V1 a 0 1e999\n.op\n",
         "t.cir:2: number '1e999' for V1 DC is out of range (beyond 1.8e308)"},
        {"V1 a 0 AC 1 -1e400\n.op\n",
         "t.cir:2: number '-1e400' for V1 AC phase is out of range (beyond 1.8e308)"},
        {"V1 a 0 1\nX1 a b KORVEL NUM=1,1e306k DEN=1 T=1\n.op\n",
         "t.cir:3: number '1e306k' for X1 NUM is out of range (beyond 1.8e308)"},
        {"V1 a 0 1\n.tran 1m 1e309\n",
         "t.cir:3: number '1e309' for .tran tstop is out of range (beyond 1.8e308)"},
    });
}

// Node names become CSV column names: a quote, a separator, a control
// character or a syntax token in one is refused. Control characters show
// as \xNN in every message, so that a NUL does not cut it short.
TEST(NetlistReader, NodeNamesThatWouldBreakColumnsAreRefused) {
    // A hex escape in a C++ literal takes in every hex digit that follows, so each one here is
    // followed by a character that is none, such as a space or a bracket. In the expected messages
    // the backslash is doubled: they hold the four visible characters \x00, not a NUL, which lets
    // the comparison reach the end of the text.
    expect_errors({
        {"V1 a\"b 0 1\n.op\n", "t.cir:2: node name 'a\"b' cannot contain '\"'"},
        {"V1 a 0 1\nX1 a b\x01 KORVEL NUM=1 DEN=1 T=1\n.op\n",
         "t.cir:3: node name 'b\\x01' cannot contain the control character \\x01"},
        {"V1 a\0b 0 1\n.op\n"s,
         "t.cir:2: node name 'a\\x00b' cannot contain the control character \\x00"},
        {"V1 a 0 1\n.op\n.print v(\x1b[31m)\n",
         "t.cir:4: node name '\\x1b[31m' cannot contain the control character \\x1b"},
        {"V1 a\x7f 0 1\n.op\n",
         "t.cir:2: node name 'a\\x7f' cannot contain the control character \\x7f"},
        {"V1 a 0 1\nX1 = b KORVEL NUM=1 DEN=1 T=1\n.op\n",
         "t.cir:3: expected a node name, found '='"},
        {"V1 a 0 1\nX1 a , KORVEL NUM=1 DEN=1 T=1\n.op\n",
         "t.cir:3: expected a node name, found ','"},
        {"V1 a 0 1\nX1 ( b KORVEL NUM=1 DEN=1 T=1\n.op\n",
         "t.cir:3: expected a node name, found '('"},
        {"V1 a 0 1\nR\0 a b 1k\n.op\n"s, "t.cir:3: unknown element 'R\\x00' (this host knows V "
                                         "sources, E and B elements and X instances)"},
    });
}

TEST(NetlistReader, SourceValueGivenTwiceIsAnError) {
    expect_errors({
        {"V1 a 0 DC 1 DC 2\n.op\n", "t.cir:2: V1: DC given twice"},
        {"V1 a 0 1 DC 2\n.op\n", "t.cir:2: V1: DC given twice"},
        {"V1 a 0 DC 1 AC 1\n+ DC 2\n.op\n", "t.cir:3: V1: DC given twice"},
        {"V1 a 0 AC 1 AC 2\n.op\n", "t.cir:2: V1: AC given twice"},
        {"V1 a 0 AC 1 45 AC 1 45\n.op\n", "t.cir:2: V1: AC given twice"},
        {"V1 a 0 STEP 0 1 0 SIN 0 1 1\n.op\n", "t.cir:2: V1: more than one waveform"},
        {"V1 a 0 SIN 0 1 1\n+ SIN 0 1 2\n.op\n", "t.cir:3: V1: more than one waveform"},
    });
}

// Names may hold any other byte, such as UTF-8 letters.
TEST(NetlistReader, NodeNamesKeepOtherBytes) {
    // The bytes C3 A4 are one UTF-8 letter, and the reader must pass both through unchanged. The
    // second name shows that a hyphen, a point, an underscore and square brackets do not end a
    // word.
    const tolvan::Netlist n = tolvan::parse_netlist("t\nV1 b\xc3\xa4r 0 1\nX1 b\xc3\xa4r n-1.b_[2] "
                                                    "KORVEL NUM=1 DEN=1 T=1\n.op\n",
                                                    "t");
    // The two named nodes take indexes 1 and 2, which leaves index 0 for ground.
    ASSERT_EQ(n.nodes.size(), 3u);
    EXPECT_EQ(n.nodes[1].name, "b\xc3\xa4r");
    EXPECT_EQ(n.nodes[2].name, "n-1.b_[2]");
}

TEST(NetlistReader, StatementsAreBoundedInLength) {
    // .print and its nodes, the last on a continuation line.
    auto print = [](std::size_t nodes) {
        // The text already holds one node, so the loop starts at 1. With the word .print the
        // statement has nodes + 1 words; the plus sign that opens the continuation is not counted.
        std::string text = "t\nV1 a 0 1\n.op\n.print a\n+";
        for (std::size_t i = 1; i < nodes; ++i) {
            text += " a";
        }
        return text + "\n";
    };
    // limit - 1 nodes and .print make exactly the limit, the longest statement still accepted.
    const tolvan::Netlist n = tolvan::parse_netlist(print(tolvan::statement_token_limit - 1), "t");
    // All these words name the same node, and a node listed repeatedly is printed once.
    EXPECT_EQ(n.print_nodes.size(), 1u);
    try {
        tolvan::parse_netlist(print(tolvan::statement_token_limit), "t.cir");
        ADD_FAILURE() << "accepted a statement beyond the limit";
    } catch (const tolvan::InputError &error) {
        EXPECT_STREQ(error.what(), "t.cir:5: the statement has more than 1000000 words and "
                                   "separators, the most this host reads");
    }
}

// The file itself: a folder, or a file larger than the limit (one that
// never ends), is refused with its path; a file at the limit is parsed.
TEST(NetlistFile, FoldersAndFilesBeyondTheLimitAreRefused) {
    namespace fs = std::filesystem;
    const fs::path scratch = fs::path(::testing::TempDir()) / "tolvan_netlist_file";
    // Clears what a run that stopped early may have left, so that the files start from a known
    // state.
    fs::remove_all(scratch);
    // Creates the scratch folder along with the folder inside it. This has to come before the
    // files, since an ofstream does not create missing folders.
    fs::create_directories(scratch / "folder.cir");
    // Sparse files of NUL bytes, one line without an end.
    std::ofstream(scratch / "at_limit.cir").close();
    // resize_file needs an existing file, hence the empty one made just before. Growing it fills
    // it with zero bytes without writing 64 MiB from the test.
    fs::resize_file(scratch / "at_limit.cir", tolvan::netlist_size_limit);
    std::ofstream(scratch / "over_limit.cir").close();
    fs::resize_file(scratch / "over_limit.cir", tolvan::netlist_size_limit + 1);
    // The expected messages repeat the path exactly as it was passed in, so both are built from
    // this one string.
    const std::string dir = scratch.string() + "/";
    struct Case {
        std::string path;
        std::string message;
    };
    // The file at the limit fails too, but with the parser's message, which shows that it got past
    // the size check: its zero bytes form a single title line, so no analysis is found. /dev/zero
    // has no end and reports no useful size, so it can only be refused by counting what is read.
    const Case cases[] = {
        {dir + "folder.cir", dir + "folder.cir: is a directory, not a netlist"},
        {dir + "missing.cir", dir + "missing.cir: cannot open the netlist"},
        {dir + "over_limit.cir",
         dir + "over_limit.cir: the netlist is larger than 64 MiB, the most this host reads"},
        {"/dev/zero", "/dev/zero: the netlist is larger than 64 MiB, the most this host reads"},
        {dir + "at_limit.cir", dir + "at_limit.cir:1: no analysis: add .op, .tran or .ac"},
    };
    for (const Case &c : cases) {
        // Skips the endless file on systems that do not have one.
        if (c.path == "/dev/zero" && !fs::exists(c.path)) {
            continue;
        }
        try {
            tolvan::read_netlist(c.path);
            ADD_FAILURE() << "accepted: " << c.path;
        } catch (const tolvan::InputError &error) {
            EXPECT_EQ(error.what(), c.message);
        }
    }
    // Reached even after failed expectations, as none of the checks above leaves the test early.
    fs::remove_all(scratch);
}
