// The netlist reader: numbers, the line syntax, and what the circuit
// description turns into.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "host/netlist/model_descriptor.h"
#include "host/netlist/netlist.h"
#include "host/text/errors.h"
#include "host/text/expression.h"
#include "host/text/numbers.h"
#include "tests/support/bits.h"
#include "tests/support/netlist_errors.h"
#include "tests/support/scratch.h"

using namespace std::string_literals;

namespace {

// One text for the number reader and the double it must give. The value is written as a C++
// literal, so the compiler's own conversion of the decimal text is the reference the reader is
// held to, down to the last bit.
struct NumberCase {
    std::string text;
    double value;
};

using tolvan_test::bits;

// Each case read as a number gives exactly its value, signed zeros included.
void expect_numbers(const std::vector<NumberCase> &cases) {
    for (const NumberCase &c : cases) {
        // The rounding cases hold strings of a million zeros. A failure shows the first 60
        // characters and an ellipsis, so that one bad case does not flood the log.
        const std::string shown = c.text.size() > 60 ? c.text.substr(0, 60) + "..." : c.text;
        const tolvan::SpiceNumber number = tolvan::parse_spice_number(c.text);
        // A value means nothing when the text was refused, so this check stops the helper. It
        // returns from expect_numbers only: the remaining cases of that table go unchecked, while
        // the calling test carries on after the call.
        ASSERT_TRUE(number.ok()) << shown;
        // The bit patterns are compared because == holds 0.0 and -0.0 equal and would let a lost
        // sign through, as with "-0.0k". It also leaves no tolerance: a result one unit off in the
        // last place fails.
        EXPECT_EQ(bits(number.value), bits(c.value))
            << shown << " read as " << number.value << ", not " << c.value;
    }
}

using tolvan_test::expect_errors;
using tolvan_test::Match;
using tolvan_test::throws_message;

} // namespace

TEST(SpiceNumbers, SuffixesScaleExactlyAsTheExponentWould) {
    // The suffix adds to the decimal exponent before the one rounding to a double: "1e-3k" is
    // 10^(-3+3), exactly 1. Reading 4.7 first and then multiplying by 1e-6 would round twice and
    // could miss the literal 4.7e-6 by a bit. Case does not matter, so "1M" is milli and only
    // "meg" is a million. Letters after the scale are a unit and change nothing ("10kHz"), and so
    // is a first letter that is no scale ("5V"), but "3f" is 3e-15, not three farads.
    expect_numbers({
        {"1", 1.0},
        {"-2.5", -2.5},
        {".5", 0.5},
        {"1.", 1.0},
        {"2.5e-3", 2.5e-3},
        {"1E3", 1e3},
        {"3f", 3e-15},
        {"4.7p", 4.7e-12},
        {"10n", 10e-9},
        {"4.7u", 4.7e-6},
        {"100U", 100e-6},
        {"1m", 1e-3},
        {"1M", 1e-3},
        {"2.2k", 2.2e3},
        {"1meg", 1e6},
        {"1MEG", 1e6},
        {"3g", 3e9},
        {"1t", 1e12},
        {"10kHz", 10e3},
        {"1ms", 1e-3},
        {"5V", 5.0},
        {"1e-3k", 1.0},
        {"+7", 7.0},
        {"2megohm", 2e6},
        // A scale joins a written exponent; "me" and "mi" are milli, "meg"
        // and "mil" not; exponents of any number of digits.
        {"-1.5e-3m", -1.5e-6},
        {"1me", 1e-3},
        {"1mi", 1e-3},
        {"2MIL", 50.8e-6},
        {"1e0300", 1e300},
        {"1e00300k", 1e303},
        {"-0.0k", -0.0},
        {"+.5E+1", 5.0},
    });
}

// However many digits or zeros a number is written with, it reads as the
// double nearest to its decimal value.
TEST(SpiceNumbers, LongMantissasAndLargeExponentsAreCorrectlyRounded) {
    // A million zeros put the significant digit far from the point, so that only the sum of the
    // digit's place and the exponent has an ordinary size.
    const std::string million_zeros(1000000, '0');
    // In the first case the 1 stands at place 1000001 after the point, and -1000001 + 1000006
    // gives 1e5; in the second the k supplies the last three. A reader that cut off the exponent
    // or the digits before adding them would give zero or an overflow. "1e-320k" shows the same
    // for tiny numbers: 1e-320 alone keeps few significant bits, so scaling it after rounding
    // would miss 1e-317. A zero mantissa stays zero whatever its exponent.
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
        // A mantissa up to 2^53 and a power of ten up to 1e22 are exact
        // doubles, which one rounding joins; a larger mantissa, rounded
        // first, would be rounded twice.
        {"9007199254740992e-22", 9007199254740992e-22},
        {"9.007199254740992e37", 9.007199254740992e37},
        {"1e23", 1e23},
        {"0.3", 0.3},
        {"18078026521551234e-10", 18078026521551234e-10},
        {"24772765538985969e11", 24772765538985969e11},
    });
}

TEST(SpiceNumbers, RejectsMalformedText) {
    // Several of these are accepted by std::stod, such as "nan", "inf" and "0x10", so the reader
    // cannot simply hand its text over to it. An exponent letter needs digits ("1e", "1e+"), and
    // digits may not follow a suffix ("1k5"). "1e999x1" is malformed rather than out of range: the
    // whole text must have the form of a number before its size is considered.
    for (const char *text :
         {"", "abc", "k", "1.2.3", "1e", "1e+", "--1", "+", ".", "1k5", "nan", "inf", "0x10", "1,5",
          "1e5.5", "1e999x1", "+-1", "-+1", "1k\xc2\xb5"}) {
        EXPECT_EQ(tolvan::parse_spice_number(text).status, tolvan::SpiceNumber::Status::Malformed)
            << text;
    }
}

// Out of range is a status of its own, so that a well-formed number that is too large can be
// reported differently from a text that is no number. Numbers that are too small are not errors:
// they round to zero, as the rounding cases show.
TEST(SpiceNumbers, MagnitudesBeyondTheLargestDoubleAreOutOfRange) {
    // The size is judged after the suffix is joined: "1e306k" is 1e309, and "0.001e311t" is
    // 10^(-3+311+12), or 1e320. "1.7976931348623159e308" differs from the largest double only in
    // its last digit, yet lies past the point where rounding would still come back to it. The s
    // suffixes make the plain literals std::string, which the braced list needs beside the one
    // built with +.
    for (const std::string &text :
         {"1e999"s, "-1e999"s, "1.7976931348623159e308"s, "1e306k"s, "1e99999999999999999999999"s,
          "1" + std::string(309, '0'), "0.001e311t"s, "1e9999"s, "1e0309"s, "-1e12345"s}) {
        EXPECT_EQ(tolvan::parse_spice_number(text).status, tolvan::SpiceNumber::Status::OutOfRange)
            << text;
    }
}

TEST(SpiceNumbers, FormatReadsBackExactly) {
    // 1.0000000000000002 is the next double after 1, so a format with too few digits would read
    // back as 1 and fail here.
    for (double v : {0.1, 1.0 / 3.0, 1e-300, -2.5, 0.0, 1.0000000000000002}) {
        EXPECT_EQ(std::stod(tolvan::format_double(v)), v);
    }
    // Reading back exactly is not enough: seventeen digits would also do that, but show 0.1 as
    // 0.10000000000000001. The text has to be the short one.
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
    EXPECT_EQ(v.wave.kind, tolvan::Waveform::Kind::Sin);
    EXPECT_EQ(v.wave.args[2], 1000.0);
    ASSERT_EQ(n.instances.size(), 1u);
    const tolvan::InstanceCard &x = n.instances[0];
    EXPECT_EQ(x.name, "XAMP");
    // A statement is known by its first line, here the fifth with the title, comment and blank
    // line counted, although NUM, DEN and T stand on the continuation lines below it.
    EXPECT_EQ(x.line, 5);
    EXPECT_EQ(x.gain(), 2.0);
    EXPECT_EQ(x.num(), (std::vector<double>{1.0, 0.5}));
    EXPECT_EQ(x.den(), (std::vector<double>{1.0, -0.25}));
    EXPECT_EQ(x.period(), 10e-6);
    EXPECT_EQ(x.input_node, v.node); // IN and in are one node
    ASSERT_EQ(n.analyses.size(), 3u);
    EXPECT_EQ(n.analyses[0].kind, tolvan::AnalysisCard::Kind::Tran);
    EXPECT_EQ(n.analyses[1].decade, true);
    EXPECT_EQ(n.analyses[1].fstop, 1e6);
    ASSERT_EQ(n.print_nodes.size(), 2u);
    // A node keeps the spelling of its first mention: XAMP writes Out, and the later v(OUT) finds
    // that node without renaming it.
    EXPECT_EQ(n.nodes[static_cast<std::size_t>(n.print_nodes[0])].name, "Out");
    EXPECT_EQ(n.print_nodes[1], v.node);
}

// Without a .print card the nodes are printed in the order they first appear: a, b, c. Ground is a
// node of the netlist too, but is not among the three.
TEST(NetlistReader, PrintsEveryNodeByDefault) {
    const tolvan::Netlist n = tolvan::parse_netlist(
        "t\nV1 a 0 1\nX1 a b KORVEL NUM=1 DEN=1 T=1\nX2 b c KORVEL NUM=1 DEN=1 T=1\n.op\n", "t");
    ASSERT_EQ(n.print_nodes.size(), 3u);
    EXPECT_EQ(n.nodes[static_cast<std::size_t>(n.print_nodes[2])].name, "c");
    EXPECT_EQ(n.instances[0].gain(), 1.0); // K defaults to 1
    EXPECT_EQ(n.sources[0].dc, 1.0);       // a bare value is the DC value
}

