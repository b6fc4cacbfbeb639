// Cards that users bring from other simulators: .save, .plot and .probe
// (read as .print), .inc, .title, .global and .temp, and the ones refused
// with what to write instead (.control, other simulators' .options); a
// title line that was meant as a card.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "host/netlist/netlist.h"
#include "host/text/errors.h"
#include "tests/support/expect_error.h"
#include "tests/support/netlist_errors.h"

namespace {

using tolvan_test::expect_errors;
using tolvan_test::throws_message;

int node_id(const tolvan::Netlist &n, const std::string &name) {
    for (std::size_t i = 0; i < n.nodes.size(); ++i) {
        if (n.nodes[i].name == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

std::vector<std::string> printed(const tolvan::Netlist &n) {
    std::vector<std::string> names;
    for (int node : n.print_nodes) {
        names.push_back(std::string(n.nodes[static_cast<std::size_t>(node)].name));
    }
    return names;
}

const std::string three_nodes = "V1 a 0 1\nV2 b 0 2\nV3 c 0 3\n.op\n";

} // namespace

// Each card selects the printed nodes as .print does; `all` (and a bare
// .probe) keeps every node beside the named ones.
TEST(OtherCards, SavePlotAndProbeNameWhatIsPrinted) {
    const struct {
        std::string cards;
        std::vector<std::string> nodes;
    } cases[] = {
        {".save v(c)\n", {"c"}},
        {".save c v(a)\n", {"c", "a"}},
        {".plot tran v(b)\n", {"b"}},
        {".plot op a\n.print c\n", {"a", "c"}},
        {".probe v(b)\n", {"b"}},
        {".PROBE\n", {"a", "b", "c"}},
        {".save all\n", {"a", "b", "c"}},
        {".save v(c) all\n", {"c", "a", "b"}},
        {".print b\n.save all\n", {"b", "a", "c"}},
    };
    for (const auto &c : cases) {
        const tolvan::Netlist n = tolvan::parse_netlist("t\n" + three_nodes + c.cards, "t.cir");
        EXPECT_EQ(printed(n), c.nodes) << c.cards;
    }
    // With an analysis word, `all` adds every node to that analysis's items.
    const tolvan::Netlist ac = tolvan::parse_netlist(
        "t\n" + three_nodes + ".ac lin 2 1 2\n.plot ac vdb(b)\n.save all\n", "t.cir");
    using F = tolvan::PrintItem::Form;
    std::vector<std::pair<F, int>> items;
    for (const tolvan::PrintItem &item : ac.print_items[2]) {
        items.emplace_back(item.form, item.node);
    }
    const int a = node_id(ac, "a"), b = node_id(ac, "b"), c = node_id(ac, "c");
    EXPECT_EQ(items, (std::vector<std::pair<F, int>>{{F::Vdb, b}, {F::V, a}, {F::V, c}}));
    expect_errors({
        {"V1 a 0 1\n.op\n.save\n", "t.cir:4: .save needs at least one node"},
        {"V1 a 0 1\n.op\n.plot tran vm(a)\n", "t.cir:4: .plot: vm() is for .plot ac"},
        {"V1 a 0 1\n.op\n.plot all\n", "t.cir:4: node 'all' has no driver"},
        {"V1 a 0 1\n.op\n.probe v(nowhere)\n", "t.cir:4: node 'nowhere' has no driver"},
    });
}

// .title replaces the first line as the title, as written; .inc reads a
// file as .include does; .temp is read, checked and said once to change
// nothing.
TEST(OtherCards, TitleIncludeAndTemperature) {
    const std::map<std::string, std::string> files = {{"parts.cir", "V1 a 0 1\n"}};
    const tolvan::FileReader read = [&](const std::string &path) {
        const auto found = files.find(path);
        if (found == files.end()) {
            throw tolvan::InputError(path + ": cannot open the netlist");
        }
        return found->second;
    };
    const tolvan::Netlist n = tolvan::parse_netlist(
        "first line\n.title  Loop {gain} at  k=2\n.INC parts.cir\n.temp 27 85\n.op\n.temp 50\n",
        "t.cir", read);
    EXPECT_EQ(n.title, "Loop {gain} at  k=2");
    EXPECT_EQ(printed(n), std::vector<std::string>{"a"});
    EXPECT_EQ(n.notes, std::vector<std::string>{
                           "t.cir:4: note: .temp has no effect: z-domain blocks do not depend on "
                           "temperature"});
    EXPECT_EQ(tolvan::parse_netlist("t\nV1 a 0 1\n.op\n", "t.cir").notes,
              std::vector<std::string>{});
    EXPECT_EQ(tolvan::parse_netlist("t\nV1 a 0 1\n.title\n.op\n", "t.cir").title, "");
    expect_errors({
        {"V1 a 0 1\n.op\n.inc\n", "t.cir:4: usage: .inc FILE"},
        {"V1 a 0 1\n.op\n.temp\n", "t.cir:4: usage: .temp T ..."},
        {"V1 a 0 1\n.op\n.temp hot\n", "t.cir:4: malformed number 'hot' for .temp"},
        {"V1 a 0 1\n.subckt s p q\n.temp 27\n.ends\nX1 a b s\n.op\n",
         "t.cir:4: .temp cannot be inside a subcircuit"},
    });
}

// A .global node in a subcircuit's body is the top level's node, not the
// instance's own, wherever the card stands.
TEST(OtherCards, GlobalNodesAreSharedBySubcircuits) {
    const std::string body = ".subckt buf p q\nE1 q 0 p ref 1\n.ends\n"
                             "V1 in 0 1\nVref ref 0 0.5\nX1 in out buf\n.op\n";
    for (const char *global : {".global ref\n", ".GLOBAL REF other\n"}) {
        const tolvan::Netlist n = tolvan::parse_netlist("t\n" + body + global, "t.cir");
        EXPECT_EQ(node_id(n, "X1.ref"), -1) << global;
        ASSERT_EQ(n.elements.size(), 1u);
    }
    // Without it the body's node is the instance's own, with no driver.
    expect_errors({
        {body, "t.cir:3: node 'X1.ref' has no driver"},
        {body + ".global\n", "t.cir:9: usage: .global NODE ..."},
        {body + ".global {ref}\n", "t.cir:9: .global: unexpected 'ref'"},
    });
}

// Refused with what to write instead.
TEST(OtherCards, ControlBlocksAndOtherOptionsSayWhatToWrite) {
    const std::string control = ": control blocks are not run by tolvan; write the analyses as "
                                "cards (.op, .tran, .ac, .print) and the outputs as options "
                                "(--csv, --plot, -r, -o)";
    const std::string known = " (this host knows reltol, abstol and itl)";
    const std::string control_at = "t.cir:4: .control" + control;
    const std::string endc_at = "t.cir:3: .endc" + control;
    const std::string method = "t.cir:3: .options: unknown option 'method'" + known;
    const std::string nopage = "t.cir:3: .options: unknown option 'nopage'" + known;
    const std::string gmin = "t.cir:3: .options: unknown option 'GMIN'" + known;
    expect_errors({
        {"V1 a 0 1\n.op\n.control\nrun\nplot v(a)\n.endc\n", control_at.c_str()},
        {"V1 a 0 1\n.endc\n.op\n", endc_at.c_str()},
        {"V1 a 0 1\n.options method=gear\n.op\n", method.c_str()},
        {"V1 a 0 1\n.options reltol=1e-3 nopage\n.op\n", nopage.c_str()},
        {"V1 a 0 1\n.option GMIN 1e-12\n.op\n", gmin.c_str()},
    });
}

// A netlist whose first line is a card lost it to the title: an error
// then says so; a title that only starts like an element's name does not.
TEST(OtherCards, ACardReadAsTheTitleIsHintedAt) {
    const std::string hint = ", is the title: a netlist's first line is always its title)";
    const struct {
        std::string text, message;
    } cases[] = {
        {"V1 in 0 DC 1\nX1 in out KORVEL NUM=1 DEN=1 T=1m\n.op\n",
         "t.cir:2: node 'in' has no driver (line 1, 'V1 in 0 DC 1'" + hint},
        {"Vin in gnd 1\nX1 in out KORVEL NUM=1 DEN=1 T=1m\n.op\n",
         "t.cir:2: node 'in' has no driver (line 1, 'Vin in gnd 1'" + hint},
        {".op\nV1 a 0 1\n",
         "t.cir:1: no analysis: add .op, .dc, .tran or .ac (line 1, '.op'" + hint},
        {"Voltage divider test\nV1 a 0 1\n", "t.cir:1: no analysis: add .op, .dc, .tran or .ac"},
        {"X marks the spot\nV1 a 0 1\n", "t.cir:1: no analysis: add .op, .dc, .tran or .ac"},
        {".option is the title\nV1 a 0 1\n",
         "t.cir:1: no analysis: add .op, .dc, .tran or .ac (line 1, '.option is the title'" + hint},
        {".nothing we know\nV1 a 0 1\n", "t.cir:1: no analysis: add .op, .dc, .tran or .ac"},
    };
    for (const auto &c : cases) {
        EXPECT_TRUE(throws_message<tolvan::InputError>(
            [&] { tolvan::parse_netlist(c.text, "t.cir"); }, c.message))
            << c.text;
    }
}
