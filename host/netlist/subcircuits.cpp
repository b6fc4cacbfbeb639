// Subcircuit expansion: an X instance of a .subckt read in place.
#include "host/netlist/reader.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "host/netlist/commands.h"
#include "host/text/numbers.h"

namespace tolvan::reader {

namespace {

// Whether a statement of a body is read in the instance's scope before the
// others: a .param card.
bool sets_scope(const Statement &s) {
    const Command *command = s[0].text[0] == '.' ? find_command(s[0].text) : nullptr;
    return command != nullptr && command->in_subcircuit == InSubcircuit::Body;
}

} // namespace

// A subcircuit instance: the definition's statements with its ports as
// the instance's nodes, its own nodes and elements named after the
// instance, and its parameters (the instance's values, else the
// defaults) shadowing the outer ones.
void expand(Reader &r, const Statement &tokens, std::size_t m, const SubcktDef &def, Context &c) {
    const std::string name = c.prefix + tokens[0].text;
    const int line = tokens[0].line;
    const std::size_t nodes = m - 2;
    if (nodes != def.ports.size()) {
        r.fail(line, name + ": subcircuit " + def.name + " has " +
                         std::to_string(def.ports.size()) + " ports, given " +
                         std::to_string(nodes) + " nodes");
    }
    const std::string key = lower(def.name);
    if (c.expanding.size() >= subcircuit_depth_limit) {
        r.fail(line, excerpt(name) + ": subcircuits nested more than " +
                         std::to_string(subcircuit_depth_limit) +
                         " deep, the most this host expands");
    }
    if (std::find(c.expanding.begin(), c.expanding.end(), key) != c.expanding.end()) {
        r.fail(line, name + ": subcircuit " + def.name + " contains itself");
    }
    Scope scope;
    scope.parent = c.scope;
    scope.prefix = lower(name) + ".";
    for (const auto &[param, p] : def.params) {
        scope.params.emplace(param, p);
    }
    std::size_t i = m;
    if (i < tokens.size() && lower(tokens[i].text) == "params:") {
        ++i;
    }
    std::unordered_set<std::string> given;
    for (const Assignment &a : assignments(r, tokens, i, name)) {
        const Token *param = a.name;
        const std::string k = lower(param->text);
        const auto found = scope.params.find(k);
        if (found == scope.params.end()) {
            r.fail(param->line, name + ": subcircuit " + def.name + " has no parameter '" +
                                    excerpt(param->text) + "'");
        }
        if (!given.insert(k).second) {
            r.fail(param->line, name + ": parameter " + param->text + " given twice");
        }
        Param p;
        p.line = param->line;
        p.value = evaluate(r, a.text, *c.scope, param->line, a.site, name + " " + param->text);
        p.evaluated = true;
        found->second = p;
    }
    std::unordered_map<std::string, int> ports;
    for (std::size_t k = 0; k < nodes; ++k) {
        ports.emplace(def.ports[k], node_in(r, tokens[1 + k], c));
    }
    for (const Statement &s : def.body) {
        if (sets_scope(s)) {
            param_card(r, s, scope, nullptr);
        }
    }
    Context inner;
    inner.prefix = name + ".";
    inner.ports = &ports;
    inner.scope = &scope;
    inner.expanding = c.expanding;
    inner.expanding.push_back(key);
    for (const Statement &s : def.body) {
        if (!sets_scope(s)) {
            statement(r, s, inner);
        }
    }
}

} // namespace tolvan::reader
