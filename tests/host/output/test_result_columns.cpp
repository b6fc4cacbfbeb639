// The names a result carries of what it prints: its tables, CSV text and
// rawfile plots are those the netlist's print items give, also after the
// result has travelled between ranks as bytes, without the netlist.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/netlist/netlist.h"
#include "host/output/columns.h"
#include "host/output/rawfile.h"
#include "host/run/codec.h"

using namespace tolvan;

namespace {

const std::string circuit = "items\nV1 in 0 DC 1 AC 1\nX1 in a KORVEL NUM=1 DEN=1 T=1m\n"
                            "X2 a out KORVEL NUM=1 DEN=1 T=1m\n.op\n.tran 1m 2m\n.ac lin 2 1 10\n";

// A step's results for `netlist` (values per printed node), each with the
// columns the analyses give it, and the same after a trip through the codec.
struct Carried {
    Results made, received;
};

Carried results_for(const Netlist &netlist) {
    const std::size_t kept = netlist.print_nodes.size() + netlist.measured_nodes.size();
    const std::size_t width = netlist.print_nodes.size();
    Carried c;
    OpResult &op = c.made.op.emplace();
    TranResult &tran = c.made.tran.emplace();
    AcResult &ac = c.made.ac.emplace();
    for (std::size_t n = 0; n < width; ++n) {
        op.values.push_back(1.5 + static_cast<double>(n));
    }
    for (int row = 0; row < 2; ++row) {
        tran.times.push_back(row * 1e-3);
        ac.frequencies.push_back(row == 0 ? 1.0 : 10.0);
        for (std::size_t n = 0; n < kept; ++n) {
            tran.values.push_back(static_cast<double>(row * 10 + static_cast<int>(n)));
            ac.values.push_back({static_cast<double>(n) - row, 0.5 * static_cast<double>(row)});
        }
        tran.iterations.push_back(1);
        ac.iterations.push_back(1);
    }
    op.columns = printed_columns(netlist, AnalysisCard::Kind::Op);
    tran.columns = printed_columns(netlist, AnalysisCard::Kind::Tran);
    ac.columns = printed_columns(netlist, AnalysisCard::Kind::Ac);
    StepRecord record;
    record.results = std::move(c.made);
    c.received = unpack_step(pack_step(record)).results;
    c.made = std::move(record.results);
    return c;
}

} // namespace

