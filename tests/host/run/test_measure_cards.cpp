// The .meas cards as the bound netlist holds them, read once, and their
// errors as a run reports them: after every other error of the netlist, the
// first card's first.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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

int node_named(const Netlist &n, const std::string &name) {
    for (std::size_t i = 0; i < n.nodes.size(); ++i) {
        if (n.nodes[i].name == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

TEST(MeasureCards, BoundNetlistHoldsEachMeasurementAndItsColumns) {
    const Netlist n = tolvan::parse_netlist(circuit + ".print tran out in\n"
                                                      ".meas tran top max v(Out) from={1m} to=3m\n"
                                                      ".meas tran w WHEN v(IN)=v(out) rise=2\n"
                                                      ".meas tran twice param={top*2}\n"
                                                      ".meas tran bad max v(nowhere)\n",
                                            "t.cir");
    const int out = node_named(n, "out"), in = node_named(n, "in");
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
    EXPECT_EQ(top.columns, (std::vector<std::size_t>{0}));
    EXPECT_EQ(top.error, "");

    // Nodes found in any case; each signal's column in .print's order.
    const MeasureCard &w = n.measures[1];
    ASSERT_TRUE(w.measurement) << w.error;
    EXPECT_EQ(w.measurement->kind, Measurement::Kind::When);
    ASSERT_EQ(w.measurement->items.size(), 2u);
    EXPECT_EQ(w.measurement->items[0].node, in);
    EXPECT_EQ(w.measurement->items[1].node, out);
    EXPECT_EQ(w.measurement->when.crossing.count, 2);
    EXPECT_EQ(w.columns, (std::vector<std::size_t>{1, 0}));

    // PARAM is the measures' own, read when they are taken.
    EXPECT_FALSE(n.measures[2].measurement);
    EXPECT_EQ(n.measures[2].error, "");

    // A card that cannot be read leaves the binding to the others: its
    // error waits in the card for the run.
    const MeasureCard &bad = n.measures[3];
    EXPECT_FALSE(bad.measurement);
    EXPECT_TRUE(bad.columns.empty());
    EXPECT_EQ(bad.error, "t.cir:10: .meas bad: unknown node 'nowhere'");
}

// A later binding of the same source takes the words read first, {...}
// values and all, and finds its own nodes.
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
        EXPECT_EQ(card.measurement->items[0].node, node_named(n, "i(v1)"));
        EXPECT_EQ(card.columns[0], 1u); // after in
    }
    EXPECT_EQ(n.measures[1].columns[1], 0u);
    EXPECT_EQ(n.measures[2].error,
              "t.cir:10: .meas bad: i(V2) is not printed; a measure reads what .print shows");
}

TEST(MeasureCards, LaterBindingTakesTheWordsOfTheFirst) {
    const auto source = tolvan::parse_netlist_source(
        circuit + ".param k=1\n.meas tran top max v(out) from={1m}\n.meas tran x param={top}\n",
        "t.cir", tolvan::read_netlist_file);
    const Netlist nominal = tolvan::bind_netlist(*source, {});
    ASSERT_TRUE(nominal.measures[0].words);
    EXPECT_EQ(*nominal.measures[0].words,
              (std::vector<std::string>{"max", "v(out)", "from", "0.001"}));
    EXPECT_FALSE(nominal.measures[1].words);

    tolvan::ParseOptions step;
    step.overrides = {{"k", 2.0}};
    for (const MeasureCard &card : nominal.measures) {
        step.measure_words.push_back(card.words);
    }
    const Netlist bound = tolvan::bind_netlist(*source, step);
    EXPECT_EQ(bound.measures[0].words, nominal.measures[0].words); // the same, not read again
    ASSERT_TRUE(bound.measures[0].measurement);
    EXPECT_EQ(bound.measures[0].measurement->from, 1e-3);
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
         "FILE:1: no analysis: add .op, .tran or .ac"},
        // Among the cards, the first that cannot be read.
        {circuit + ".meas tran x max v(out)\n.meas tran y max v(nowhere)\n"
                   ".meas tran z min v(zz)\n",
         "FILE:7: .meas y: unknown node 'nowhere'"},
        {circuit + ".meas tran y param={x*2}\n.meas tran z max v(gnd)\n",
         "FILE:7: .meas z: unknown node 'gnd'"},
        // The node as first written.
        {circuit + ".print tran out\n.meas tran x max v(IN)\n",
         "FILE:7: .meas x: node in is not printed; a measure reads the printed nodes"},
        {circuit + ".meas tran x find v(out) at={1/}\n",
         "FILE:6: .meas x: the expression {1/}: a value expected at the end"},
        {circuit + ".meas ac x max vdb(out)\n.meas tran y max vdb(out)\n",
         "FILE:7: .meas y: 'vdb(...)' is only for AC measurements"},
    };
    const std::string netlist = (scratch_path("measure-cards") += ".cir").string();
    for (const auto &c : cases) {
        { std::ofstream(netlist) << c.text; }
        tolvan::RunOptions options;
        options.netlist = netlist;
        options.libraries = {KORVEL_MODULE_PATH};
        options.quiet = true;
        std::ostringstream out;
        std::string message = c.message;
        message.replace(0, 4, netlist);
        EXPECT_TRUE(
            throws_message<tolvan::InputError>([&] { tolvan::run(options, out, out); }, message))
            << c.text;
    }
    std::filesystem::remove(netlist);
}

} // namespace