TEST(NetlistReader, NodesNamedLikeKeywords) {
    // The place of a word decides what it is: dc right after V1 is a node, while DC after the two
    // nodes introduces the value. In ".print tran" nothing follows the word, so it is taken as a
    // node and not as the name of an analysis.
    const tolvan::Netlist n =
        tolvan::parse_netlist("t\nV1 dc 0 DC 1\nX1 dc tran KORVEL NUM=1 DEN=1 T=1\n"
                              "X2 tran ac KORVEL NUM=1 DEN=1 T=1\n.op\n.print tran\n",
                              "t");
    ASSERT_EQ(n.print_nodes.size(), 1u);
    EXPECT_EQ(n.nodes[static_cast<std::size_t>(n.print_nodes[0])].name, "tran");
    // The two instances are joined by the node called tran: one drives it and the other reads it,
    // so both must hold the same index.
    EXPECT_EQ(n.instances[1].input_node, n.instances[0].output_node);
    const tolvan::Netlist m = tolvan::parse_netlist(
        "t\nV1 dc 0 DC 1\nX1 dc ac KORVEL NUM=1 DEN=1 T=1\n.op\n.print ac dc\n", "t");
    ASSERT_EQ(m.print_nodes.size(), 1u); // the first word names the analysis
    EXPECT_EQ(m.nodes[static_cast<std::size_t>(m.print_nodes[0])].name, "dc");
}

TEST(NetlistReader, SourceValuesBeforeAndDuringTheTransient) {
    // The three sources separate the values a source can have before a transient. V1 has a DC
    // value of 5 that differs from its step's starting level of -1. V2 has no DC value. V3 steps
    // at time zero, where "before the start" and "at the start" differ.
    const tolvan::Netlist n = tolvan::parse_netlist(
        "t\nV1 a 0 DC 5 STEP -1 2 1m\nV2 b 0 SIN 1 0.5 250\nV3 c 0 STEP 0 1 0\n.op\n", "t");
    const tolvan::SourceCard &step = n.sources[0], &sine = n.sources[1], &now = n.sources[2];
    EXPECT_EQ(step.op_value(), 5.0); // DC when given
    EXPECT_EQ(step.value_before_start(), -1.0);
    EXPECT_EQ(step.value_at(0.999e-3), -1.0);
    // The step has happened at its delay and not just after it: at 0.999 ms the value is still -1,
    // at exactly 1 ms it is 2.
    EXPECT_EQ(step.value_at(1e-3), 2.0);
    EXPECT_EQ(sine.op_value(), 1.0); // no DC: the waveform's value before it starts
    // The sine has offset 1, amplitude 0.5 and 250 Hz, so 1 ms is a quarter of its 4 ms period and
    // gives 1 + 0.5 = 1.5. The sine of a rounded angle is not exact in general, hence the
    // comparison with a small tolerance.
    EXPECT_DOUBLE_EQ(sine.value_at(1e-3), 1.5);
    EXPECT_EQ(now.value_before_start(), 0.0);
    // With a delay of 0 the step is already up at time 0, while value_before_start still gives the
    // lower level.
    EXPECT_EQ(now.value_at(0.0), 1.0);
}

