// The resistive network: R and G cards, and after the last card the rows
// that R, G, I and floating V and E branches need: a current balance for
// each node that no source, instance or element drives, a voltage equation
// for each floating source, and a row for each current that is printed.
#include <algorithm>
#include <string>

#include "host/netlist/reader.h"
#include "host/text/numbers.h"

namespace tolvan::reader {

namespace {

// coefficient * (node's voltage, or branch's current) into `row`, merged
// with the term of the same unknown.
void add_term(ElementCard &row, int node, int branch, double coefficient) {
    if (node == 0 && branch < 0) {
        return; // ground: a zero voltage
    }
    const auto found = std::find_if(row.terms.begin(), row.terms.end(), [&](const auto &t) {
        return t.node == node && t.branch == branch;
    });
    if (found != row.terms.end()) {
        found->coefficient += coefficient;
    } else {
        row.terms.push_back({node, branch, coefficient});
    }
}

// The current from a device's positive node through it to its negative
// node, as terms and source terms, times `scale`, added into `row`.
void add_device_current(ElementCard &row, const DeviceCard &d, double scale) {
    switch (d.kind) {
    case DeviceCard::Kind::Resistor:
        add_term(row, d.positive, -1, scale / d.value);
        add_term(row, d.negative, -1, -scale / d.value);
        break;
    case DeviceCard::Kind::Transconductance:
        add_term(row, d.control_positive, -1, scale * d.value);
        add_term(row, d.control_negative, -1, -scale * d.value);
        break;
    case DeviceCard::Kind::CurrentSource:
        row.source_terms.emplace_back(d.source, scale);
        break;
    case DeviceCard::Kind::VoltageSource:
    case DeviceCard::Kind::Vcvs:
    case DeviceCard::Kind::BehaviouralCurrent:
        add_term(row, -1, d.branch, scale);
        break;
    }
}

// The currents that leave `node` through the devices, times `scale`.
void add_currents_leaving(const Netlist &netlist, int node, double scale, ElementCard &row) {
    for (const DeviceCard &d : netlist.devices) {
        if (d.positive == node) {
            add_device_current(row, d, scale);
        }
        if (d.negative == node) {
            add_device_current(row, d, -scale);
        }
    }
}

void finish_inputs(ElementCard &row) {
    for (const ElementCard::Term &t : row.terms) {
        if (t.node >= 0) {
            row.inputs.push_back(t.node);
        }
    }
}

bool drives(const Netlist &n, int node, Node::Driver driver, std::ptrdiff_t index) {
    const Node &held = n.nodes[static_cast<std::size_t>(node)];
    return held.driver == driver && held.driver_index == index;
}

bool floating_source(const DeviceCard &d) {
    return d.kind == DeviceCard::Kind::VoltageSource || d.kind == DeviceCard::Kind::Vcvs;
}

// Rname n1 n2 value, Gname n+ n- nc+ nc- value: the card's nodes and value.
void device_nodes(Reader &r, const Statement &tokens, const Context &c, DeviceCard &d,
                  std::size_t nodes, const std::string &usage, const std::string &value_name) {
    d.name = c.prefix + tokens[0].text;
    d.line = tokens[0].line;
    unique_name(r, d.name, d.line);
    if (tokens.size() != nodes + 2) {
        r.fail(d.line, d.name + ": expected '" + usage + "'");
    }
    d.positive = node_in(r, tokens[1], c);
    d.negative = node_in(r, tokens[2], c);
    if (nodes == 4) {
        d.control_positive = node_in(r, tokens[3], c);
        d.control_negative = node_in(r, tokens[4], c);
        use(r, d.control_positive, d.line);
        use(r, d.control_negative, d.line);
    }
    d.value = value(r, tokens[nodes + 1], d.name + " " + value_name, c);
}

} // namespace

void add_device(Reader &r, DeviceCard d) {
    r.netlist.devices.push_back(std::move(d));
}

void resistor_card(Reader &r, const Statement &tokens, const Context &c) {
    DeviceCard d;
    d.kind = DeviceCard::Kind::Resistor;
    device_nodes(r, tokens, c, d, 2, "Rname n1 n2 resistance", "resistance");
    if (d.value == 0.0) {
        r.fail(d.line, d.name + ": the resistance must not be 0");
    }
    add_device(r, std::move(d));
}

void transconductance_card(Reader &r, const Statement &tokens, const Context &c) {
    DeviceCard d;
    d.kind = DeviceCard::Kind::Transconductance;
    device_nodes(r, tokens, c, d, 4, "Gname n+ n- nc+ nc- transconductance", "transconductance");
    add_device(r, std::move(d));
}

void refused_reactive_card(Reader &r, const Statement &tokens) {
    const bool capacitor = lower_char(tokens[0].text[0]) == 'c';
    r.fail(tokens[0].line, excerpt(tokens[0].text) + ": this host has no " +
                               (capacitor ? "capacitors" : "inductors") +
                               "; to use KORVEL models with them, run the models inside ngspice "
                               "(its code model, see README)");
}

int current_probe(Reader &r, const Token &name) {
    const int probe = node(r, Token{"i(" + name.text.str() + ")", name.line});
    const auto known = std::find_if(r.cards.probes.begin(), r.cards.probes.end(),
                                    [&](const auto &p) { return p.first == probe; });
    if (known == r.cards.probes.end()) {
        r.cards.probes.emplace_back(probe, name);
    }
    return probe;
}

void build_network(Reader &r) {
    Netlist &n = r.netlist;
    if (n.devices.empty() && r.cards.probes.empty()) {
        return;
    }
    // A floating source's current is the unknown of its voltage's row.
    for (DeviceCard &d : n.devices) {
        if (floating_source(d)) {
            d.branch = static_cast<int>(n.elements.size());
            ElementCard row;
            row.kind = ElementCard::Kind::Linear;
            row.name = d.name;
            row.line = d.line;
            row.output_node = d.positive;
            add_term(row, d.positive, -1, 1.0);
            add_term(row, d.negative, -1, -1.0);
            if (d.kind == DeviceCard::Kind::Vcvs) {
                add_term(row, d.control_positive, -1, -d.value);
                add_term(row, d.control_negative, -1, d.value);
            } else {
                row.source_terms.emplace_back(d.source, -1.0);
            }
            finish_inputs(row);
            n.elements.push_back(std::move(row));
        }
    }
    // A node that nothing drives gets its voltage from the balance of the
    // currents that leave it; at a driven node its driver takes them.
    std::vector<bool> balanced(n.nodes.size(), false);
    for (const DeviceCard &d : n.devices) {
        for (const int node_id : {d.positive, d.negative}) {
            Node &node = n.nodes[static_cast<std::size_t>(node_id)];
            if (node_id == 0 || node.driver != Node::Driver::None) {
                continue;
            }
            ElementCard row;
            row.kind = ElementCard::Kind::Linear;
            row.name = "node " + node.name.str();
            row.line = d.line;
            row.output_node = node_id;
            add_currents_leaving(n, node_id, 1.0, row);
            add_term(row, node_id, -1, 0.0); // its own column, even when no R reaches it
            finish_inputs(row);
            drive(r, node_id, Node::Driver::Element, static_cast<int>(n.elements.size()), row.name,
                  d.line);
            balanced[static_cast<std::size_t>(node_id)] = true;
            n.elements.push_back(std::move(row));
        }
    }
    for (const DeviceCard &d : n.devices) {
        if (floating_source(d) && !balanced[static_cast<std::size_t>(d.positive)] &&
            !balanced[static_cast<std::size_t>(d.negative)]) {
            r.fail(d.line, d.name +
                               ": both of its nodes have their voltage from elsewhere (ground or "
                               "a driver), so nothing sets its current");
        }
    }
    // A printed current: a floating source's is its row's unknown; a
    // grounded source's or E element's is what the devices draw from the
    // node it drives (current flows from the positive node through it).
    for (const auto &[probe, name] : r.cards.probes) {
        ElementCard row;
        row.kind = ElementCard::Kind::Linear;
        row.name = "i(" + name.text.str() + ")";
        row.line = name.line;
        row.output_node = probe;
        add_term(row, probe, -1, 1.0);
        const std::string key = lower(name.text);
        const auto device = std::find_if(n.devices.begin(), n.devices.end(), [&](const auto &d) {
            return floating_source(d) && lower_equals(d.name, key);
        });
        const auto source = std::find_if(n.sources.begin(), n.sources.end(),
                                         [&](const auto &s) { return lower_equals(s.name, key); });
        const auto element = std::find_if(n.elements.begin(), n.elements.end(), [&](const auto &e) {
            return e.kind == ElementCard::Kind::Gain && lower_equals(e.name, key);
        });
        if (device != n.devices.end()) {
            add_term(row, -1, device->branch, -1.0);
        } else if (source != n.sources.end() &&
                   drives(n, source->node, Node::Driver::Source, source - n.sources.begin())) {
            add_currents_leaving(n, source->node, 1.0, row);
        } else if (element != n.elements.end()) {
            add_currents_leaving(n, element->output_node, 1.0, row);
        } else {
            r.fail(name.line, "i(" + excerpt(name.text) + "): no V source or E element named '" +
                                  excerpt(name.text) + "'");
        }
        finish_inputs(row);
        drive(r, probe, Node::Driver::Element, static_cast<int>(n.elements.size()), row.name,
              name.line);
        n.elements.push_back(std::move(row));
    }
}

} // namespace tolvan::reader
