// The circuit's elaboration records, driven as the host operations drive
// them: states, bound outputs and locations staged while instances are
// elaborated, then moved into place by linking.
#include <gtest/gtest.h>

#include <string>

#include "host/circuit.h"
#include "host/netlist.h"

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
