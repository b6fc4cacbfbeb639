// The expression language's grammar as netlists meet it: what it refuses
// (lists, assignments, nesting beyond the limit) with FILE:LINE and the
// character of the user's own text, what it accepts (blanks before '(',
// words of an unbraced value rejoined, very long expressions).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/netlist/netlist.h"
#include "host/run/simulator.h"
#include "host/text/errors.h"
#include "host/text/expression.h"
#include "tests/support/expect_error.h"
#include "tests/support/netlist_errors.h"
#include "tests/support/scratch.h"

namespace {

using tolvan_test::expect_errors;

// The DC values of the netlist's sources, in card order.
std::vector<double> dc_values(const std::string &body) {
    const tolvan::Netlist n = tolvan::parse_netlist("t\n" + body + ".op\n", "t.cir");
    std::vector<double> out;
    for (const tolvan::SourceCard &s : n.sources) {
        out.push_back(s.dc);
    }
    return out;
}

std::string repeated(const std::string &part, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        out += part;
    }
    return out;
}

const std::string list = "a list of values where one value is expected: ',' outside a "
                         "function's arguments";
const std::string assigns = "'=' assigns, which an expression cannot (compare with ==)";

} // namespace

TEST(ExpressionGrammar, ListsAndAssignmentsAreRefusedWhereTheyAreWritten) {
    expect_errors({
        {".param a={0.25,0.75}\nV1 x 0 {a}\n.op\n",
         ("t.cir:2: bad expression '0.25,0.75' for parameter a: " + list + " at character 5")
             .c_str()},
        {"V1 x 0 1\nX1 x out KORVEL K=2 NUM={0.25,0.75} DEN=1 T=1m\n.op\n",
         ("t.cir:3: bad expression '0.25,0.75' for X1 NUM: " + list + " at character 5").c_str()},
        {"V1 in 0 1\nB1 b 0 V={v(in), 3}\n.op\n",
         ("t.cir:3: bad expression 'v(in), 3' for B1 V: " + list + " at character 6").c_str()},
        {"V1 in 0 1\nB1 b 0 V={v(in)=5}\n.op\n",
         ("t.cir:3: bad expression 'v(in)=5' for B1 V: " + assigns + " at character 6").c_str()},
        {"V1 in 0 1\nB1 b 0 V={time=1m ? 7 : 3}\n.op\n",
         ("t.cir:3: bad expression 'time=1m ? 7 : 3' for B1 V: " + assigns + " at character 5")
             .c_str()},
        {".param a=1 b={a=2}\n.op\n",
         ("t.cir:2: bad expression 'a=2' for parameter b: " + assigns + " at character 2").c_str()},
        {"V1 x 0 {1 + (2 * 3}\n.op\n",
         "t.cir:2: bad expression '1 + (2 * 3' for V1 DC: ')' expected at the end"},
        {"V1 x 0 {1 + 2) * 3}\n.op\n",
         "t.cir:2: bad expression '1 + 2) * 3' for V1 DC: ')' without its '(' at character 6"},
        {"V1 x 0 {sqrt(1, 2)}\n.op\n",
         "t.cir:2: bad expression 'sqrt(1, 2)' for V1 DC: sqrt() takes 1 argument, given 2 at "
         "character 1"},
        {"V1 x 0 {1 ? 2}\n.op\n",
         "t.cir:2: bad expression '1 ? 2' for V1 DC: ':' expected after the '?' branch at the end"},
    });
}

// == compares (and !=, <=, >=), and a blank may stand before a call's '('.
TEST(ExpressionGrammar, ComparisonsBlanksAndRejoinedWordsAreAccepted) {
    EXPECT_EQ(dc_values(".param a=sqrt(4) b = sqrt (4) c = 2 * (1 + 1) d='a == b'\n"
                        "V1 x 0 {sin (a) * 0 + b + c}\nV2 y 0 {d}\nV3 z 0 {a != b}\n"
                        "V4 w 0 {2 == 2 ? 7 : 3}\n"),
              (std::vector<double>{6.0, 1.0, 0.0, 7.0}));
}