// Errors found while reading: the message names the file and the line.
TEST(NetlistReader, ErrorsNameFileAndLine) {
    expect_errors({
        {"+ K=1\n", "t.cir:2: continuation line with nothing to continue"},
        {"I1 a\n.op\n", "t.cir:2: I1: expected 'Iname n+ n- ...'"},
        {"V1 a 0 DC 1 RAMP 0 1\n.op\n", "t.cir:2: V1: unknown source parameter 'RAMP'"},
        {"V1 a 0 STEP 0 1\n.op\n", "t.cir:2: missing number for V1 STEP tdelay"},
        {"V1 a 0 1\nV1 b 0 2\n.op\n", "t.cir:3: element V1 is defined twice (first at line 2)"},
        // Names in another case are the same name, however long.
        {"Xstage_Twelve a b KORVEL NUM=1 DEN=1 T=1\nxSTAGE_tWELVE b c KORVEL NUM=1 DEN=1 T=1\n",
         "t.cir:3: element xSTAGE_tWELVE is defined twice (first at line 2)"},
        {"V1 Out_Node_9 0 1\nV2 oUT_nODE_9 0 2\n.op\n",
         "t.cir:3: node 'Out_Node_9' has two drivers: V1 (line 2) and V2"},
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
        {"V1 a 0 1\n", "t.cir:1: no analysis: add .op, .dc, .tran or .ac"},
        {"V1 in 0 DC 1\nQ1 in out 0 npn\n.op\n",
         "t.cir:3: unknown element 'Q1' (this host knows V and I sources, R, E, G and B elements "
         "and X instances)"},
        {"V1 in 0 DC 1\nX1 in out RESISTOR NUM=1 DEN=1 T=1m\n.op\n",
         "t.cir:3: X1: unknown model or subcircuit 'RESISTOR' (the loaded models: KORVEL; load a "
         "model with "
         "--library PATH or a .hdl card, or put RESISTOR.so in a folder of KORVEL_LIBRARY_PATH)"},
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

TEST(NetlistReader, NumbersOutOfRangeNameTheirField) {
    // The message names the field that was being filled, even where the card does not: the bare
    // 1e999 after the nodes is V1's DC, and the second number after AC its phase. The text is
    // quoted as written, so '1e306k' appears with its suffix, without which it would be in range.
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
    // The cases with a NUL byte carry the s suffix, because a std::string made from a plain char
    // pointer ends at the first NUL and the rest of the netlist would be lost. In the C++ text the
    // character after each \x escape must not be a hexadecimal digit, or it would become part of
    // the escape.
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
        {"V1 a 0 1\nQ\0 a b 1k\n.op\n"s,
         "t.cir:3: unknown element 'Q\\x00' (this host knows V and I sources, R, E, G and B "
         "elements and X instances)"},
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
    const tolvan::Netlist n = tolvan::parse_netlist("t\nV1 b\xc3\xa4r 0 1\nX1 b\xc3\xa4r n-1.b_[2] "
                                                    "KORVEL NUM=1 DEN=1 T=1\n.op\n",
                                                    "t");
    // Ground is node 0 even here, where only V1's second word mentions it, so the two named nodes
    // are 1 and 2 and there are three altogether.
    ASSERT_EQ(n.nodes.size(), 3u);
    EXPECT_EQ(n.nodes[1].name, "b\xc3\xa4r");
    EXPECT_EQ(n.nodes[2].name, "n-1.b_[2]");
}

// Names are packed one after another in blocks that grow to 2 MiB: each
// must read back whole wherever it falls, across blocks of each size,
// longer than a block, with a NUL byte in it, or empty, and stay valid
// while the store lives.
TEST(NameStore, NamesReadBackWhereverTheyAreStored) {
    tolvan::NameStore store;
    // The order of these first texts matters, since the checks at the end of the test pick names 1
    // and 4 by position. The text with a NUL is built with its length, 3, as a plain literal would
    // end after the a.
    std::vector<std::string> texts = {"", "0", std::string("a\0b", 3), std::string(100000, 'L'),
                                      "after-the-long-one"};
    for (int i = 0; i < 20000; ++i) {
        texts.push_back("n" + std::to_string(i)); // fills several blocks
    }
    // Lengths at the change from a one-byte length to a longer one.
    texts.push_back(std::string(254, 's'));
    texts.push_back(std::string(255, 'l'));
    texts.push_back(std::string(256, 'm'));
    // 2^21 bytes is 2097152, the 2 MiB at which blocks stop growing. A long name takes five more
    // bytes for its length: 2097147 + 5 fills such a block to the last byte, and 2097148 + 5 is
    // one byte too many.
    constexpr std::size_t largest = std::size_t{1} << 21;
    texts.push_back(std::string(largest - 5, 'B')); // with its length, the largest block exactly
    texts.push_back(std::string(largest - 4, 'C')); // one byte more than the largest block
    texts.push_back(std::string(65532, 'D'));       // a block not yet full after it
    texts.push_back("last");
    // The names are gathered first and read only after the last one is stored. An addition that
    // moved or overwrote earlier text would then show, which it would not if each name were
    // checked right after its own add.
    std::vector<tolvan::Name> names;
    for (const std::string &t : texts) {
        names.push_back(store.add(t));
    }
    // The sizes are compared before the texts, so a wrongly stored length is reported as such.
    // Both checks stop the test at the first mismatch, as one misplaced block could otherwise
    // produce thousands of failures.
    for (std::size_t i = 0; i < texts.size(); ++i) {
        ASSERT_EQ(names[i].size(), texts[i].size()) << i;
        ASSERT_EQ(names[i].view(), texts[i]) << i;
    }
    EXPECT_TRUE(tolvan::Name().empty());
    // A Name can be joined with plain text on either side, giving an ordinary string. Name 1 is
    // "0" and name 4 the text stored after the 100000-byte one.
    EXPECT_EQ("v(" + names[1] + ")", "v(0)");
    EXPECT_EQ(names[4] + "!", "after-the-long-one!");
}

TEST(NetlistReader, NamesOutliveTheNetlistTheyWereReadInto) {
    // The optional lets the test destroy the parsed netlist at a chosen moment while its copy is
    // still in scope.
    std::optional<tolvan::Netlist> first = tolvan::parse_netlist(
        "t\nV1 in 0 DC 1\nXamp in out KORVEL NUM=1 DEN=1 T=1\n.op\n", "n.cir");
    const tolvan::Netlist copy = *first;
    // From here on only the copy keeps the text of the names alive. If copying carried over bare
    // references into the first netlist's store, the comparisons below would read memory that has
    // been given back.
    first.reset();
    ASSERT_EQ(copy.instances.size(), 1u);
    EXPECT_EQ(copy.instances[0].name, "Xamp");
    EXPECT_EQ(copy.nodes[1].name, "in");
    EXPECT_EQ(copy.nodes[2].name, "out");
}

TEST(NetlistReader, StatementsAreBoundedInLength) {
    // .print and its nodes, the last on a continuation line.
    auto print = [](std::size_t nodes) {
        std::string text = "t\nV1 a 0 1\n.op\n.print a\n+";
        // Counting starts at 1 because the .print line already holds the first node. The statement
        // has nodes + 1 words, .print itself being one of them, and the '+' that continues it is
        // not counted.
        for (std::size_t i = 1; i < nodes; ++i) {
            text += " a";
        }
        return text + "\n";
    };
    // One node fewer than the limit makes exactly the limit with the word .print, which is still
    // accepted. The second call has one word more and is refused. The accepted card names the same
    // node again and again, and it is printed once.
    const tolvan::Netlist n = tolvan::parse_netlist(print(tolvan::statement_token_limit - 1), "t");
    EXPECT_EQ(n.print_nodes.size(), 1u);
    EXPECT_TRUE(throws_message<tolvan::InputError>(
        [&] { tolvan::parse_netlist(print(tolvan::statement_token_limit), "t.cir"); },
        "t.cir:5: the statement has more than 1000000 words and separators, the most this host "
        "reads"));
}

// The reader reads commands before elements, yet a line's own faults are
// found in the order of the text: an element's line that cannot be split
// is reported before a later command's error, and a statement whose first
// line holds only a comment is a command when its continuation is one.
TEST(NetlistReader, ElementLinesAreCheckedInTextOrder) {
    std::string long_source = "V1 a 0 1\n+";
    for (std::size_t i = 0; i < tolvan::statement_token_limit; ++i) {
        long_source += " 1";
    }
    // The first four cases hold two faults, one in an element's line and a later .param whose name
    // starts with a digit; the earlier one must win although commands are read first. In the last
    // case the element is sound, so the .param is reported, which shows that this fault is found
    // at all.
    expect_errors({
        {"V1 x 0 {(1\n.param 2x=1\n.op\n", "t.cir:2: expression {... is not closed on its line"},
        {"X1 a b KORVEL K='1\n.param 2x=1\n.op\n",
         "t.cir:2: expression '... is not closed on its line"},
        {"V1 x 0 1\n+ {1\n.param 2x=1\n.op\n",
         "t.cir:3: expression {... is not closed on its line"},
        {long_source + "\n.param 2x=1\n.op\n",
         "t.cir:3: the statement has more than 1000000 words and separators, the most this host "
         "reads"},
        {"V1 x 0 1\n.param a=1\n.param 2x=1\n.op\n",
         "t.cir:4: .param: '2x' is not a parameter name"},
    });
    // The two statements that begin with a comment line hold the .model card and the .param. If
    // they were sorted by their first line alone they would not be read as commands, and then
    // neither lpf nor g would be known to the instances. The gains 2 and 3 show that both took
    // effect, lpf even for an instance placed before its card.
    const tolvan::Netlist n = tolvan::parse_netlist("t\n"
                                                    "V1 in 0 1\n"
                                                    "X1 in a lpf\n"
                                                    "; a comment, then the card\n"
                                                    "+ .model lpf KORVEL K=2 NUM=1 DEN=1 T=1\n"
                                                    "$ another\n"
                                                    "+ .param g=3\n"
                                                    "X2 a b KORVEL K={g} NUM=1 DEN=1 T=1\n"
                                                    ".op\n",
                                                    "t");
    ASSERT_EQ(n.instances.size(), 2u);
    EXPECT_EQ(n.instances[0].gain(), 2.0);
    EXPECT_EQ(n.instances[1].gain(), 3.0);
}

// The file itself: a folder, or a file larger than the limit (one that
// never ends), is refused with its path; a file at the limit is parsed.
TEST(NetlistFile, FoldersAndFilesBeyondTheLimitAreRefused) {
    namespace fs = std::filesystem;
    const fs::path scratch = scratch_path("tolvan_netlist_file");
    // A run that was stopped half-way may have left files behind, so the folder is emptied before
    // use as well as removed at the end.
    fs::remove_all(scratch);
    fs::create_directories(scratch / "folder.cir");
    // Sparse files of NUL bytes, one line without an end.
    std::ofstream(scratch / "at_limit.cir").close();
    // Resizing an empty file gives it the wanted length filled with zero bytes, without writing 64
    // MiB from memory.
    fs::resize_file(scratch / "at_limit.cir", tolvan::netlist_size_limit);
    std::ofstream(scratch / "over_limit.cir").close();
    fs::resize_file(scratch / "over_limit.cir", tolvan::netlist_size_limit + 1);
    const std::string dir = scratch.string() + "/";
    struct Case {
        std::string path;
        std::string message;
    };
    const Case cases[] = {
        {dir + "folder.cir", dir + "folder.cir: is a directory, not a netlist"},
        {dir + "missing.cir", dir + "missing.cir: cannot open the netlist"},
        {dir + "over_limit.cir",
         dir + "over_limit.cir: the netlist is larger than 64 MiB, the most this host reads"},
        {"/dev/zero", "/dev/zero: the netlist is larger than 64 MiB, the most this host reads"},
        {dir + "at_limit.cir", dir + "at_limit.cir:1: no analysis: add .op, .dc, .tran or .ac"},
    };
    for (const Case &c : cases) {
        // The device exists only on some systems; elsewhere its case is left out rather than
        // failed.
        if (c.path == "/dev/zero" && !fs::exists(c.path)) {
            continue;
        }
        EXPECT_TRUE(
            throws_message<tolvan::InputError>([&] { tolvan::read_netlist(c.path); }, c.message))
            << c.path;
    }
    fs::remove_all(scratch);
}

TEST(SpiceNumbers, MilAndMicroSigns) {
    // A mil is a thousandth of an inch, 25.4e-6 m, and like the other scales it must give the
    // double nearest to the product: 1.5mil is exactly the literal 38.1e-6. The two micro
    // characters look alike but are different bytes in UTF-8, and both are read. The literal with
    // mu is split before its F because F is a hexadecimal digit and would otherwise belong to the
    // escape before it.
    expect_numbers({
        {"1mil", 25.4e-6},
        {"2MIL", 50.8e-6},
        {"1.5mil", 38.1e-6},
        {"10mils", 254e-6},
        {"0.001mil", 25.4e-9},
        {"4.7\xc2\xb5", 4.7e-6}, // U+00B5 micro sign
        {"4.7\xce\xbc"
         "F",
         4.7e-6}, // U+03BC mu, then a unit
        {"-3\xc2\xb5s", -3e-6},
    });
    // One micro sign is a scale, but a second one cannot serve as the unit after it, although a
    // letter could.
    EXPECT_EQ(tolvan::parse_spice_number("1\xc2\xb5\xc2\xb5").status,
              tolvan::SpiceNumber::Status::Malformed);
}

namespace {

// Looks a node up by name without regard to case, as the reader does. The result refers into the
// netlist given, so it is valid only as long as that netlist. An unknown name throws, which fails
// the test at the lookup and not later on a wrong index.
const tolvan::Node &node_named(const tolvan::Netlist &n, const std::string &name) {
    for (const tolvan::Node &node : n.nodes) {
        if (tolvan::lower(node.name) == tolvan::lower(name)) {
            return node;
        }
    }
    throw std::runtime_error("no node " + name);
}

int node_id(const tolvan::Netlist &n, const std::string &name) {
    // Node indexes are positions in n.nodes, so the distance of the found element from the start
    // of the vector is its index. This holds because node_named returns the element itself and not
    // a copy.
    return static_cast<int>(&node_named(n, name) - n.nodes.data());
}

} // namespace

TEST(NetlistReader, DollarCommentsGndAndByteOrderMark) {
    // The three bytes at the front are a UTF-8 byte order mark, which must not become part of the
    // title. The '$' of "$T=2" follows a blank and so starts a comment; read as a parameter it
    // would give T twice. A continuation line may hold nothing but a comment.
    const tolvan::Netlist n = tolvan::parse_netlist("\xef\xbb\xbftitle\n"
                                                    "V1 a$b GND 1 $ a comment\n"
                                                    "$ a whole line\n"
                                                    "X1 a$b out KORVEL NUM=1 DEN=1 T=1 $T=2\n"
                                                    "+ $ nothing more\n"
                                                    ".op\n",
                                                    "t");
    EXPECT_EQ(n.title, "title");
    // GND is ground under another name: only ground, a$b and out exist, and no fourth node called
    // GND. The error case below says the same, naming node 0 where the card wrote gnd.
    ASSERT_EQ(n.nodes.size(), 3u);
    EXPECT_EQ(n.nodes[1].name, "a$b"); // '$' inside a word is part of it
    EXPECT_EQ(n.instances[0].period(), 1.0);
    expect_errors({{"V1 a 0 1\nX1 a gnd KORVEL NUM=1 DEN=1 T=1\n.op\n",
                    "t.cir:3: X1: node 0 is ground and cannot be driven"}});
}

TEST(NetlistParams, ExpressionsInAnyNumericField) {
    // The parameters build on each other: gain is 2*0.5^2 + 1 = 1.5, so pick takes the 10 before
    // the colon, and fc written in quotes is an expression just as one in braces is. The fields of
    // sources, instances, .tran and .ac then use them, including single entries inside the NUM and
    // DEN lists.
    const tolvan::Netlist n = tolvan::parse_netlist(
        "t\n"
        ".param half=0.5 gain={2*half**2 + 1} fc='1k' t0={1/(2*pi*fc)}\n"
        ".param neg={-2^2} pick={gain > 1 ? 10 : 20} branch={if(half == 0.5, 3, 4)}\n"
        ".param f={max(min(3, 4), floor(2.7)) + ceil(0.2) + sgn(-5) + abs(-1) + sqrt(16)}\n"
        ".param g={log(exp(2)) + log10(1000) + pow(2, 3) + sin(0) + cos(0) + tan(0)}\n"
        "V1 in 0 DC {gain} AC {half} {90*half}\n"
        "X1 in out KORVEL K={pick} NUM={half},{1-half} DEN=1,{-half} T={t0}\n"
        ".tran {1m/10} {1m}\n"
        ".ac dec {f} 1 {10*fc}\n",
        "t");
    EXPECT_EQ(n.sources[0].dc, 1.5);
    EXPECT_EQ(n.sources[0].ac_magnitude, 0.5);
    EXPECT_EQ(n.sources[0].ac_phase_deg, 45.0);
    const tolvan::InstanceCard &x = n.instances[0];
    EXPECT_EQ(x.gain(), 10.0);
    EXPECT_EQ(x.num(), (std::vector<double>{0.5, 0.5}));
    EXPECT_EQ(x.den(), (std::vector<double>{1.0, -0.5}));
    EXPECT_DOUBLE_EQ(x.period(), 1.0 / (2.0 * M_PI * 1000.0));
    EXPECT_EQ(n.analyses[0].tstep, 1e-4);
    // The terms of f in order: max(min(3, 4), floor(2.7)) is 3, ceil(0.2) is 1, sgn(-5) is -1,
    // abs(-1) is 1 and sqrt(16) is 4. Their sum, 8, is a whole number as the points of a sweep
    // must be.
    EXPECT_EQ(n.analyses[1].points, 3 + 1 - 1 + 1 + 4);
    EXPECT_EQ(n.analyses[1].fstop, 1e4);
    // -2^2 is -(2^2); a later parameter may be used before its card.
    const tolvan::Netlist m = tolvan::parse_netlist(
        "t\nV1 a 0 {neg + later}\n.param neg={-2^2} later={3}\n.param g={log(exp(2)) + "
        "log10(1000) + pow(2, 3) + sin(0) + cos(0)}\nV2 b 0 {g} \n.op\n",
        "t");
    // neg is -4 because the power binds more tightly than the sign, and later is 3, giving -1. If
    // the sign were applied first, neg would be 4 and the sum 7.
    EXPECT_EQ(m.sources[0].dc, -1.0);
    // The parts of g are 2, 3, 8, 0 and 1, which add up to 14.
    EXPECT_EQ(m.sources[1].dc, 14.0);
}

// A field that is one name, blanks around it or not, in any case, is the
// parameter's value bit for bit (a negative zero too); pi, which no
// parameter may be named, is the constant.
TEST(NetlistParams, FieldsThatNameOneParameter) {
    // alias is itself a field that names one parameter, so V2 reaches 2.5 through two names. The
    // blanks in "{ Z }" and the tab before k are not part of the name, and PI is the same constant
    // as pi.
    const tolvan::Netlist n = tolvan::parse_netlist("t\n"
                                                    ".param z=-0 k=2.5 alias={ K }\n"
                                                    "V1 a 0 DC { Z } AC {\tk} {pi}\n"
                                                    "V2 b 0 {alias}\n"
                                                    "V3 c 0 {PI}\n"
                                                    ".op\n",
                                                    "t");
    // The comparison with 0.0 on the next line holds for either sign of zero; only signbit shows
    // that the minus of "-0" survived the way from the parameter to the field.
    EXPECT_TRUE(std::signbit(n.sources[0].dc));
    EXPECT_EQ(n.sources[0].dc, 0.0);
    EXPECT_EQ(n.sources[0].ac_magnitude, 2.5);
    EXPECT_EQ(n.sources[0].ac_phase_deg, M_PI);
    EXPECT_EQ(n.sources[1].dc, 2.5);
    EXPECT_EQ(n.sources[2].dc, M_PI);
    // The unknown name is shown in lower case, 'nope', though the card wrote NoPe. A parameter
    // whose whole value is its own name in another case is still found to depend on itself.
    expect_errors({
        {"V1 x 0 { NoPe }\n.op\n", "t.cir:2: unknown parameter 'nope' in V1 DC"},
        {".param b={ B }\nV1 x 0 {b}\n.op\n", "t.cir:2: parameter b depends on itself"},
    });
}

TEST(NetlistParams, ErrorsNameFileLineAndParameter) {
    // In several cases the faulty parameter is not used by V1, whose value is a plain 1, and is
    // reported all the same: parameters are evaluated even when no field asks for them. A cycle
    // through two parameters is reported at the one defined first. A division by zero is caught
    // through its result, which must be finite.
    expect_errors({
        {".param a={b+1} b={a}\nV1 x 0 1\n.op\n", "t.cir:2: parameter a depends on itself"},
        {".param a={a}\nV1 x 0 1\n.op\n", "t.cir:2: parameter a depends on itself"},
        {"V1 x 0 1\n.param a=1\n.param b={a+zz}\n.op\n",
         "t.cir:4: unknown parameter 'zz' in parameter b"},
        {"V1 x 0 {nope}\n.op\n", "t.cir:2: unknown parameter 'nope' in V1 DC"},
        {".param a=1\n.param A=2\nV1 x 0 1\n.op\n",
         "t.cir:3: parameter A is defined twice (first at line 2)"},
        {".param 2x=1\nV1 x 0 1\n.op\n", "t.cir:2: .param: '2x' is not a parameter name"},
        {".param a\nV1 x 0 1\n.op\n", "t.cir:2: .param: expected name=value, found 'a'"},
        {"V1 x 0 {1/0}\n.op\n", "t.cir:2: expression '1/0' for V1 DC is not a finite number (inf)"},
        {"V1 x 0 {v(a)}\n.op\n", "t.cir:2: V1 DC: v() is only for B elements"},
        {"V1 x 0 {1 +}\n.op\n",
         "t.cir:2: bad expression '1 +' for V1 DC: a value expected at the end"},
        {"V1 x 0 {(1\n.op\n", "t.cir:2: expression {... is not closed on its line"},
        {"V1 x 0 '1\n.op\n", "t.cir:2: expression '... is not closed on its line"},
    });
}

// Instances with equal lists share one copy; lists that differ only in the
// sign of a zero stay apart; alike instances share one values record; a
// copy of the netlist keeps the lists valid after the netlist it was copied
// from is gone.
TEST(NetlistModels, EqualNumberListsAreStoredOnce) {
    // The expected sharing between these instances: X4 and X7 repeat X1 in full, X2 differs from
    // X1 in the period, and X3 in the sign of one zero. X5 and X6 bring lists of their own between
    // X1 and X7.
    std::optional<tolvan::Netlist> parsed =
        tolvan::parse_netlist("t\n"
                              "V1 in 0 1\n"
                              "X1 in a KORVEL NUM=1,0 DEN=1,0.5 T=1\n"
                              "X2 a b KORVEL NUM=1,0 DEN=1,0.5 T=2\n"
                              "X3 b c KORVEL NUM=1,-0 DEN=1,0.5 T=1\n"
                              "X4 c d KORVEL NUM=1,0 DEN=1,0.5 T=1\n"
                              "X5 d e KORVEL K=2 NUM=2,0 DEN=1,0.25 T=1\n"
                              "X6 e f KORVEL K=3 NUM=3 DEN=1,0.125 T=1\n"
                              "X7 f g KORVEL NUM=1,0 DEN=1,0.5 T=1\n"
                              ".op\n",
                              "t");
    const tolvan::Netlist n = *parsed;
    parsed.reset();
    ASSERT_EQ(n.instances.size(), 7u);
    const auto &x = n.instances;
    // Addresses are compared and not contents, since equal contents would not show that one copy
    // is shared. Sharing goes list by list: X3 has a NUM of its own because of its -0, and still
    // uses X1's DEN and generics.
    EXPECT_EQ(&x[0].num().values(), &x[1].num().values());
    EXPECT_EQ(&x[0].den().values(), &x[2].den().values());
    EXPECT_EQ(&x[0].generics().values(), &x[2].generics().values());
    EXPECT_NE(&x[0].num().values(), &x[2].num().values());
    // Each instance must read back the zero it was written with. Were the lists matched with ==,
    // X3 would be given X1's list and lose its sign.
    EXPECT_FALSE(std::signbit(x[0].num()[1]));
    EXPECT_TRUE(std::signbit(x[2].num()[1]));
    EXPECT_EQ(x[1].num(), (std::vector<double>{1.0, 0.0}));
    EXPECT_EQ(x[2].den(), (std::vector<double>{1.0, 0.5}));
    EXPECT_EQ(x[2].generics(), (std::vector<double>{1.0}));
    // Alike instances share one values record; one that differs only in
    // its period has its own.
    EXPECT_EQ(x[0].values, x[3].values);
    EXPECT_NE(x[0].values, x[1].values);
    EXPECT_EQ(x[1].period(), 2.0);
    EXPECT_EQ(x[3].period(), 1.0);
    // After more distinct lists than the reader compares first, an alike
    // instance still finds the lists and the record kept before.
    EXPECT_EQ(&x[6].num().values(), &x[0].num().values());
    EXPECT_EQ(&x[6].den().values(), &x[0].den().values());
    EXPECT_EQ(x[6].values, x[0].values);
    EXPECT_EQ(x[5].num(), (std::vector<double>{3.0}));
    EXPECT_EQ(x[4].gain(), 2.0);
}

// Lines that write the same numbers read each text once: a text read again
// has its own value however alike it is to one read before (one length,
// first and last byte; a sign of zero; a text too long to be kept).
TEST(NetlistModels, EachNumberTextHasItsOwnValue) {
    // The order of the cases is the test. "1.5" and "1e5" agree in length, first and last byte and
    // take turns, so a text recalled by those marks alone would return the other's value. "-0" and
    // "0" alternate in the same way, and the long texts come back after a near twin.
    const std::vector<std::pair<std::string, double>> cases = {
        {"1.5", 1.5},
        {"1e5", 1e5},
        {"1.5", 1.5},
        {"-0", -0.0},
        {"0", 0.0},
        {"-0", -0.0},
        {"1e5", 1e5},
        {"0.1234567890123456789", 0.1234567890123456789},
        {"0.1234567890123456780", 0.123456789012345678},
        {"0.1234567890123456789", 0.1234567890123456789},
    };
    std::string text = "t\nV1 n0 0 1\n";
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The instances form a chain, the output of one being the input of the next, so that every
        // node has one driver. The first reads "X1 n0 n1 KORVEL NUM=1.5,1 DEN=1,1.5 T=1". The text
        // under test is DEN's second entry because its first must not be 0, and some of the texts
        // are zeros.
        text += "X" + std::to_string(i + 1) + " n" + std::to_string(i) + " n" +
                std::to_string(i + 1) + " KORVEL NUM=" + cases[i].first + ",1 DEN=1," +
                cases[i].first + " T=1\n";
    }
    const tolvan::Netlist n = tolvan::parse_netlist(text + ".op\n", "t");
    ASSERT_EQ(n.instances.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].first);
        const double want = cases[i].second;
        // The values are compared as bits so that "-0" and "0" are told apart, and both places are
        // checked because the same text is read twice on each line.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(n.instances[i].num()[0]),
                  std::bit_cast<std::uint64_t>(want));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(n.instances[i].den()[1]),
                  std::bit_cast<std::uint64_t>(want));
    }
}

