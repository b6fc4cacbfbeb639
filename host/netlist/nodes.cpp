// Nodes and element names: each name found in any case, a node's one
// driver, and the nodes that need one.
#include "host/netlist/reader.h"

#include <string>

#include "host/text/numbers.h"

namespace tolvan::reader {

// Node names become CSV column names and appear in messages: a quote,
// a separator, a control character or a syntax token would break them.
void check_node_name(Reader &r, const Token &token) {
    const std::string &name = token.text;
    if (is_separator(token) || token.expression) {
        r.fail(token.line, "expected a node name, found '" + excerpt(name) + "'");
    }
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            r.fail(token.line, "node name '" + excerpt(name) +
                                   "' cannot contain the control character " + std::string(1, c));
        }
        if (c == '"') {
            r.fail(token.line, "node name '" + excerpt(name) + "' cannot contain '\"'");
        }
    }
}

bool is_ground(const Token &token) {
    return !token.expression && (token.text == "0" || lower_equals(token.text, "gnd"));
}

int node(Reader &r, const Token &token) {
    const std::string_view name = token.text;
    if (lower_equals(name, "gnd")) {
        return 0;
    }
    // A chain of elements names each node twice in a row, as one line's
    // output and the next line's input.
    if (same_name(name, r.netlist.nodes[static_cast<std::size_t>(r.nodes.last)].name.view())) {
        return r.nodes.last;
    }
    // One lookup finds the node or makes room for it (a bad name ends
    // the reading, table and all).
    const int found =
        r.nodes.index
            .add(name, static_cast<int>(r.netlist.nodes.size()), NodeKey{&r.netlist.nodes},
                 [&] {
                     check_node_name(r, token);
                     Node node;
                     node.name = r.nodes.names->add(name);
                     node.first_line = token.line;
                     r.netlist.nodes.push_back(node);
                 })
            .first;
    r.nodes.last = found;
    return found;
}

// A node as a statement in context `c` names it: ground, a port of the
// subcircuit, or a node of its own, `prefix` + name.
int node_in(Reader &r, const Token &token, const Context &c) {
    if (is_ground(token)) {
        return 0;
    }
    if (c.top()) {
        return node(r, token);
    }
    check_node_name(r, token);
    const std::string key = lower(token.text);
    const auto port = c.ports->find(key);
    if (port != c.ports->end()) {
        return port->second;
    }
    if (r.defs.globals.count(key) != 0) {
        return node(r, token);
    }
    return node(r, Token{c.prefix + token.text, token.line});
}

void drive(Reader &r, int node_id, Node::Driver driver, int index, const std::string &name,
           int line) {
    Node &n = r.netlist.nodes[static_cast<std::size_t>(node_id)];
    if (n.driver == Node::Driver::Ground) {
        r.fail(line, name + ": node 0 is ground and cannot be driven");
    }
    if (n.driver != Node::Driver::None) {
        const std::size_t other = static_cast<std::size_t>(n.driver_index);
        std::string other_name;
        int other_line = 0;
        if (n.driver == Node::Driver::Source) {
            other_name = r.netlist.sources[other].name;
            other_line = r.netlist.sources[other].line;
        } else if (n.driver == Node::Driver::Instance) {
            other_name = r.netlist.instances[other].name;
            other_line = r.netlist.instances[other].line;
        } else {
            other_name = r.netlist.elements[other].name;
            other_line = r.netlist.elements[other].line;
        }
        r.fail(line, "node '" + excerpt(n.name) + "' has two drivers: " + other_name + " (" +
                         r.mention(other_line) + ") and " + name);
    }
    // A node holds its driver's index in 29 bits.
    if (index >= (1 << 28)) {
        r.fail(line, name + ": more than " + std::to_string((1 << 28) - 1) +
                         " sources, instances or elements of one kind");
    }
    n.driver = driver;
    n.driver_index = index;
}

void use(Reader &r, int node_id, int line) {
    r.nodes.uses.push_back({node_id, line});
}

void unique_name(Reader &r, const std::string &name, int line) {
    const auto [first, added] = r.nodes.element_names.add(
        name, static_cast<int>(r.nodes.elements_named.size()), NamedKey{&r.nodes.elements_named},
        [&] { r.nodes.elements_named.emplace_back(r.nodes.element_keys.add(name), line); });
    if (!added) {
        r.fail(line, "element " + name + " is defined twice (first at " +
                         r.mention(r.nodes.elements_named[static_cast<std::size_t>(first)].second) +
                         ")");
    }
}

} // namespace tolvan::reader
