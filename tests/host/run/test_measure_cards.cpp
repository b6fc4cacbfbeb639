// The .meas cards as the bound netlist holds them, read once, and their
// errors as a run reports them: after every other error of the netlist, the
// first card's first.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host/netlist/measurement.h"
#include "host/netlist/netlist.h"
#include "host/run/simulator.h"
#include "host/text/errors.h"
#include "tests/support/expect_error.h"
#include "tests/support/scratch.h"

namespace {

using tolvan::MeasureCard;
using tolvan::Measurement;
using tolvan::Netlist;
using tolvan::PrintItem;
using tolvan_test::throws_message;

const std::string circuit = "t\n"
                            ".model lpf KORVEL K=2 NUM=0.5 DEN=1,-0.5 T=1m\n"
                            "V1 in 0 1\n"
                            "X1 in out lpf\n"
                            ".tran 1m 5m\n";

// A node's number is its index in n.nodes, which is what items[].node, print_nodes and
// measured_nodes hold. The comparison is exact, so callers pass the lower-case name even where a
// card writes v(Out) or i(V1).
int node_named(const Netlist &n, const std::string &name) {
    for (std::size_t i = 0; i < n.nodes.size(); ++i) {
        if (n.nodes[i].name == name) {
            return static_cast<int>(i);
        }
    }
    // No index is negative, so a missing name cannot pass for a node; 0 would be ground.
    return -1;
}

// The cards keep their order in n.measures, and one that cannot be read still takes its place:
// four .meas lines give four entries, and parse_netlist returns normally despite the last.
TEST(MeasureCards, BoundNetlistHoldsEachMeasurementAndItsColumns) {
    const Netlist n = tolvan::parse_netlist(circuit + ".print tran out in\n"
                                                      ".meas tran top max v(Out) from={1m} to=3m\n"
                                                      ".meas tran w WHEN v(IN)=v(out) rise=2\n"
                                                      ".meas tran twice param={top*2}\n"
                                                      ".meas tran bad max v(nowhere)\n",
                                            "t.cir");
    const int out = node_named(n, "out"), in = node_named(n, "in");
    // Greater than 0 rules out both a missing node (-1) and ground (0), so the comparisons with
    // these numbers below mean something.
    ASSERT_GT(out, 0);
    ASSERT_GT(in, 0);
    ASSERT_EQ(n.measures.size(), 4u);

    const MeasureCard &top = n.measures[0];
    ASSERT_TRUE(top.measurement) << top.error;
    EXPECT_EQ(top.measurement->kind, Measurement::Kind::Max);
    ASSERT_EQ(top.measurement->items.size(), 1u);
    EXPECT_EQ(top.measurement->items[0].node, out);
    EXPECT_EQ(top.measurement->items[0].form, PrintItem::Form::V);
    EXPECT_EQ(top.measurement->from, 1e-3); // the expression's value
    EXPECT_EQ(top.measurement->to, 3e-3);
    // A column counts from 0 along .print tran out in: out is 0 and in is 1, whatever the nodes'
    // own numbers are.
    EXPECT_EQ(top.columns, (std::vector<std::size_t>{0}));
    EXPECT_EQ(top.error, "");

    // Nodes found in any case; each signal's column in .print's order.
    const MeasureCard &w = n.measures[1];
    ASSERT_TRUE(w.measurement) << w.error;
    EXPECT_EQ(w.measurement->kind, Measurement::Kind::When);
    // A WHEN between two signals holds both as items, left side first, and columns runs parallel
    // to items. v(IN)=v(out) is therefore in, out with columns 1, 0, the reverse of the .print
    // order.
    ASSERT_EQ(w.measurement->items.size(), 2u);
    EXPECT_EQ(w.measurement->items[0].node, in);
    EXPECT_EQ(w.measurement->items[1].node, out);
    EXPECT_EQ(w.measurement->when.crossing.count, 2);
    EXPECT_EQ(w.columns, (std::vector<std::size_t>{1, 0}));

    // PARAM names the measure before it: its value waits for that one's.
    const MeasureCard &twice = n.measures[2];
    ASSERT_TRUE(twice.measurement) << twice.error;
    EXPECT_EQ(twice.measurement->kind, Measurement::Kind::Param);
    // {top*2} has no value at binding, so the field is kept as a deferred entry listing the
    // measures it names by their index in n.measures; top is 0. By contrast from={1m} above is a
    // number already.
    ASSERT_EQ(twice.measurement->deferred.size(), 1u);
    EXPECT_EQ(twice.measurement->deferred[0].measures, (std::vector<std::size_t>{0}));

    // A card that cannot be read leaves the binding to the others: its
    // error waits in the card for the run.
    const MeasureCard &bad = n.measures[3];
    EXPECT_FALSE(bad.measurement);
    EXPECT_TRUE(bad.columns.empty());
    EXPECT_EQ(bad.error, "t.cir:10: .meas bad: unknown node 'nowhere'");
}

// A measure reads any node, printed or not, and differences of two: the
// nodes no .print names are kept after the printed ones, each once.
TEST(MeasureCards, MeasuresReadNodesThatAreNotPrinted) {
    const Netlist n = tolvan::parse_netlist(circuit + "X2 out far lpf\n"
                                                      ".print tran out\n"
                                                      ".meas tran a max v(far)\n"
                                                      ".meas tran b when v(in,far)=v(out, 0)\n"
                                                      ".meas tran c min v(0,out)\n",
                                            "t.cir");
    const int out = node_named(n, "out"), in = node_named(n, "in"), far = node_named(n, "far");
    // Measuring a node does not add it to the printed ones: print_nodes stays as .print gave it,
    // and the extra nodes go into a list of their own.
    EXPECT_EQ(n.print_nodes, (std::vector<int>{out}));
    // In the order the cards first read them: a brings far, b brings in. b's second use of far
    // adds nothing, nor does out, which is printed. Columns run on through both lists, giving out
    // 0, far 1, in 2.
    EXPECT_EQ(n.measured_nodes, (std::vector<int>{far, in}));
    // Ground has no column to read, so no_column marks it on either side of a difference. A plain
    // v(far) is the difference from node 0 and has the mark as its reference; v(0,out) has it as
    // its signal.
    const std::size_t none = MeasureCard::no_column;
    // One entry per card, in order. For b, v(in,far)=v(out,0) reads columns 2 and 0 less
    // references 1 and none.
    const struct {
        std::vector<std::size_t> columns, references;
        std::vector<PrintItem> items;
    } want[] = {
        {{1}, {none}, {{PrintItem::Form::V, far, 0}}},
        {{2, 0}, {1, none}, {{PrintItem::Form::V, in, far}, {PrintItem::Form::V, out, 0}}},
        {{none}, {0}, {{PrintItem::Form::V, 0, out}}},
    };
    for (std::size_t m = 0; m < 3; ++m) {
        const MeasureCard &card = n.measures[m];
        ASSERT_TRUE(card.measurement) << card.error;
        EXPECT_EQ(card.columns, want[m].columns) << card.name;
        EXPECT_EQ(card.reference_columns, want[m].references) << card.name;
        // Stops the test before the loop below could index past the end of the card's items.
        ASSERT_EQ(card.measurement->items.size(), want[m].items.size()) << card.name;
        for (std::size_t i = 0; i < want[m].items.size(); ++i) {
            EXPECT_EQ(card.measurement->items[i].node, want[m].items[i].node) << card.name;
            EXPECT_EQ(card.measurement->items[i].reference, want[m].items[i].reference)
                << card.name;
        }
    }
    // The names are rebuilt without the card's spacing: v(out, 0) becomes v(out,0).
    EXPECT_EQ(n.measures[1].measurement->names,
              (std::vector<std::string>{"v(in,far)", "v(out,0)"}));
}

// A field that names an earlier measure waits for its value (with_earlier):
// each such field is set from it, and a measure it names that failed, or a
// value a field cannot take, fails it.
TEST(MeasureCards, FieldsOfEarlierMeasuresAreSetWhenTaken) {
    const Netlist n = tolvan::parse_netlist(
        circuit + ".param k=2\n"
                  ".meas tran m FIND v(out) AT=1m\n"
                  ".meas tran a FIND v(out) AT={m*k}\n"
                  ".meas tran b AVG v(out) FROM={m} TO={m+1} TD={m/2}\n"
                  ".meas tran c WHEN v(in)={m} RISE={m*4} TD={m+k}\n"
                  ".meas tran d TRIG AT={m} TARG v(out) VAL={-m} TD={k*m} CROSS={m*2}\n"
                  ".meas tran e PARAM={m+a}\n",
        "t.cir");
    // Parallel to n.measures, so that the index a deferred field holds also finds the name for a
    // message such as "m failed".
    std::vector<std::string> names;
    for (const MeasureCard &card : n.measures) {
        ASSERT_TRUE(card.measurement) << card.error;
        names.push_back(card.name);
    }
    // earlier[i] is the value of card i, empty if that measure failed. Cards b, c and d name just
    // m, so one value is enough for them; e also names a and gets two.
    auto taken = [&](std::size_t card, std::vector<std::optional<double>> earlier) {
        std::string why;
        const std::optional<Measurement> m =
            tolvan::with_earlier(*n.measures[card].measurement, earlier, names, why);
        EXPECT_TRUE(m.has_value()) << names[card] << ": " << why;
        // On a failure the check above has already reported why; the default Measurement lets the
        // remaining comparisons run instead of reading an empty optional.
        return m.value_or(Measurement{});
    };
    // m = 0.5 and k = 2 give AT = 1. The .param is combined with the measure's value when the
    // field is set.
    EXPECT_EQ(taken(1, {0.5}).at, 1.0);
    const Measurement b = taken(2, {0.5});
    EXPECT_EQ(b.from, 0.5);
    EXPECT_EQ(b.to, 1.5);
    EXPECT_EQ(b.td, 0.25);
    const Measurement c = taken(3, {0.5});
    // With m = 0.5, RISE={m*4} is the whole number 2 and TD={m+k} is 2.5. The 0.5 is chosen so
    // that the crossing counts here and in d come out whole.
    EXPECT_EQ(c.when.value, 0.5);
    EXPECT_EQ(c.when.crossing.count, 2);
    EXPECT_EQ(c.when.td, 2.5);
    const Measurement d = taken(4, {0.5});
    // TRIG's fields are in when and TARG's in targ, so the two halves of d are set separately:
    // VAL={-m} is -0.5, and CROSS={m*2} is 1.
    EXPECT_EQ(d.when.at, 0.5);
    EXPECT_EQ(d.targ.value, -0.5);
    EXPECT_EQ(d.targ.td, 1.0);
    EXPECT_EQ(d.targ.crossing.count, 1);
    // A PARAM measure keeps its value in the at field: 0.5 + 3 = 3.5.
    EXPECT_EQ(taken(5, {0.5, 3.0}).at, 3.5);

    // The same cards are taken again with values that must fail. An empty value names the measure
    // that failed, a in the second row although m has a value. A crossing's number is not rounded:
    // 0.3 * 4 = 1.2 is refused, and so is 0.
    const struct {
        std::size_t card;
        std::vector<std::optional<double>> earlier;
        std::string why;
    } failing[] = {
        {1, {std::nullopt}, "m failed"},
        {5, {1.0, std::nullopt}, "a failed"},
        {3, {0.3}, "{m*4} = 1.2 is no crossing's number (a whole number from 1)"},
        {4, {0.0}, "{m*2} = 0 is no crossing's number (a whole number from 1)"},
    };
    for (const auto &f : failing) {
        std::string why;
        EXPECT_FALSE(tolvan::with_earlier(*n.measures[f.card].measurement, f.earlier, names, why))
            << names[f.card];
        EXPECT_EQ(why, f.why) << names[f.card];
    }
}

// i(V1) reads the printed current's column; a current that .print does not
// show cannot be measured.
TEST(MeasureCards, CurrentsAreMeasuredFromTheirPrintedColumns) {
    const Netlist n = tolvan::parse_netlist("t\nV1 in 0 1\nR1 in 0 1k\nV2 in b 0\nR2 b 0 1k\n"
                                            ".print tran in i(v1)\n.tran 1m 5m\n"
                                            ".meas tran low min i(V1)\n"
                                            ".meas tran at when i(V1)=v(in)\n"
                                            ".meas tran bad max i(V2)\n",
                                            "t.cir");
    ASSERT_EQ(n.measures.size(), 3u);
    for (std::size_t m = 0; m < 2; ++m) {
        const MeasureCard &card = n.measures[m];
        ASSERT_TRUE(card.measurement) << card.error;
        // A printed current has an entry in n.nodes under its lower-case name, so a measure refers
        // to it by number as it does to a voltage.
        EXPECT_EQ(card.measurement->items[0].node, node_named(n, "i(v1)"));
        EXPECT_EQ(card.columns[0], 1u); // after in
    }
    EXPECT_EQ(n.measures[1].columns[1], 0u);
    // Unlike an unprinted voltage, which gets a column of its own, an unprinted current is an
    // error. The message keeps the card's spelling, i(V2).
    EXPECT_EQ(n.measures[2].error,
              "t.cir:10: .meas bad: i(V2) is not printed; a measure reads what .print shows");
}

// A later binding of the same source takes the words read first and finds
// its own nodes; its {...} fields take its own parameters' values.
TEST(MeasureCards, LaterBindingTakesTheWordsOfTheFirst) {
    // The source is parsed once and bound twice below, with k = 1 and then k = 2.
    const auto source = tolvan::parse_netlist_source(
        circuit + ".param k=1\n.meas tran top max v(out) from={k*1m}\n.meas tran x param={top}\n",
        "t.cir", tolvan::read_netlist_file);
    const Netlist nominal = tolvan::bind_netlist(*source, {});
    ASSERT_TRUE(nominal.measures[0].words);
    // The words start after the analysis and the measure's name, and an expression stays as text.
    // That is what lets one set of words give 1 ms with k = 1 and 2 ms with k = 2.
    EXPECT_EQ(*nominal.measures[0].words,
              (std::vector<std::string>{"max", "v(out)", "from", "{k*1m}"}));
    EXPECT_EQ(nominal.measures[0].measurement->from, 1e-3);

    tolvan::ParseOptions step;
    step.overrides = {{"k", 2.0}};
    // One entry per card in card order, including x, so that each card of the next binding finds
    // its own words.
    for (const MeasureCard &card : nominal.measures) {
        step.measure_words.push_back(card.words);
    }
    const Netlist bound = tolvan::bind_netlist(*source, step);
    EXPECT_EQ(bound.measures[0].words, nominal.measures[0].words); // the same, not read again
    ASSERT_TRUE(bound.measures[0].measurement);
    EXPECT_EQ(bound.measures[0].measurement->from, 2e-3);
    // The node is looked up in bound, not in nominal: a number belongs to the netlist it was bound
    // in.
    EXPECT_EQ(bound.measures[0].measurement->items[0].node, node_named(bound, "out"));
    EXPECT_EQ(bound.measures[0].columns, nominal.measures[0].columns);
}

// Each netlist is refused by a run with exactly its message ("FILE" is the
// netlist's path).
TEST(MeasureCards, RunReportsTheNetlistsErrorsFirstThenTheFirstCards) {
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        // An error anywhere else in the netlist comes first, whatever its line.
        {circuit + ".meas tran x max v(nowhere)\n.foo\n", "FILE:7: unknown command '.foo'"},
        {circuit + ".meas tran x max v(nowhere)\nX2 a b lpf\n", "FILE:7: node 'a' has no driver"},
        {"t\nV1 in 0 1\n.meas tran x max v(nowhere)\n",
         "FILE:1: no analysis: add .op, .dc, .tran or .ac"},
        // Among the cards, the first that cannot be read.
        {circuit + ".meas tran x max v(out)\n.meas tran y max v(nowhere)\n"
                   ".meas tran z min v(zz)\n",
         "FILE:7: .meas y: unknown node 'nowhere'"},
        {circuit + ".meas tran y param={2}\n.meas tran z max v(gnd)\n",
         "FILE:7: .meas z: unknown node 'gnd'"},
        {circuit + ".meas tran x find v(out) at={1/}\n",
         "FILE:6: .meas x: the expression {1/} for AT: a value expected at the end"},
        // A measure's name is its meas.csv header: not one of the others.
        {circuit + ".meas tran Step max v(out)\n",
         "FILE:6: .meas Step: the name 'Step' is meas.csv's step column; name the measure "
         "otherwise"},
        {circuit + ".param k=1\n.step k list 1 2\n.meas tran K max v(out)\n",
         "FILE:8: .meas K: the name 'K' is a swept parameter's, which meas.csv has a column of; "
         "name the measure otherwise"},
        {circuit + ".mc 2\n.meas tran run max v(out)\n",
         "FILE:7: .meas run: the name 'run' is meas.csv's run column; name the measure "
         "otherwise"},
        // A {...} field names .param values and the measures before it.
        {circuit + ".meas tran y param={x*2}\n.meas tran x max v(out)\n",
         "FILE:6: .meas y: the expression {x*2} for PARAM: unknown name 'x' (neither a .param "
         "nor a measure before this one)"},
        {circuit + ".meas tran y max v(out) to={y}\n",
         "FILE:6: .meas y: the expression {y} for TO: unknown name 'y' (neither a .param nor a "
         "measure before this one)"},
        {circuit + ".meas tran y when v(out)={v(in)}\n",
         "FILE:6: .meas y: the expression {v(in)} for the level: v() is not a value here; "
         "measure it with a .meas of its own"},
        {circuit + ".param k=0\n.meas tran y find v(out) at={1/k}\n",
         "FILE:7: .meas y: the expression {1/k} for AT: not a finite number (inf)"},
        {circuit + ".meas tran y param={1+}\n",
         "FILE:6: .meas y: the expression {1+} for PARAM: a value expected at the end"},
        {circuit + ".meas ac x max vdb(out)\n.meas tran y max vdb(out)\n",
         "FILE:7: .meas y: 'vdb(...)' is only for AC measurements"},
    };
    const std::string netlist = (scratch_path("measure-cards") += ".cir").string();
    // Each case overwrites the same file. The braces around the stream close it, and so flush the
    // text, before run opens the file.
    for (const auto &c : cases) {
        { std::ofstream(netlist) << c.text; }
        tolvan::RunOptions options;
        options.netlist = netlist;
        options.libraries = {KORVEL_MODULE_PATH};
        options.quiet = true;
        std::ostringstream out;
        std::string message = c.message;
        // Replaces the four letters of FILE, so each expected message must begin with them.
        message.replace(0, 4, netlist);
        EXPECT_TRUE(
            throws_message<tolvan::InputError>([&] { tolvan::run(options, out, out); }, message))
            << c.text;
    }
    std::filesystem::remove(netlist);
}

} // namespace