TEST(NetlistModels, CardsGiveValuesThatInstancesOverride) {
    const tolvan::Netlist n =
        tolvan::parse_netlist("t\n"
                              "V1 in 0 1\n"
                              "X1 in a lpf\n"
                              "X2 a b LPF K=3 T=2m\n"
                              "X3 b c KORVEL NUM=1 DEN=1 T=1\n"
                              ".model lpf KORVEL (K=2 NUM=1,0.5 DEN=1,-0.5 T=1m)\n"
                              ".model bare korvel NUM=1 DEN=1\n"
                              "X4 c d bare T=5\n"
                              ".op\n",
                              "t");
    ASSERT_EQ(n.instances.size(), 4u);
    EXPECT_EQ(n.instances[0].gain(), 2.0);
    EXPECT_EQ(n.instances[0].num(), (std::vector<double>{1.0, 0.5}));
    EXPECT_EQ(n.instances[0].period(), 1e-3);
    EXPECT_EQ(n.instances[1].gain(), 3.0);
    EXPECT_EQ(n.instances[1].den(), (std::vector<double>{1.0, -0.5}));
    EXPECT_EQ(n.instances[1].period(), 2e-3);
    EXPECT_EQ(n.instances[3].gain(), 1.0);
    EXPECT_EQ(n.instances[3].period(), 5.0);
    expect_errors({
        {"V1 a 0 1\n.model m RC R=1\n.op\n",
         "t.cir:3: .model m: unknown type 'RC' (the loaded models: KORVEL)"},
        {"V1 a 0 1\n.model m KORVEL NUM=1 DEN=1 T=1\n.model M KORVEL\n.op\n",
         "t.cir:4: .model M is defined twice (first at line 3)"},
        {"V1 a 0 1\n.model m KORVEL NUM=1 DEN=1\nX1 a b m\n.op\n",
         "t.cir:4: X1: missing parameter T"},
        {"V1 a 0 1\n.model m KORVEL NUM=1 DEN=1 Q=1\nX1 a b m T=1\n.op\n",
         "t.cir:3: m: unknown parameter 'Q'"},
        {"V1 a 0 1\n.model m KORVEL NUM=1 DEN=1 T=1\nX1 a b c m\n.op\n",
         "t.cir:4: X1: a m instance has two nodes, in and out"},
    });
}

