// The circuit's elaboration records, driven as the host operations drive
// them: states, bound outputs and locations staged while instances are
// elaborated, then moved into place by linking.
#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <sstream>
#include <string>
#include <vector>

#include "host/circuit/circuit.h"
#include "host/circuit/model_calls.h"
#include "host/circuit/model_library.h"
#include "host/netlist/model_descriptor.h"
#include "host/netlist/netlist.h"
#include "host/text/errors.h"
#include "tests/support/expect_error.h"

using tolvan_test::Match;
using tolvan_test::throws_message;

namespace {

std::string cascade(int stages) {
    std::string text = "cascade\nV1 n0 0 DC 1\n";
    for (int i = 1; i <= stages; ++i) {
        text += "X" + std::to_string(i) + " n" + std::to_string(i - 1) + " n" + std::to_string(i) +
                " KORVEL K=1 NUM=1 DEN=1 T=1m\n";
    }
    return text + ".op\n";
}

} // namespace

// Enough instances, with one to three states each, that the staged unknowns
// span several of their blocks: each output keeps its own start value while
// the later instances add theirs, and after linking.
TEST(Circuit, StagedOutputsKeepTheirStartValuesThroughLinking) {
    const tolvan::Netlist netlist = tolvan::parse_netlist(cascade(5000), "test.cir");
    tolvan::Circuit circuit(netlist);
    auto states = [](const tolvan::Instance &x) { return x.object_index % 3 + 1; };
    auto start = [](const tolvan::Instance &x) { return x.object_index + 0.5; };
    for (tolvan::Instance &x : circuit) {
        circuit.add_states(x, states(x));
        circuit.bind_output(x, states(x), start(x));
        for (int s = 1; s <= states(x); ++s) {
            tolvan::Location location;
            location.number = s;
            location.row_state = static_cast<std::int16_t>(s);
            location.column_state = 1;
            circuit.add_location(x, location);
        }
        x.transfer_ready = true;
    }
    for (const tolvan::Instance &x : circuit) {
        ASSERT_EQ(*x.output_quantity().value, start(x)) << x.name;
        ASSERT_EQ(circuit.locations(x).size(), static_cast<std::size_t>(states(x))) << x.name;
    }
    circuit.link();
    for (const tolvan::Instance &x : circuit) {
        const std::size_t output = x.unknown(states(x));
        ASSERT_EQ(x.output_quantity().value, &circuit.unknowns()[output]) << x.name;
        ASSERT_EQ(circuit.unknowns()[output], start(x)) << x.name;
        for (int s = 1; s < states(x); ++s) {
            ASSERT_EQ(circuit.unknowns()[x.unknown(s)], 0.0) << x.name << " state " << s;
        }
        int state = 0;
        for (const tolvan::Location &location : circuit.locations(x)) {
            ASSERT_EQ(circuit.row(x, location), static_cast<int>(x.unknown(++state))) << x.name;
            ASSERT_EQ(circuit.column(x, location), static_cast<int>(x.unknown(1))) << x.name;
        }
    }
}

namespace {

// A circuit elaborated by hand and linked, whose inputs come from a
// source, the ground, another instance and an element: every place a
// record can point at.
struct Linked {
    Linked()
        : netlist(tolvan::parse_netlist("t\nV1 n0 0 DC 1\nX1 n0 n1 KORVEL K=2 NUM=1 DEN=1 T=1m\n"
                                        "X2 n1 n2 KORVEL K=3 NUM=1 DEN=1,0.5 T=1m\n"
                                        "X3 0 n3 KORVEL K=4 NUM=1 DEN=1 T=1m\nE1 n4 0 n2 0 2\n"
                                        "X4 n4 n5 KORVEL K=5 NUM=1 DEN=1 T=1m\n.op\n",
                                        "test.cir")),
          circuit(netlist) {
        for (tolvan::Instance &x : circuit) {
            circuit.add_states(x, 1);
            circuit.bind_output(x, 1, 0.0);
            circuit.add_location(x, {1, 1, 1});
            circuit.add_location(x, {2, 1, 0});
            x.transfer_ready = true;
        }
        circuit.link();
        circuit.sources().set_operating_point();
        for (std::size_t u = 0; u < circuit.unknown_count(); ++u) {
            circuit.unknowns()[u] = 10.0 + static_cast<double>(u);
            circuit.unknowns_ac()[u] = {static_cast<double>(u), -static_cast<double>(u)};
        }
        for (tolvan::Instance &x : circuit) {
            x.z = 100.0 + x.object_index;
            x.z_ac = {-1.0 * x.object_index, 0.5};
        }
    }
    const tolvan::Netlist netlist;
    tolvan::Circuit circuit;
};

// What the model reads through an instance's record.
std::vector<double> seen(const tolvan::Instance &x) {
    std::vector<double> values = {x.record.generics[0]->value};
    for (int q = 0; q < x.quantity_count; ++q) {
        const quantity_record &r = *x.record.quantities[q];
        values.insert(values.end(), {*r.value, r.ac_value->re, r.ac_value->im});
    }
    return values;
}

} // namespace

