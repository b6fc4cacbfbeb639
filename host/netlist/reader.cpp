// The reader: a parsed netlist bound to one run's parameters and draws.
// The first pass reads the definitions and picks the statements of the
// second, which reads the element and analysis cards; then every node used
// must have a driver.
#include "host/netlist/reader.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/netlist/commands.h"
#include "host/text/errors.h"
#include "host/text/numbers.h"

namespace tolvan {
namespace reader {

void BuiltinCatalog::load(const std::string &, const std::string &label) {
    throw InputError("tolvan: " + label + ": this reader loads no modules");
}

const ModelDescriptor *BuiltinCatalog::loaded(const std::string &name) {
    return lower_equals(name, "korvel") ? &korvel_descriptor() : nullptr;
}

Reader::Reader(const ParsedNetlist &source, const ParseOptions &options)
    : source(source), options(options),
      catalog(options.models != nullptr ? *options.models : builtin_catalog) {
    netlist.file = source.file();
    netlist.title = source.title();
    netlist.included = source.included();
}

void Reader::fail(int line, const std::string &message) const {
    throw InputError(netlist.where(line, printable(message)));
}

void Reader::fail_file(const std::string &message) const {
    throw InputError(netlist.file + ": " + printable(message));
}

namespace {

void add_ground(Reader &r) {
    Node ground;
    ground.name = r.nodes.names->add("0");
    ground.driver = Node::Driver::Ground;
    r.netlist.nodes.push_back(ground);
    r.nodes.index.reserve(1);
    r.nodes.index.add("0", 0, NodeKey{&r.netlist.nodes}, [] {});
    r.top.scope = &r.defs.global;
}

void first_pass(Reader &r) {
    const ParsedNetlist &source = r.source;
    const std::vector<ParsedNetlist::Entry> &entries = source.entries();
    Statement t;
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const ParsedNetlist::Entry &entry = entries[k];
        r.defs.entry = k;
        const char first = source.first_byte(entry);
        if (!entry.load && first != '.' && r.defs.defining.empty() && r.defs.data_line == 0) {
            // An element outside a subcircuit's body and a .data block: the
            // second pass's, passed on without its tokens.
            r.defs.instance_lines += first == 'x' || first == 'X' ? 1 : 0;
            r.defs.items.push_back({k, k + 1, false});
            continue;
        }
        source.tokens(entry, t);
        if (entry.load) {
            load_module(r, t, source.path(entry));
        } else {
            define(r, t);
        }
    }
    if (source.error()) {
        throw InputError(*source.error());
    }
    end_definitions(r);
}

void second_pass(Reader &r) {
    // Most lines name an element and a node: the tables grow once. An
    // element's line takes a few dozen bytes, which bounds the guess for a
    // text of empty lines.
    const std::size_t guess = std::min<std::size_t>(static_cast<std::size_t>(r.source.line_ids()),
                                                    r.source.top_size() / 32);
    const std::size_t instances = std::min(r.defs.instance_lines, guess);
    r.nodes.index.reserve(guess);
    r.nodes.element_names.reserve(guess);
    r.nodes.elements_named.reserve(guess);
    r.netlist.instances.reserve(instances);
    r.netlist.nodes.reserve(instances + 1);
    r.nodes.uses.reserve(instances); // an instance uses its input
    const std::vector<ParsedNetlist::Entry> &entries = r.source.entries();
    // Each statement's tokens are read one statement ahead: an instance's
    // name and nodes are then looked for in tables far larger than the
    // caches while the statement before is read, not after.
    Statement t, next, block;
    const std::vector<CardItem> &items = r.defs.items;
    auto read_ahead = [&](std::size_t k) {
        if (k >= items.size() || items[k].data) {
            return;
        }
        r.source.tokens(entries[items[k].first], next);
        // An instance's name's and nodes' slots, far apart, load together.
        // (Here, not in a function of its own: GCC drops a call that only
        // prefetches, which it takes for pure.)
#if defined(__GNUC__)
        if (next.size() >= 3 && (next[0].text[0] == 'x' || next[0].text[0] == 'X')) {
            __builtin_prefetch(r.nodes.element_names.first_slot(next[0].text));
            __builtin_prefetch(r.nodes.index.first_slot(next[1].text));
            __builtin_prefetch(r.nodes.index.first_slot(next[2].text));
        }
#endif
    };
    read_ahead(0);
    for (std::size_t k = 0; k < items.size(); ++k) {
        const CardItem &item = items[k];
        if (!item.data) {
            std::swap(t, next);
            read_ahead(k + 1);
            statement(r, t, r.top);
            continue;
        }
        block.clear();
        for (std::size_t k = item.first; k < item.end; ++k) {
            if (entries[k].load) {
                continue; // a .hdl card amid the rows, done in the first pass
            }
            r.source.tokens(entries[k], t);
            block.insert(block.end(), t.begin(), t.end());
        }
        data_table(r, block);
        read_ahead(k + 1);
    }
}

void finish(Reader &r) {
    check_steps(r);
    build_network(r);
    for (const auto &[id, line] : r.nodes.uses) {
        const Node &n = r.netlist.nodes[static_cast<std::size_t>(id)];
        if (n.driver == Node::Driver::None) {
            r.fail(line, "node '" + excerpt(n.name) + "' has no driver");
        }
    }
    if (r.netlist.analyses.empty()) {
        r.fail(1, "no analysis: add .op, .dc, .tran or .ac");
    }
    // The netlist lives as long as the run: no slack left from growing.
    r.netlist.nodes.shrink_to_fit();
    r.netlist.instances.shrink_to_fit();
    r.netlist.elements.shrink_to_fit();
    finish_analysis_cards(r);
    r.netlist.number_lists = r.values.lists;
    r.netlist.names = r.nodes.names;
    r.netlist.instance_values = r.values.records;
    finish_fft_cards(r);
    finish_measure_cards(r);
}

} // namespace
} // namespace reader