TEST(NetlistSubcircuits, FlattenedWithPrefixedNamesPortsAndParameters) {
    // The name k exists at three levels: 5 globally, 1 as the default of stage and 2 on X1's line.
    // Inside stage, Xinner calls buffer, which has no k of its own and takes the one of the stage
    // it is in. t is defined only globally and is seen from inside stage.
    const tolvan::Netlist n = tolvan::parse_netlist("t\n"
                                                    ".param k=5 t=1m\n"
                                                    "V1 in 0 1\n"
                                                    "X1 in out stage k=2\n"
                                                    "X2 out out2 stage\n"
                                                    ".subckt stage a b params: k=1 scale={k*10}\n"
                                                    "X1 a mid KORVEL K={scale} NUM=1 DEN=1 T={t}\n"
                                                    "Xinner mid b buffer\n"
                                                    ".ends stage\n"
                                                    ".subckt buffer p q\n"
                                                    ".param g={k+1}\n"
                                                    "E1 q 0 p 0 {g}\n"
                                                    ".ends\n"
                                                    ".op\n"
                                                    ".print x1.mid v(X2.mid) out2\n",
                                                    "t");
    ASSERT_EQ(n.instances.size(), 2u);
    EXPECT_EQ(n.instances[0].name, "X1.X1");
    // For X1, scale is computed from the k that the instance gives, 2*10 = 20. For X2 it is 1*10 =
    // 10; the global k would have given 50.
    EXPECT_EQ(n.instances[0].gain(), 20.0); // the instance's k, then the default of scale
    EXPECT_EQ(n.instances[1].name, "X2.X1");
    EXPECT_EQ(n.instances[1].gain(), 10.0); // the subcircuit's default k shadows the global one
    EXPECT_EQ(n.instances[0].period(), 1e-3);
    ASSERT_EQ(n.elements.size(), 2u);
    EXPECT_EQ(n.elements[0].name, "X1.Xinner.E1");
    // buffer's g is k + 1 with the k of the surrounding stage: 2 + 1 = 3 under X1 and 1 + 1 = 2
    // under X2. With the global k both would be 6.
    EXPECT_EQ(n.elements[0].gain, 3.0);
    EXPECT_EQ(n.elements[1].gain, 2.0);
    // The port p of buffer is stage's inner node mid, which becomes a node of its own for each
    // instance, here X1.mid. The port q leads through stage's b to the top-level node out, so no
    // node called X1.b takes its place.
    EXPECT_EQ(n.elements[0].inputs, (std::vector<int>{node_id(n, "x1.mid"), 0}));
    EXPECT_EQ(n.elements[0].output_node, node_id(n, "out"));
    EXPECT_EQ(node_named(n, "out").driver, tolvan::Node::Driver::Element);
    EXPECT_EQ(n.nodes[static_cast<std::size_t>(n.print_nodes[0])].name, "X1.mid");
    EXPECT_EQ(n.nodes[static_cast<std::size_t>(n.print_nodes[1])].name, "X2.mid");
    // A fault inside a subcircuit names the line in its body, together with the flattened name
    // that tells which instance it arose in, as in 'X1.X2' and 'X1.mid'. A fault in the call, such
    // as a wrong number of nodes or an unknown parameter, names the line of the instance.
    expect_errors({
        {"V1 a 0 1\nX1 a b c sub\n.subckt sub p q\nE1 q 0 p 0 1\n.ends\n.op\n",
         "t.cir:3: X1: subcircuit sub has 2 ports, given 3 nodes"},
        {"V1 a 0 1\nX1 a b nosuch\n.op\n",
         "t.cir:3: X1: unknown model or subcircuit 'nosuch' (the loaded models: KORVEL; load a "
         "model with "
         "--library PATH or a .hdl card, or put nosuch.so in a folder of KORVEL_LIBRARY_PATH)"},
        {"V1 a 0 1\nX1 a b loop\n.subckt loop p q\nX2 p q loop\n.ends\n.op\n",
         "t.cir:5: X1.X2: subcircuit loop contains itself"},
        {"V1 a 0 1\nX1 a b sub z=1\n.subckt sub p q\nE1 q 0 p 0 1\n.ends\n.op\n",
         "t.cir:3: X1: subcircuit sub has no parameter 'z'"},
        {"V1 a 0 1\n.subckt sub p q\nE1 q 0 p 0 1\n.op\n", "t.cir:3: .subckt sub has no .ends"},
        {"V1 a 0 1\n.subckt sub p q\n.ends other\n.op\n",
         "t.cir:4: .ends other does not close .subckt sub (line 3)"},
        {"V1 a 0 1\n.ends\n.op\n", "t.cir:3: .ends without .subckt"},
        {"V1 a 0 1\n.subckt sub p q\n.tran 1 2\n.ends\nX1 a b sub\n.op\n",
         "t.cir:4: .tran cannot be inside a subcircuit"},
        {"V1 a 0 1\n.subckt s p p\n.ends\n.op\n", "t.cir:3: .subckt s: port p given twice"},
        {"V1 a 0 1\nX1 a b sub\n.subckt sub p q\nE1 q 0 mid 0 1\n.ends\n.op\n",
         "t.cir:5: node 'X1.mid' has no driver"},
    });
}