// A copy reads the values the original held, through records of its own:
// once the original's values all change, the copy's are still the same.
TEST(Circuit, CopyReadsItsOwnRecords) {
    Linked linked;
    tolvan::Circuit &original = linked.circuit;
    const tolvan::Circuit copy(original, tolvan::Circuit::Copy{});
    ASSERT_EQ(copy.instance_count(), original.instance_count());
    std::vector<std::vector<double>> before;
    for (std::size_t i = 0; i < original.instance_count(); ++i) {
        const tolvan::Instance &a = *(original.begin() + i);
        const tolvan::Instance &b = *(copy.begin() + i);
        before.push_back(seen(a));
        EXPECT_EQ(seen(b), before.back()) << a.name;
        EXPECT_EQ(b.record.quantities[b.z_index]->ztf, &b.transfer) << a.name;
        EXPECT_EQ(&b.transfer.shape() == &a.transfer.shape(), false) << a.name;
        ASSERT_EQ(copy.locations(b).size(), 2u) << a.name;
        for (std::size_t l = 0; l < 2; ++l) {
            EXPECT_EQ(copy.row(b, copy.locations(b)[l]), original.row(a, original.locations(a)[l]));
            EXPECT_EQ(copy.column(b, copy.locations(b)[l]),
                      original.column(a, original.locations(a)[l]));
        }
    }
    EXPECT_EQ(copy.elements().front().input_unknowns, original.elements().front().input_unknowns);
    std::fill(original.unknowns().begin(), original.unknowns().end(), -1.0);
    std::fill(original.unknowns_ac().begin(), original.unknowns_ac().end(), ac_complex{-1.0, -1.0});
    original.sources().value(0) = -1.0;
    original.sources().value_ac(0) = {-1.0, -1.0};
    for (tolvan::Instance &x : original) {
        x.z = -1.0;
        x.z_ac = {-1.0, -1.0};
        x.record.generics[0]->value = -1.0;
    }
    for (std::size_t i = 0; i < copy.instance_count(); ++i) {
        const tolvan::Instance &b = *(copy.begin() + i);
        EXPECT_EQ(seen(b), before[i]) << b.name;
    }
}

// Each mode holds its own residuals alone, one per unknown: the AC ones
// during AC, starting at zero, and the real ones in the other analyses.
TEST(Circuit, EachModeKeepsItsOwnResidualsAlone) {
    Linked linked;
    tolvan::Circuit &circuit = linked.circuit;
    const std::size_t n = circuit.unknown_count();
    EXPECT_EQ(circuit.residuals().size(), n);
    EXPECT_TRUE(circuit.residuals_ac().empty());
    for (int round = 0; round < 2; ++round) {
        circuit.keep_residuals(true);
        EXPECT_TRUE(circuit.residuals().empty());
        ASSERT_EQ(circuit.residuals_ac().size(), n);
        EXPECT_TRUE(std::all_of(circuit.residuals_ac().begin(), circuit.residuals_ac().end(),
                                [](std::complex<double> r) { return r == 0.0; }));
        circuit.set_residual(n - 1, std::complex<double>(1.0, -2.0));
        EXPECT_EQ(circuit.residuals_ac()[n - 1], std::complex<double>(1.0, -2.0));
        circuit.keep_residuals(false);
        EXPECT_TRUE(circuit.residuals_ac().empty());
        ASSERT_EQ(circuit.residuals().size(), n);
        circuit.set_residual(n - 1, 3.0);
        EXPECT_EQ(circuit.residuals()[n - 1], 3.0);
    }
}

// A record that points where the host does not own is not copied.
TEST(Circuit, CopyRefusesRecordsPointingElsewhere) {
    const struct {
        const char *name;
        void (*move)(tolvan::Instance &x, double &value, quantity_record *&table);
    } cases[] = {
        {"a value", [](tolvan::Instance &x, double &value,
                       quantity_record *&) { x.output_quantity().value = &value; }},
        {"a table of quantities",
         [](tolvan::Instance &x, double &, quantity_record *&table) {
             table = &x.quantity(0);
             x.record.quantities = &table;
         }},
    };
    for (const auto &c : cases) {
        Linked linked;
        double value = 0.0;
        quantity_record *table = nullptr;
        c.move(*(linked.circuit.begin() + 1), value, table);
        EXPECT_TRUE(throws_message<tolvan::HostFault>(
            [&] { const tolvan::Circuit copy(linked.circuit, tolvan::Circuit::Copy{}); },
            "X2: a record points outside", Match::Part))
            << c.name;
    }
}

// A model described without generics would be handed a null generic table,
// which KORVEL's code reads as its gain: the host refuses the instance
// before any call into the model.
TEST(Circuit, AnInstanceWithoutGenericsIsRefusedBeforeTheModelIsCalled) {
    struct BareCatalog : tolvan::ModelCatalog {
        tolvan::ModelDescriptor bare = [] {
            tolvan::ModelDescriptor d;
            d.name = "KORVEL";
            return d;
        }();
        void load(const std::string &, const std::string &) override {}
        const tolvan::ModelDescriptor *loaded(const std::string &name) override {
            return name == "korvel" || name == "KORVEL" ? &bare : nullptr;
        }
        const tolvan::ModelDescriptor *find(const std::string &name) override {
            return loaded(name);
        }
        std::string names() override { return "KORVEL"; }
    } catalog;
    tolvan::ParseOptions options;
    options.models = &catalog;
    const tolvan::Netlist netlist =
        tolvan::parse_netlist("bare\nV1 in 0 DC 1\nX1 in out KORVEL NUM=1 DEN=1 T=1m\n.op\n",
                              "t.cir", tolvan::read_netlist_file, options);
    const tolvan::ModelLibrary model = tolvan::ModelLibrary::open(KORVEL_MODULE_PATH, "module");
    std::ostringstream diagnostics;
    tolvan::Host host(netlist, tolvan::read_binding(model.binding(), "module"), nullptr,
                      diagnostics);
    EXPECT_TRUE(throws_message<tolvan::InputError>(
        [&] { host.elaborate(); },
        "t.cir:3: X1: its model has no generics; the model reads its gain from the first"));
}