TEST(ResultColumns, OutputFromTheResultIsOutputFromTheNetlist) {
    const struct {
        const char *name;
        const char *print;
    } cases[] = {
        {"every node, no print card", ""},
        {"nodes in print order", ".print out in\n"},
        {"forms of AC, and other items per analysis",
         ".print ac vdb(out) vp(a) v(in) vm(out)\n.print tran v(a)\n.print op v(out) v(in)\n"},
        {"a node printed twice in two forms", ".print ac vr(out) vi(out)\n.print out\n"},
        {"differences of nodes",
         ".print tran v(out,a) in\n.print ac vdb(out,in) v(a,out)\n.print op v(in,out) v(0,a)\n"},
        {"nodes only measures read", ".print out\n.meas tran m max v(a)\n.meas ac n max vm(in)\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Netlist netlist = parse_netlist(circuit + c.print, "items.cir");
        const Carried carried = results_for(netlist);
        for (const Results *results : {&carried.made, &carried.received}) {
            SCOPED_TRACE(results == &carried.made ? "as made" : "as received");
            const Results &r = *results;
            EXPECT_EQ(table_text(op_sheet(*r.op)), table_text(op_sheet(netlist, *r.op)));
            EXPECT_EQ(csv_text(op_sheet(*r.op)), csv_text(op_sheet(netlist, *r.op)));
            EXPECT_EQ(table_text(tran_sheet(*r.tran)), table_text(tran_sheet(netlist, *r.tran)));
            EXPECT_EQ(csv_text(tran_sheet(*r.tran)), csv_text(tran_sheet(netlist, *r.tran)));
            EXPECT_EQ(table_text(ac_sheet(*r.ac)), table_text(ac_sheet(netlist, *r.ac)));
            EXPECT_EQ(csv_text(ac_sheet(*r.ac)), csv_text(ac_sheet(netlist, *r.ac)));
            const std::vector<RawPlot> own = {op_raw_plot(*r.op), tran_raw_plot(*r.tran),
                                              ac_raw_plot(*r.ac)};
            const std::vector<RawPlot> from_netlist = {op_raw_plot(netlist, *r.op),
                                                       tran_raw_plot(netlist, *r.tran),
                                                       ac_raw_plot(netlist, *r.ac)};
            EXPECT_EQ(rawfile_text("t", "d", own, false),
                      rawfile_text("t", "d", from_netlist, false));
        }
    }
}

// The nodes only measures read are kept after the printed ones in each row,
// and neither the table, the CSV file nor the rawfile shows them.
TEST(ResultColumns, MeasuredNodesAreKeptNotPrinted) {
    const Netlist netlist =
        parse_netlist(circuit + ".print out\n.meas tran m max v(a,in)\n", "items.cir");
    ASSERT_EQ(netlist.measured_nodes.size(), 2u);
    const Carried carried = results_for(netlist);
    for (const Results *r : {&carried.made, &carried.received}) {
        EXPECT_EQ(r->tran->columns.measured, (std::vector<std::string>{"a", "in"}));
        EXPECT_EQ(r->tran->columns.width(), 3u);
        // Rows of (out, a, in) = (10 row + 0, + 1, + 2): out alone is shown.
        EXPECT_EQ(csv_text(tran_sheet(*r->tran)), "time,out\n0,0\n0.001,10\n");
        const std::string raw = rawfile_text("t", "d", {tran_raw_plot(*r->tran)}, false);
        EXPECT_NE(raw.find("No. Variables: 2\n"), std::string::npos) << raw;
    }
}

// A node's column named like a column before it (time, step, a swept
// parameter) is headed v(NAME), in the table and the CSV file alike.
TEST(ResultColumns, NodeHeadersNamedLikeOtherColumnsAreQualified) {
    const Netlist netlist = parse_netlist("names\nV1 Time 0 DC 1\nX1 Time step KORVEL NUM=1 DEN=1 "
                                          "T=1m\nX2 step k KORVEL NUM=1 DEN=1 T=1m\n.tran 1m 1m\n",
                                          "names.cir");
    const Carried carried = results_for(netlist);
    const Sheet one = tran_sheet(*carried.made.tran);
    EXPECT_EQ(csv_text(one).substr(0, csv_text(one).find('\n')), "time,v(Time),step,k");
    const std::string table = table_text(one);
    EXPECT_NE(table.find("v(Time)"), std::string::npos) << table;

    const std::vector<StepLabel> labels = {{1, {2.0}, "k=2"}};
    const std::vector<Sheet> steps = {one};
    const std::vector<std::string> parameters = {"k"};
    const Sheet stepped = stepped_sheet(steps, labels, parameters);
    const std::string csv = csv_text(stepped);
    EXPECT_EQ(csv.substr(0, csv.find('\n')), "step,k,time,v(Time),v(step),v(k)");
    // Each column only once, so a reader finds it by its header.
    const std::string stepped_table = table_text(stepped);
    ASSERT_NE(stepped_table.find("v(k)"), std::string::npos) << stepped_table;
    EXPECT_EQ(stepped_table.find("v(k)"), stepped_table.rfind("v(k)")) << stepped_table;
}

// v(a,b) is the difference of the two nodes' values, headed as written.
TEST(ResultColumns, DifferencesOfNodes) {
    const Netlist netlist = parse_netlist(
        circuit + ".print tran v(out,in)\n.print ac vr(a,out) v(in,a)\n.print op v(out,in) in\n",
        "items.cir");
    // print_nodes: out, in, a; the rows of tran hold (10 row + 0, + 1, + 2),
    // of ac (n - row + 0.5j row), of op 1.5 + n.
    const Carried carried = results_for(netlist);
    for (const Results *r : {&carried.made, &carried.received}) {
        EXPECT_EQ(csv_text(tran_sheet(*r->tran)), "time,v(out,in)\n0,-1\n0.001,-1\n");
        EXPECT_EQ(csv_text(op_sheet(*r->op)), "node,value\nv(out,in),-1\nin,2.5\n");
        const std::string ac = csv_text(ac_sheet(*r->ac));
        EXPECT_EQ(ac.substr(0, ac.find('\n')),
                  "frequency,vr(a,out),v(in,a)_re,v(in,a)_im,v(in,a)_db,v(in,a)_deg");
        EXPECT_NE(ac.find("\n1,2,-1,0,0,180\n"), std::string::npos) << ac;
    }
    // A .print that names no analysis applies to every one, differences too.
    const Netlist every = parse_netlist(circuit + ".print v(out,in)\n", "every.cir");
    const Carried all = results_for(every);
    EXPECT_EQ(csv_text(tran_sheet(*all.made.tran)), "time,v(out,in)\n0,-1\n0.001,-1\n");
    EXPECT_EQ(csv_text(op_sheet(*all.made.op)), "node,value\nv(out,in),-1\n");
}