TEST(NetlistElements, GainAndBehaviouralSources) {
    const tolvan::Netlist n =
        tolvan::parse_netlist("t\n"
                              ".param g=4\n"
                              "V1 in 0 1\n"
                              "E1 e 0 in 0 {g/2}\n"
                              "B1 b 0 V={g*V(in) + v(e, in)*sin(2*pi*time) + v(in)**2 + 1k}\n"
                              "B2 c 0 v = 2 * v(b)\n"
                              ".op\n",
                              "t");
    ASSERT_EQ(n.elements.size(), 3u);
    const tolvan::ElementCard &e = n.elements[0], &b = n.elements[1], &c = n.elements[2];
    EXPECT_EQ(e.kind, tolvan::ElementCard::Kind::Gain);
    EXPECT_EQ(e.gain, 2.0);
    EXPECT_EQ(e.inputs, (std::vector<int>{node_id(n, "in"), 0}));
    EXPECT_EQ(b.kind, tolvan::ElementCard::Kind::Behavioural);
    // The inputs of an expression are its nodes in the order of first mention, each listed once:
    // in comes first through V(in), then e, although v(e, in) names e before in. Values passed to
    // evaluate must follow this order.
    EXPECT_EQ(b.inputs, (std::vector<int>{node_id(n, "in"), node_id(n, "e")}));
    EXPECT_EQ(node_named(n, "c").driver, tolvan::Node::Driver::Element);
    // driver_index counts within the list that the driver's kind points to, here n.elements, where
    // B2 is the third.
    EXPECT_EQ(node_named(n, "c").driver_index, 2);
    tolvan::ExpressionScratch scratch;
    // For B1 these are v(in) = 3 and v(e) = 5. B2 has a single input, v(b), so it uses only the
    // first value, and 2*3 gives the 6 expected below.
    const double inputs[] = {3.0, 5.0};
    // At time 0.25 the sine's angle is a quarter turn and its factor 1. The terms are 4*3 = 12, (5
    // - 3)*1 = 2, 3^2 = 9 and 1k = 1000, together 1023.
    EXPECT_EQ(b.expression->evaluate(inputs, 0.25, scratch), 12.0 + 2.0 + 9.0 + 1000.0);
    EXPECT_EQ(c.expression->evaluate(inputs, 0.25, scratch), 6.0);
    // The case with I= gets as far as the check for drivers, so that form is accepted beside V=,
    // while an expression with neither in front is refused. Positions in a bad expression are
    // counted from 1.
    expect_errors({
        {"V1 a 0 1\nE1 b 0 a 2\n.op\n", "t.cir:3: E1: expected 'Ename out+ out- inp inn gain'"},
        {"V1 a 0 1\nB1 b a V={v(a)}\n.op\n",
         "t.cir:3: B1: the second node of a B element must be 0, not 'a'"},
        {"V1 a 0 1\nB1 b 0 I={v(c)}\nR1 b 0 1\n.op\n", "t.cir:3: node 'c' has no driver"},
        {"V1 a 0 1\nB1 b 0 {v(a)}\n.op\n", "t.cir:3: B1: expected 'Bname out 0 V={expression}'"},
        {"V1 a 0 1\nB1 b 0 V={v(nowhere)}\n.op\n", "t.cir:3: node 'nowhere' has no driver"},
        {"V1 a 0 1\nB1 b 0 V={v(a) + zz}\n.op\n", "t.cir:3: unknown parameter 'zz' in B1 V"},
        {"V1 a 0 1\nB1 b 0 V={nofun(v(a))}\n.op\n",
         "t.cir:3: bad expression 'nofun(v(a))' for B1 V: unknown function 'nofun' at "
         "character 1"},
        {"V1 a 0 1\nB1 a 0 V={1}\n.op\n", "t.cir:3: node 'a' has two drivers: V1 (line 2) and B1"},
        {"V1 a 0 1\nE1 b 0 a 0 1\nX1 a b KORVEL NUM=1 DEN=1 T=1\n.op\n",
         "t.cir:4: node 'b' has two drivers: E1 (line 3) and X1"},
    });
}

TEST(NetlistSources, Waveforms) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Parentheses around a waveform's numbers are optional, and V1 and V4 leave out the trailing
    // ones. V5 names the time 1m twice, which makes a jump from 1 to 2: PWL times may repeat but
    // not go back.
    const tolvan::Netlist n = tolvan::parse_netlist("t\n"
                                                    "V1 a 0 SIN(0 1)\n"
                                                    "V2 b 0 sin 0 1 1k 1m 10 90\n"
                                                    "V3 c 0 PULSE(0 5 1u 2u 3u 4u 10u)\n"
                                                    "V4 d 0 DC=2 PULSE 0 1\n"
                                                    "V5 e 0 PWL(0 0 1m 1 1m 2 3m 0)\n"
                                                    "V6 f 0 dc 3 step 0 1 2\n"
                                                    ".op\n",
                                                    "t");
    // The vectors cannot be compared with ==, because NaN is not equal to itself and two lists
    // with the same numbers left out would differ. Comparing bit patterns makes such places match.
    auto same = [](const std::vector<double> &a, const std::vector<double> &b) {
        if (a.size() != b.size()) {
            return false;
        }
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (bits(a[i]) != bits(b[i])) {
                return false;
            }
        }
        return true;
    };
    using K = tolvan::Waveform::Kind;
    // One entry per source, in the order of the cards. A NaN stands where the card gave no number,
    // so the list has its full length and a number left out can be told from a written 0.
    const struct {
        K kind;
        std::vector<double> args;
    } expected[] = {
        {K::Sin, {0, 1, nan, nan, nan, nan}},
        {K::Sin, {0, 1, 1e3, 1e-3, 10, 90}},
        {K::Pulse, {0, 5, 1e-6, 2e-6, 3e-6, 4e-6, 10e-6}},
        {K::Pulse, {0, 1, nan, nan, nan, nan, nan}},
        {K::Pwl, {0, 0, 1e-3, 1, 1e-3, 2, 3e-3, 0}},
        {K::Step, {0, 1, 2}},
    };
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(n.sources[i].wave.kind, expected[i].kind) << i;
        EXPECT_TRUE(same(n.sources[i].wave.args, expected[i].args)) << i;
    }
    EXPECT_EQ(n.sources[3].dc, 2.0);
    EXPECT_TRUE(n.sources[3].has_dc);
    EXPECT_EQ(n.sources[5].dc, 3.0);
    // PULSE takes at most seven numbers, so in "0 1 2 3 4 5 6 7" the 7 is left over and is read as
    // an unknown parameter. The point at which PWL repeats, r, may equal the first time but not
    // the last: r=1m fails for a waveform ending at 1m, and r=0 for one that begins at 1m.
    expect_errors({
        {"V1 a 0 PWL(0 0 2m 1 1m 2)\n.op\n",
         "t.cir:2: V1: PWL times must not decrease (t3 = 0.001 after 0.002)"},
        {"V1 a 0 PWL(0 0 1m)\n.op\n", "t.cir:2: V1: PWL takes pairs of time and value"},
        {"V1 a 0 PWL\n.op\n", "t.cir:2: V1: PWL takes pairs of time and value"},
        {"V1 a 0 SIN(0)\n.op\n", "t.cir:2: missing number for V1 SIN va"},
        {"V1 a 0 PULSE 0 1 2 3 4 5 6 7\n.op\n", "t.cir:2: V1: unknown source parameter '7'"},
        {"V1 a 0 DC=\n.op\n", "t.cir:2: missing number for V1 DC"},
        {"V1 a 0 EXP(0)\n.op\n", "t.cir:2: missing number for V1 EXP v2"},
        {"V1 a 0 SFFM 0 1 2 3 4 5 6 7\n.op\n", "t.cir:2: V1: unknown source parameter '7'"},
        {"V1 a 0 PWL(0 0 1m 1) r=1m\n.op\n",
         "t.cir:2: V1: PWL r=0.001 must be at or after the first time and before the last "
         "(0.001)"},
        {"V1 a 0 PWL(1m 0 2m 1) r=0\n.op\n",
         "t.cir:2: V1: PWL r=0 must be at or after the first time and before the last (0.002)"},
        {"V1 a 0 PWL(0 0 1m 1) td=-1m\n.op\n", "t.cir:2: V1: PWL td=-0.001 must not be negative"},
        {"V1 a 0 PWL(0 0 1m 1) r=\n.op\n", "t.cir:2: missing number for V1 PWL r"},
    });
}