namespace {

// Whether a title line reads as a card: a dot-command, or an element (V,
// E, B or X) with at least two nodes whose name has a digit or whose
// nodes include ground or a number ("V1 in 0 DC 1", not "Voltage divider
// test"). A netlist whose first line is a card has lost it to the title.
bool looks_like_card(std::string_view title) {
    std::vector<std::string_view> words;
    for (std::size_t i = 0; i < title.size();) {
        const std::size_t start = title.find_first_not_of(" \t\r", i);
        if (start == std::string_view::npos) {
            break;
        }
        const std::size_t end = std::min(title.find_first_of(" \t\r", start), title.size());
        words.push_back(title.substr(start, end - start));
        i = end;
    }
    if (words.empty()) {
        return false;
    }
    const std::string_view first = words[0];
    if (first[0] == '.') {
        return reader::find_command(first) != nullptr;
    }
    const char kind = static_cast<char>(first[0] | 0x20);
    if (words.size() < 3 || first.size() < 2 ||
        (kind != 'v' && kind != 'e' && kind != 'b' && kind != 'x')) {
        return false;
    }
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (std::any_of(first.begin(), first.end(), digit)) {
        return true;
    }
    return std::any_of(words.begin() + 1, words.end(),
                       [&](std::string_view w) { return digit(w[0]) || lower_equals(w, "gnd"); });
}

} // namespace

Netlist bind_netlist(const ParsedNetlist &source, const ParseOptions &options) {
    try {
        reader::Reader r(source, options);
        reader::add_ground(r);
        reader::first_pass(r);
        reader::second_pass(r);
        reader::finish(r);
        return std::move(r.netlist);
    } catch (const InputError &error) {
        if (!looks_like_card(source.title())) {
            throw;
        }
        throw InputError(std::string(error.what()) + " (line 1, '" +
                         reader::printable(reader::excerpt(source.title())) +
                         "', is the title: a netlist's first line is always its title)");
    }
}

Netlist parse_netlist(const std::string &text, const std::string &file, const FileReader &read,
                      const ParseOptions &options) {
    return bind_netlist(*parse_netlist_source(text, file, read), options);
}

Netlist parse_netlist(const std::string &text, const std::string &file, const FileReader &read) {
    return parse_netlist(text, file, read, ParseOptions{});
}

Netlist parse_netlist(const std::string &text, const std::string &file) {
    return parse_netlist(text, file, read_netlist_file);
}

Netlist read_netlist(const std::string &path) {
    return parse_netlist(read_netlist_file(path), path);
}

} // namespace tolvan
