// The first pass of a binding: the definitions (.param, .model, .subckt,
// .hdl), which apply wherever they are written, and the statements that
// the second pass reads.
#include "host/netlist/reader.h"

#include <algorithm>
#include <string>
#include <variant>

#include "host/netlist/commands.h"
#include "host/netlist/source.h"
#include "host/text/errors.h"
#include "host/text/numbers.h"

namespace tolvan::reader {

// The generic of `d` named `key` (lower-case), or -1.
int generic_index(const ModelDescriptor &d, const std::string &key) {
    for (std::size_t g = 0; g < d.generics.size(); ++g) {
        if (lower_equals(d.generics[g].name, key)) {
            return static_cast<int>(g);
        }
    }
    return -1;
}

void define(Reader &r, const Statement &t) {
    Definitions &defs = r.defs;
    const Command *command = t[0].text[0] == '.' ? find_command(t[0].text) : nullptr;
    if (defs.data_line != 0 && (command == nullptr || !command->in_data)) {
        return; // a row of the open .data block, read with it in the second pass
    }
    if (command != nullptr && command->pass == Pass::Definitions) {
        if (defs.defining.empty() || command->in_subcircuit == InSubcircuit::Acts) {
            std::get<DefinitionHandler>(command->handler)(r, t);
            return;
        }
        if (command->in_subcircuit == InSubcircuit::Refused) {
            r.fail(t[0].line, std::string(command->name) + " cannot be inside a subcircuit");
        }
    }
    if (!defs.defining.empty()) {
        defs.defining.back().body.push_back(t);
        return;
    }
    // An element, an analysis card or an unknown command: the second pass's.
    defs.instance_lines += t[0].text[0] == 'x' || t[0].text[0] == 'X' ? 1 : 0;
    defs.items.push_back({defs.entry, defs.entry + 1, false});
}

// .param name=value ... at the top: the global parameters.
void param_top_card(Reader &r, const Statement &t) {
    param_card(r, t, r.defs.global, &r.defs.global_order);
}

// .hdl FILE: loads a model module; a relative path starts from the
// folder of the file that holds the card.
void load_module(Reader &r, const Statement &t, const std::string &includer) {
    if (t.size() != 2) {
        r.fail(t[0].line, "usage: .hdl \"FILE\"");
    }
    const std::string name = unquoted(t[1].text);
    const std::string path = beside(includer, name);
    try {
        r.catalog.load(path, ".hdl " + path);
    } catch (const InputError &error) {
        std::string message = error.what();
        const std::string prefix = "tolvan: ";
        if (message.rfind(prefix, 0) == 0) {
            message = message.substr(prefix.size());
        }
        r.fail(t[0].line, message);
    }
}

void end_definitions(Reader &r) {
    if (!r.defs.defining.empty()) {
        r.fail(r.defs.defining.back().line,
               ".subckt " + r.defs.defining.back().name + " has no .ends");
    }
    if (r.defs.data_line != 0) {
        r.fail(r.defs.data_line, ".data without its .enddata");
    }
    // Every .hdl card has loaded its module: each card's model is known.
    for (const std::string &key : r.defs.model_order) {
        ModelDef &m = r.defs.models.at(key);
        m.descriptor = r.catalog.loaded(m.type);
        if (m.descriptor == nullptr) {
            m.descriptor = r.catalog.find(m.type);
        }
        if (m.descriptor == nullptr) {
            r.fail(m.type_line, ".model " + m.name + ": unknown type '" + excerpt(m.type) +
                                    "' (the loaded models: " + r.catalog.names() + ")");
        }
    }
    apply_overrides(r);
    for (const std::string &name : r.defs.global_order) {
        param_value(r, r.defs.global.params.at(name), r.defs.global, name);
    }
}

// .model NAME MODEL [(] K=... NUM=... DEN=... T=... [)]; the model is
// found once every .hdl card has been read.
void model_card(Reader &r, const Statement &t) {
    if (t.size() < 3) {
        r.fail(t[0].line, "usage: .model NAME KORVEL K=... NUM=... DEN=... T=...");
    }
    ModelDef m;
    m.name = t[1].text;
    m.line = t[0].line;
    m.type = t[2].text;
    m.type_line = t[2].line;
    std::size_t first = 3, last = t.size();
    if (first < last && t[first].text == "(" && !t[first].expression) {
        ++first;
        if (last <= first || t[last - 1].text != ")" || t[last - 1].expression) {
            r.fail(t[first - 1].line, ".model " + excerpt(m.name) + ": '(' without its ')'");
        }
        --last;
    }
    m.tokens.assign(t.begin() + static_cast<std::ptrdiff_t>(first),
                    t.begin() + static_cast<std::ptrdiff_t>(last));
    const std::string key = lower(m.name);
    const auto [it, added] = r.defs.models.emplace(key, m);
    if (!added) {
        r.fail(m.line, ".model " + m.name + " is defined twice (first at " +
                           r.mention(it->second.line) + ")");
    }
    r.defs.model_order.push_back(key);
}

// .subckt NAME port ... [params:] [p=default ...]
void subckt_card(Reader &r, const Statement &t) {
    if (t.size() < 2) {
        r.fail(t[0].line, "usage: .subckt NAME port ... [params: name=value ...]");
    }
    SubcktDef d;
    d.name = t[1].text;
    d.line = t[0].line;
    std::size_t i = 2;
    while (i < t.size() && lower(t[i].text) != "params:" &&
           !(i + 1 < t.size() && is_equals(t[i + 1]))) {
        check_node_name(r, t[i]);
        const std::string port = lower(t[i].text);
        if (port == "0" || port == "gnd") {
            r.fail(t[i].line, ".subckt " + d.name + ": a port cannot be ground");
        }
        if (std::find(d.ports.begin(), d.ports.end(), port) != d.ports.end()) {
            r.fail(t[i].line, ".subckt " + d.name + ": port " + t[i].text + " given twice");
        }
        d.ports.push_back(port);
        ++i;
    }
    if (i < t.size() && lower(t[i].text) == "params:") {
        ++i;
    }
    for (const Assignment &a : assignments(r, t, i, ".subckt " + d.name)) {
        const Token *name = a.name;
        const std::string key = lower(name->text);
        for (const auto &p : d.params) {
            if (p.first == key) {
                r.fail(name->line,
                       ".subckt " + d.name + ": parameter " + name->text + " given twice");
            }
        }
        Param p;
        p.text = a.text;
        p.line = name->line;
        p.site = a.site;
        d.params.emplace_back(key, std::move(p));
    }
    r.defs.defining.push_back(std::move(d));
}

// .ends [NAME]
void ends_card(Reader &r, const Statement &t) {
    if (r.defs.defining.empty()) {
        r.fail(t[0].line, ".ends without .subckt");
    }
    SubcktDef d = std::move(r.defs.defining.back());
    r.defs.defining.pop_back();
    if (t.size() >= 2 && lower(t[1].text) != lower(d.name)) {
        r.fail(t[1].line, ".ends " + t[1].text + " does not close .subckt " + d.name + " (" +
                              r.mention(d.line) + ")");
    }
    const std::string key = lower(d.name);
    const auto found = r.defs.subckts.find(key);
    if (found != r.defs.subckts.end()) {
        r.fail(d.line, ".subckt " + d.name + " is defined twice (first at " +
                           r.mention(found->second.line) + ")");
    }
    r.defs.subckts.emplace(key, std::move(d));
}

// .global NODE ...: nodes that a subcircuit's body names as the top
// level's, not as the instance's own. Read before any subcircuit is
// expanded, wherever the card stands.
void global_card(Reader &r, const Statement &t) {
    if (t.size() < 2) {
        r.fail(t[0].line, "usage: .global NODE ...");
    }
    for (std::size_t i = 1; i < t.size(); ++i) {
        if (is_separator(t[i]) || t[i].expression) {
            r.fail(t[i].line, ".global: unexpected '" + excerpt(t[i].text) + "'");
        }
        r.defs.globals.insert(lower(t[i].text));
    }
}

} // namespace tolvan::reader