TEST(NetlistAnalyses, TranIcAcAndOptions) {
    // The .tran card gives all its optional fields here, and the netlist after it none. The .ic
    // card names its nodes in another order than they appear in the netlist and in either case,
    // and takes an expression as a value.
    const tolvan::Netlist n = tolvan::parse_netlist("t\n"
                                                    "V1 in 0 1\n"
                                                    "X1 in out KORVEL NUM=1 DEN=1 T=1m\n"
                                                    ".tran 1u 1m 0.5m 2u UIC\n"
                                                    ".ic v(out)=0.5 V(IN)={1+1}\n"
                                                    ".ac oct 4 10 1k\n"
                                                    ".options reltol=1e-6 abstol=1p itl=20\n",
                                                    "t");
    const tolvan::AnalysisCard &tran = n.analyses[0], &ac = n.analyses[1];
    EXPECT_EQ(tran.tstart, 0.5e-3);
    EXPECT_EQ(tran.tmax, 2e-6);
    EXPECT_TRUE(tran.uic);
    EXPECT_EQ(ac.sweep, tolvan::AnalysisCard::Sweep::Oct);
    EXPECT_FALSE(ac.decade);
    EXPECT_EQ(ac.points, 4);
    using IC = std::vector<std::pair<int, double>>;
    // The conditions stay in the order of the card, out before in, as pairs of node index and
    // value.
    EXPECT_EQ(n.initial_conditions, (IC{{node_id(n, "out"), 0.5}, {node_id(n, "in"), 2.0}}));
    EXPECT_EQ(n.options.reltol, 1e-6);
    EXPECT_EQ(n.options.abstol, 1e-12);
    EXPECT_EQ(n.options.itl, 20);

    const tolvan::Netlist plain =
        tolvan::parse_netlist("t\nV1 in 0 AC 1\n.tran 1u 1m\n.ac list 1 10, 100\n", "t");
    // A start time and a largest step that were not given are stored as 0. For tmax this cannot be
    // mistaken for a written value, since a tmax of 0 is refused below.
    EXPECT_EQ(plain.analyses[0].tstart, 0.0);
    EXPECT_EQ(plain.analyses[0].tmax, 0.0);
    EXPECT_FALSE(plain.analyses[0].uic);
    EXPECT_EQ(plain.analyses[1].sweep, tolvan::AnalysisCard::Sweep::List);
    EXPECT_EQ(plain.analyses[1].list, (std::vector<double>{1, 10, 100}));
    // Comparing with a default-constructed SolverOptions ties the test to the default itself and
    // not to a number repeated here.
    EXPECT_EQ(plain.options.itl, tolvan::SolverOptions{}.itl);

    // A sweep of one point may start and stop at the same frequency. With two points the same pair
    // is refused, as the case ".ac lin 2 1k 1k" below shows.
    for (const char *single : {".ac lin 1 1k 1k\n", ".ac dec 1 1k 1k\n"}) {
        const tolvan::Netlist one = tolvan::parse_netlist("t\nV1 a 0 AC 1\n"s + single, "t");
        EXPECT_EQ(one.analyses[0].fstart, one.analyses[0].fstop) << single;
    }
    expect_errors({
        {"V1 a 0 1\n.tran 1u 1m 2m\n", "t.cir:3: .tran: tstart must be >= 0 and below tstop"},
        {"V1 a 0 1\n.tran 1u 1m 0 0\n", "t.cir:3: .tran: tmax must be > 0"},
        {"V1 a 0 1\n.tran 1u 1m 0 1u 1u\n",
         "t.cir:3: unexpected '1u': usage .tran tstep tstop [tstart [tmax]] [uic]"},
        {"V1 a 0 1\n.op\n.ic v(b)=1\n", "t.cir:4: .ic: unknown node 'b'"},
        {"V1 a 0 1\n.op\n.ic v(0)=1\n", "t.cir:4: .ic: node 0 is ground"},
        {"V1 a 0 1\n.op\n.ic v(a)=1 v(A)=2\n", "t.cir:4: .ic: node 'A' given twice"},
        {"V1 a 0 1\n.op\n.ic a=1\n", "t.cir:4: .ic: expected v(node)=value, found 'a'"},
        {"V1 a 0 1\n.ac oct 10 0 1k\n", "t.cir:3: .ac: fstart must be > 0 for an oct sweep"},
        {"V1 a 0 1\n.ac lin 2 1k 1k\n", "t.cir:3: .ac: fstart must be below fstop"},
        {"V1 a 0 1\n.ac list\n", "t.cir:3: missing number: usage .ac list f1 f2 ..."},
        {"V1 a 0 1\n.ac list 1 -2\n", "t.cir:3: .ac: a frequency must not be negative"},
        {"V1 a 0 1\n.op\n.options gmin=1\n",
         "t.cir:4: .options: unknown option 'gmin' (this host knows reltol, abstol and itl)"},
        {"V1 a 0 1\n.op\n.options itl=2.5\n",
         "t.cir:4: .options: itl must be a whole number from 1 to 1000000"},
        {"V1 a 0 1\n.op\n.options reltol=0\n", "t.cir:4: .options: reltol must be > 0"},
        {"V1 a 0 1\n.op\n.options reltol\n",
         "t.cir:4: .options: expected name=value, found 'reltol'"},
    });
}

TEST(NetlistPrint, PerAnalysisItemsAndTheUnion) {
    using F = tolvan::PrintItem::Form;
    // The three lists of print_items belong to the operating point, the transient and the AC
    // analysis, in that order. A card with an analysis word adds to that list alone; the last
    // card, without one, adds node a to all three.
    const tolvan::Netlist n = tolvan::parse_netlist("t\n"
                                                    "V1 a 0 1\n"
                                                    "X1 a b KORVEL NUM=1 DEN=1 T=1\n"
                                                    ".op\n"
                                                    ".print ac vm(b) vdb(b) vp(a) vr(a) vi(a)\n"
                                                    ".print tran v(b)\n"
                                                    ".print a\n",
                                                    "t");
    const int a = node_id(n, "a"), b = node_id(n, "b");
    // print_nodes holds each node once whatever form it is printed in, by first mention: b from
    // vm(b), then a from vp(a).
    EXPECT_EQ(n.print_nodes, (std::vector<int>{b, a}));
    // Reduces an item to its form and node so that whole lists can be compared at once. The
    // reference node is dropped here and has to be checked separately where it matters.
    auto forms = [](const std::vector<tolvan::PrintItem> &items) {
        std::vector<std::pair<F, int>> out;
        for (const tolvan::PrintItem &item : items) {
            out.emplace_back(item.form, item.node);
        }
        return out;
    };
    using Items = std::vector<std::pair<F, int>>;
    EXPECT_EQ(forms(n.print_items[2]),
              (Items{{F::Vm, b}, {F::Vdb, b}, {F::Vp, a}, {F::Vr, a}, {F::Vi, a}, {F::V, a}}));
    EXPECT_EQ(forms(n.print_items[1]), (Items{{F::V, b}, {F::V, a}}));
    EXPECT_EQ(forms(n.print_items[0]), (Items{{F::V, a}}));
    // Without an analysis word every .print goes to print_nodes only.
    const tolvan::Netlist plain =
        tolvan::parse_netlist("t\nV1 a 0 1\nV2 b 0 1\n.op\n.print b\n.print v(a) b\n", "t");
    // V1's node a is 1 and V2's b is 2. The order follows the .print cards, so b comes first, and
    // its second mention adds nothing.
    EXPECT_EQ(plain.print_nodes, (std::vector<int>{2, 1}));
    for (const auto &items : plain.print_items) {
        EXPECT_TRUE(items.empty());
    }
    // An item printed again, on its card or another, is printed once; the
    // same node in another form is another item.
    const tolvan::Netlist twice = tolvan::parse_netlist("t\n"
                                                        "V1 a 0 1\n"
                                                        "X1 a b KORVEL NUM=1 DEN=1 T=1\n"
                                                        ".op\n"
                                                        ".print tran b v(b) a b\n"
                                                        ".print ac vm(b) vm(b) vdb(b)\n"
                                                        ".print tran v(a)\n",
                                                        "t");
    EXPECT_EQ(forms(twice.print_items[1]), (Items{{F::V, b}, {F::V, a}}));
    EXPECT_EQ(forms(twice.print_items[2]), (Items{{F::Vm, b}, {F::Vdb, b}}));
    // v(a,b) keeps both nodes; v(b,0) is v(b), printed once.
    const tolvan::Netlist pair = tolvan::parse_netlist("t\n"
                                                       "V1 a 0 1\n"
                                                       "X1 a b KORVEL NUM=1 DEN=1 T=1\n"
                                                       ".op\n"
                                                       ".print ac vdb(b,a) v(b,0) b v(a,b)\n",
                                                       "t");
    EXPECT_EQ(pair.print_nodes, (std::vector<int>{b, a}));
    // Four items are written and three remain: v(b,0) measures against ground, which is what a
    // plain b means, so the two are one.
    ASSERT_EQ(pair.print_items[2].size(), 3u);
    EXPECT_EQ(forms(pair.print_items[2]), (Items{{F::Vdb, b}, {F::V, b}, {F::V, a}}));
    // The reference is the node whose voltage is subtracted, and ground for a single node.
    // Exchanging the two nodes makes another item: vdb(b,a) refers to a, v(a,b) to b.
    EXPECT_EQ(pair.print_items[2][0].reference, a);
    EXPECT_EQ(pair.print_items[2][1].reference, 0);
    EXPECT_EQ(pair.print_items[2][2].reference, b);
    expect_errors({
        {"V1 a 0 1\n.op\n.print tran vm(a)\n", "t.cir:4: .print: vm() is for .print ac"},
        {"V1 a 0 1\n.op\n.print ac nowhere\n", "t.cir:4: node 'nowhere' has no driver"},
    });
}

namespace {

// Files for .include and .lib, in memory.
tolvan::FileReader files(std::map<std::string, std::string> contents) {
    // The map is moved into the returned function, which can therefore be used after files() has
    // returned. Paths are looked up exactly as the reader asks for them, so a key such as
    // "dir/sub/more.cir" also tests how an included path was put together.
    return [contents = std::move(contents)](const std::string &path) {
        const auto found = contents.find(path);
        if (found == contents.end()) {
            throw tolvan::InputError(path + ": cannot open the netlist");
        }
        return found->second;
    };
}

} // namespace