// Parameters are bound as values, however often the text names them: a
// long expression costs its length, not its length times a formatted value.
TEST(ExpressionGrammar, LongExpressionsOfOneParameter) {
    for (const std::size_t terms : {1000u, 50000u}) { // 2,000 and 100,000 characters
        const std::string text = "p" + repeated("+p", terms - 1);
        EXPECT_EQ(dc_values(".param p=0.25\nV1 x 0 {" + text + "}\n"),
                  (std::vector<double>{0.25 * static_cast<double>(terms)}))
            << text.size();
    }
    // A long left-associative chain is a loop, not a recursion.
    EXPECT_EQ(dc_values("V1 x 0 {1" + repeated("-1", 100000) + "}\n"),
              (std::vector<double>{-99999.0}));
}

// Nesting up to the limit parses; beyond it, by 100,000 levels or one, the
// text is refused at the character where it goes too deep.
TEST(ExpressionGrammar, NestingBeyondTheLimitIsRefused) {
    const std::size_t limit = tolvan::expression_depth_limit;
    EXPECT_EQ(
        dc_values("V1 x 0 {" + repeated("(", limit - 1) + "2" + repeated(")", limit - 1) + "}\n"),
        (std::vector<double>{2.0}));
    const std::string too_deep = "the expression nests deeper than " + std::to_string(limit) +
                                 " levels, the most this host reads at character ";
    const struct {
        std::string text;
        std::size_t at; // where the text goes too deep, from 1
    } cases[] = {
        {repeated("(", limit) + "2" + repeated(")", limit), limit},
        {repeated("(", 100000) + "2" + repeated(")", 100000), limit},
        {repeated("-", 100000) + "2", limit},
        {"2" + repeated("^2", 100000), 2 * limit},
        // A call is a level, its arguments another.
        {repeated("sin(", 100000) + "1" + repeated(")", 100000), 4 * (limit / 2)},
        {repeated("1?", 100000) + "1" + repeated(":1", 100000), 2 * limit},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.substr(0, 20));
        try {
            tolvan::parse_netlist("t\nV1 x 0 {" + c.text + "}\n.op\n", "t.cir");
            ADD_FAILURE() << "accepted";
        } catch (const tolvan::InputError &error) {
            const std::string message = error.what();
            EXPECT_EQ(message.substr(0, 23), "t.cir:2: bad expression");
            EXPECT_NE(message.find(too_deep + std::to_string(c.at)), std::string::npos) << message;
        }
    }
}

// A measure's PARAM names earlier measures: its errors count characters in
// the text as written.
TEST(ExpressionGrammar, MeasureParamErrorsNameTheUsersCharacter) {
    const std::string circuit = "t\n"
                                ".model lpf KORVEL K=2 NUM=0.5 DEN=1,-0.5 T=1m\n"
                                "V1 in 0 1\n"
                                "X1 in out lpf\n"
                                ".tran 1m 5m\n"
                                ".meas tran top max v(out)\n";
    const struct {
        const char *card, *message;
    } cases[] = {
        {".meas tran y param={top +* 2}",
         "FILE:7: .meas y: the expression {top +* 2} for PARAM: a value expected, not '*' at "
         "character 6"},
        {".meas tran y param={top, 2}",
         "FILE:7: .meas y: the expression {top, 2} for PARAM: a list of values where one value "
         "is expected: ',' outside a function's arguments at character 4"},
        {".meas tran y param={top = 2}",
         "FILE:7: .meas y: the expression {top = 2} for PARAM: '=' assigns, which an expression "
         "cannot (compare with ==) at character 5"},
        {".meas tran y param={v(out)}",
         "FILE:7: .meas y: the expression {v(out)} for PARAM: v() is not a value here; measure it "
         "with a .meas of its own"},
    };
    const std::string netlist = (scratch_path("expression-grammar") += ".cir").string();
    for (const auto &c : cases) {
        { std::ofstream(netlist) << circuit << c.card << "\n"; }
        tolvan::RunOptions options;
        options.netlist = netlist;
        options.libraries = {KORVEL_MODULE_PATH};
        options.quiet = true;
        std::ostringstream out;
        std::string message = c.message;
        message.replace(0, 4, netlist);
        EXPECT_TRUE(tolvan_test::throws_message<tolvan::InputError>(
            [&] { tolvan::run(options, out, out); }, message))
            << c.card;
    }
    std::filesystem::remove(netlist);
}