TEST(NetlistInclude, FilesAndLibrarySectionsInPlace) {
    // The chain goes from dir/top.cir to parts.cir beside it and from there into sub/, each path
    // taken from the folder of the file that names it. Of lib.cir only the section fast is read,
    // asked for as FAST: reading slow as well would define k twice. The instance in more.cir uses
    // a subcircuit that is read only later, from the library.
    const tolvan::FileReader read = files({
        {"dir/parts.cir", "* parts\nV1 in 0 1\n.include sub/more.cir\n"},
        {"dir/sub/more.cir", "X1 in out stage\n"},
        {"dir/lib.cir", ".lib slow\n.param k=1\n.endl\n.lib fast\n.param k=9\n"
                        ".subckt stage p q\nE1 q 0 p 0 {k}\n.ends\n.endl fast\n"},
    });
    const tolvan::Netlist n = tolvan::parse_netlist(
        "t\n.include parts.cir\n.lib lib.cir FAST\n.op\n", "dir/top.cir", read);
    ASSERT_EQ(n.sources.size(), 1u);
    ASSERT_EQ(n.elements.size(), 1u);
    EXPECT_EQ(n.elements[0].gain, 9.0);
    EXPECT_EQ(n.where(n.sources[0].line, "m"), "dir/parts.cir:2: m (included from dir/top.cir:2)");
    EXPECT_EQ(n.where(n.elements[0].line, "m"), "dir/lib.cir:7: m (included from dir/top.cir:3)");
    EXPECT_EQ(n.line_name(n.elements[0].line), "dir/lib.cir:7");
    // A line of the top file is named by its number alone, while a line of an included file needs
    // its path, as in the check above.
    EXPECT_EQ(n.line_name(4), "line 4");
    EXPECT_EQ(n.where(4, "m"), "dir/top.cir:4: m");

    struct Case {
        std::string top;
        std::map<std::string, std::string> files;
        std::string message;
    };
    // An included file has no title, so its first line is already a statement: a.cir:1 can be a
    // second V1. A continuation at the top of such a file does not reach back into the file that
    // includes it. With nested files the message lists the includes from the inside outwards. A
    // clash with an earlier line gives that line's path when it is in an included file and only
    // its number when it is in the top one.
    const Case cases[] = {
        {"t\n.include a.cir\n.op\n",
         {{"a.cir", "V1 x 0 1\n.include b.cir\n"}, {"b.cir", "\nV2 y 0 2 bad\n"}},
         "b.cir:2: V2: unknown source parameter 'bad' (included from a.cir:2, from t.cir:2)"},
        {"t\n.include a.cir\n.op\n",
         {{"a.cir", ".include b.cir\n"}, {"b.cir", ".include a.cir\n"}},
         "b.cir:1: .include a.cir: the file is already being read (an include cycle) (included "
         "from a.cir:1, from t.cir:2)"},
        {"t\n.include missing.cir\n.op\n",
         {},
         "t.cir:2: .include: missing.cir: cannot open the netlist"},
        {"t\n.lib l.cir none\n.op\n",
         {{"l.cir", ".lib a\n.endl\n"}},
         "t.cir:2: .lib: no section 'none' in l.cir"},
        {"t\n.lib l.cir a\n.op\n",
         {{"l.cir", ".lib a\nV1 x 0 1\n"}},
         "l.cir:1: .lib section without its .endl (included from t.cir:2)"},
        {"t\nV1 x 0 1\n.include a.cir\n.op\n",
         {{"a.cir", "V1 y 0 1\n"}},
         "a.cir:1: element V1 is defined twice (first at line 2) (included from t.cir:3)"},
        {"t\n.include a.cir\nV1 y 0 1\n.op\n",
         {{"a.cir", "\nV1 x 0 1\n"}},
         "t.cir:3: element V1 is defined twice (first at a.cir:2)"},
        {"t\n.include a.cir\n.op\n",
         {{"a.cir", "+ K=1\n"}},
         "a.cir:1: continuation line with nothing to continue (included from t.cir:2)"},
        {"t\n.include\n.op\n", {}, "t.cir:2: usage: .include FILE"},
    };
    for (const Case &c : cases) {
        EXPECT_TRUE(throws_message<tolvan::InputError>(
            [&] { tolvan::parse_netlist(c.top, "t.cir", files(c.files)); }, c.message))
            << c.top;
    }
}

// Relative paths start from the folder of the file that names them, on disk.
TEST(NetlistInclude, ReadsFilesFromDisk) {
    namespace fs = std::filesystem;
    const fs::path scratch = scratch_path("tolvan_netlist_include");
    fs::remove_all(scratch);
    fs::create_directories(scratch / "lib");
    // Each stream is a temporary that closes at the end of its statement, so the files are
    // complete on disk before read_netlist opens them.
    std::ofstream(scratch / "top.cir") << "t\n.include lib/a.cir\n.op\n";
    // b.cir is named without a folder and lies only in lib, so it is found only if the path starts
    // from a.cir's folder rather than from top.cir's.
    std::ofstream(scratch / "lib" / "a.cir") << ".include b.cir\n";
    std::ofstream(scratch / "lib" / "b.cir") << "V1 x 0 7\n";
    const tolvan::Netlist n = tolvan::read_netlist((scratch / "top.cir").string());
    ASSERT_EQ(n.sources.size(), 1u);
    EXPECT_EQ(n.sources[0].dc, 7.0);
    fs::remove_all(scratch);
}

// A descriptor is checked before any instance is shaped by it.
TEST(ModelDescriptors, ReadsTheShapeAndRefusesWhatCannotBeServed) {
    // The part of the descriptor that the good text and most of the bad ones share, so that a bad
    // text differs from a good one in the fault it is meant to show.
    const std::string transfer =
        R"("transfer": {"numerator": "NUM", "denominator": "DEN", "period": "T"})";
    // The descriptor calls the model gainz and the module GAINZ, which counts as the same name.
    // The quantities are indexes into the four that the model has.
    const tolvan::ModelDescriptor d = tolvan::parse_descriptor(
        R"({"model": "gainz", "generics": [{"name": "K", "default": 2}, {"name": "OFS",
        "default": 0.5}], "quantities": {"count": 4, "input": 1, "output": 3, "z": 0}, )" +
            transfer + "}",
        "GAINZ", "d.json");
    EXPECT_EQ(d.generics.size(), 2u);
    EXPECT_EQ(d.generics[1].name, "OFS");
    EXPECT_EQ(d.generics[1].default_value, 0.5);
    EXPECT_EQ(std::vector<int>({d.quantity_count, d.input, d.output, d.z}),
              std::vector<int>({4, 1, 3, 0}));
    // A sound set of quantities for the cases whose fault lies elsewhere: three of them with three
    // different indexes. The faulty sets are written out in their own cases, such as an output of
    // 3 where a count of 3 allows 0 to 2. In the last case the generic t clashes with the period's
    // name T, as parameter names ignore case.
    const std::string q = R"("quantities": {"count": 3, "input": 0, "output": 1, "z": 2}, )";
    const struct {
        std::string text, message;
    } cases[] = {
        {"{", "d.json: not JSON: "},
        {R"({"model": "OTHER", "generics": [], )" + q + transfer + "}",
         "d.json: describes the model OTHER, but the module's name is GAINZ"},
        {R"({"model": "GAINZ", )" + q + transfer + "}",
         "d.json: the descriptor has no \"generics\""},
        {R"({"model": "GAINZ", "generics": [], )" + q + transfer + "}",
         "d.json: \"generics\" lists none; the model reads its gain from the first"},
        {R"({"model": "GAINZ", "generics": [{"name": "K"}], )" + q + transfer + "}",
         "d.json: generic K has no \"default\""},
        {R"({"model": "GAINZ", "generics": [{"name": "K", "default": 1}], "quantities": {"count": 3, "input": 0, "output": 3, "z": 2}, )" +
             transfer + "}",
         "d.json: \"quantities\".\"output\" must be a quantity index, 0 to 2"},
        {R"({"model": "GAINZ", "generics": [{"name": "K", "default": 1}], "quantities": {"count": 3, "input": 0, "output": 0, "z": 2}, )" +
             transfer + "}",
         "d.json: \"quantities\": input, output and z must be three different quantities"},
        {R"({"model": "GAINZ", "generics": [{"name": "t", "default": 1}], )" + q + transfer + "}",
         "d.json: the parameter name t is given twice"},
    };
    for (const auto &c : cases) {
        // Only the start of the message is compared, because after "not JSON: " comes more text
        // that this test does not fix.
        EXPECT_TRUE(throws_message<tolvan::InputError>(
            [&] { tolvan::parse_descriptor(c.text, "GAINZ", "d.json"); }, c.message, Match::Start))
            << c.text;
    }
}

// .ic sets where a transient without an operating point starts; without
// uic it holds a node of the resistive network in the operating point, and
// on any other node, or without a .tran, it is an error at its card.
TEST(NetlistInitialConditions, NeedATransientWithUic) {
    expect_errors({
        {"V1 a 0 1\nX1 a b KORVEL NUM=1 DEN=1,-1 T=1m\n.tran 1m 5m\n.ic v(b)=3\n",
         "t.cir:5: .ic v(b): X1 drives the node, so the operating point cannot hold it (add uic "
         "to .tran to start a model instance's history there)"},
        {"V1 a 0 1\n.tran 1m 5m\nR1 a b 1k\nR2 b 0 1k\n.ic v(b)=1\n.ic v(a)=3\n",
         "t.cir:7: .ic v(a): V1 drives the node, so the operating point cannot hold it (add uic "
         "to .tran to start a model instance's history there)"},
        {"V1 a 0 1\n.ic v(a)=1\n.op\n.ic v(b)=2\nV2 b 0 1\n",
         "t.cir:3: .ic sets where a transient starts, and the netlist has no .tran"},
    });
    // The same circuit and condition as the first refused case, with only uic added: the transient
    // now starts without an operating point, so the node that X1 drives can be given a starting
    // value.
    const tolvan::Netlist n = tolvan::parse_netlist(
        "t\nV1 a 0 1\nX1 a b KORVEL NUM=1 DEN=1,-1 T=1m\n.tran 1m 5m uic\n.ic v(b)=3\n", "t.cir");
    ASSERT_EQ(n.initial_conditions.size(), 1u);
    EXPECT_EQ(n.initial_conditions[0].second, 3.0);
}
