// X instances of a model: their values from the .model card and the line,
// each distinct list and record of values kept once.
#include "host/netlist/reader.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "host/os/system.h"
#include "host/text/names.h"
#include "host/text/numbers.h"

namespace tolvan::reader {

namespace {

// The netlist's one copy of `values`: lists equal bit for bit (signs of
// zero and NaN payloads included) are stored once.
NumberList keep(Reader &r, const std::vector<double> &values) {
    // Alike lines repeat the lists they kept last: those are compared
    // first, without the lookup.
    const std::size_t bytes = values.size() * sizeof(double);
    for (const std::vector<double> *recent : r.values.recent_lists) {
        if (recent != nullptr && recent->size() == values.size() &&
            (bytes == 0 || std::memcmp(recent->data(), values.data(), bytes) == 0)) {
            return NumberList(*recent);
        }
    }
    const std::string_view key(reinterpret_cast<const char *>(values.data()), bytes);
    const int found =
        r.values.kept_lists
            .add(
                std::hash<std::string_view>{}(key), static_cast<int>(r.values.lists->size()),
                [&](int i) {
                    const std::vector<double> &list =
                        (*r.values.lists)[static_cast<std::size_t>(i)];
                    return list.size() == values.size() &&
                           (bytes == 0 || std::memcmp(list.data(), values.data(), bytes) == 0);
                },
                [&] { r.values.lists->push_back(values); })
            .first;
    const std::vector<double> *list = &(*r.values.lists)[static_cast<std::size_t>(found)];
    std::rotate(r.values.recent_lists.rbegin(), r.values.recent_lists.rbegin() + 1,
                r.values.recent_lists.rend());
    r.values.recent_lists[0] = list;
    return NumberList(*list);
}

// The numbers of a list from tokens[i] into `values` (emptied first);
// `what()` names the list in messages, made only for one.
template <class What>
void value_list(Reader &r, const Statement &tokens, std::size_t &i, const What &what,
                const Context &c, std::vector<double> &values) {
    values.clear();
    bool want_value = true;
    while (i < tokens.size()) {
        const Token &t = tokens[i];
        if (!t.expression && t.text.size() == 1 && t.text[0] == ',') {
            if (want_value) {
                r.fail(t.line, "missing number in " + what());
            }
            want_value = true;
            ++i;
            continue;
        }
        if (!want_value) {
            break;
        }
        // A parameter name (followed by '=') ends the list.
        if (i + 1 < tokens.size() && is_equals(tokens[i + 1])) {
            break;
        }
        if (const double *known = t.expression ? nullptr : r.values.numbers.find(t.text)) {
            values.push_back(*known);
        } else {
            const SpiceNumber number = t.expression ? SpiceNumber{} : parse_spice_number(t.text);
            if (number.ok()) {
                r.values.numbers.add(t.text, number.value);
            }
            values.push_back(number.ok() ? number.value : value(r, t, what(), c));
        }
        want_value = false;
        ++i;
    }
    if (want_value && !values.empty()) {
        r.fail(tokens[i - 1].line, "missing number at the end of " + what());
    }
}

// The generic of `d` named `name` (any case), or -1.
int generic_named(const ModelDescriptor &d, std::string_view name) {
    for (std::size_t g = 0; g < d.generics.size(); ++g) {
        if (same_name(d.generics[g].name, name)) {
            return static_cast<int>(g);
        }
    }
    return -1;
}

// A model's parameters from tokens[i] (KORVEL's K=k NUM=n0,n1,...
// DEN=d0,d1,... T=period), each at most once; `owner` names the
// instance or card in messages. Into `v`, whose room is used again.
void model_values(Reader &r, const ModelDescriptor &d, const Statement &tokens, std::size_t i,
                  const std::string &owner, const Context &c, ModelValues &v) {
    v.clear(d.generics.size());
    std::vector<double> &values = r.values.list_scratch;
    while (i < tokens.size()) {
        const Token &name = tokens[i];
        if (i + 1 >= tokens.size() || !is_equals(tokens[i + 1])) {
            r.fail(name.line, owner + ": expected NAME=value, found '" + excerpt(name.text) + "'");
        }
        i += 2;
        std::optional<double> *scalar = nullptr;
        std::optional<NumberList> *list = nullptr;
        if (same_name(d.numerator, name.text)) {
            list = &v.num;
        } else if (same_name(d.denominator, name.text)) {
            list = &v.den;
        } else if (same_name(d.period, name.text)) {
            scalar = &v.period;
        } else if (const int g = generic_named(d, name.text); g >= 0) {
            scalar = &v.generics[static_cast<std::size_t>(g)];
        } else {
            r.fail(name.line, owner + ": unknown parameter '" + excerpt(name.text) + "'");
        }
        if (scalar != nullptr ? scalar->has_value() : list->has_value()) {
            r.fail(name.line, owner + ": parameter " + name.text + " given twice");
        }
        const auto what = [&] { return owner + " " + name.text; };
        value_list(r, tokens, i, what, c, values);
        const int line = tokens[i - 1].line;
        if (list != nullptr) {
            if (values.empty()) {
                r.fail(line, what() + " is empty");
            }
            *list = keep(r, values);
            continue;
        }
        if (values.size() != 1) {
            r.fail(line,
                   values.empty() ? "missing number for " + what() : what() + " takes one number");
        }
        *scalar = values[0];
    }
}

// Where `d` is in the netlist's models, added at its first use.
int model_slot(Reader &r, const ModelDescriptor *d) {
    const auto [it, added] =
        r.values.model_slot.try_emplace(d, static_cast<int>(r.netlist.models.size()));
    if (added) {
        r.netlist.models.push_back(*d);
    }
    return it->second;
}

// The netlist's one copy of `values`, whose lists are kept already:
// equal lists are the same list, and the period is compared bit for bit.
const InstanceValues &keep(Reader &r, const InstanceValues &values) {
    const std::uint64_t period = std::bit_cast<std::uint64_t>(values.period);
    std::uint64_t hash = period;
    for (const NumberList *list : {&values.generics, &values.num, &values.den}) {
        hash = mix_bits(hash ^ reinterpret_cast<std::uintptr_t>(&list->values()));
    }
    const auto same = [&](int i) {
        const InstanceValues &v = (*r.values.records)[static_cast<std::size_t>(i)];
        return &v.generics.values() == &values.generics.values() &&
               &v.num.values() == &values.num.values() && &v.den.values() == &values.den.values() &&
               std::bit_cast<std::uint64_t>(v.period) == period;
    };
    const int found =
        r.values.kept_records
            .add(static_cast<std::size_t>(hash), static_cast<int>(r.values.records->size()), same,
                 [&] { r.values.records->push_back(values); })
            .first;
    return (*r.values.records)[static_cast<std::size_t>(found)];
}

} // namespace

// Xname in out MODEL [K=k] [NUM=...] [DEN=...] [T=period], or
// Xname node ... SUBCKT [params:] [p=v ...]. MODEL is a loaded module's
// name, a .model card, or a module on the search path.
void instance_card(Reader &r, const Statement &tokens, Context &c) {
    const std::string name = c.prefix + tokens[0].text;
    const int line = tokens[0].line;
    unique_name(r, name, line);
    // The model or subcircuit is the last word before the first NAME=.
    std::size_t m = 1;
    while (m < tokens.size() && !lower_equals(tokens[m].text, "params:") &&
           !(m + 1 < tokens.size() && is_equals(tokens[m + 1]))) {
        ++m;
    }
    if (m >= 2 && !r.defs.subckts.empty()) {
        const auto sub = r.defs.subckts.find(lower(tokens[m - 1].text));
        if (sub != r.defs.subckts.end()) {
            expand(r, tokens, m, sub->second, c);
            return;
        }
    }
    if (tokens.size() < 4) {
        r.fail(line, name + ": expected 'Xname in out KORVEL K=... NUM=... DEN=... T=...'");
    }
    const Token &target = tokens[m - 1];
    const std::string model_key = lower(target.text);
    // A module, once loaded, stays: consecutive lines of one model ask
    // the catalog once.
    const ModelDescriptor *d =
        model_key == r.values.last_model_key ? r.values.last_model : r.catalog.loaded(model_key);
    if (d != nullptr) {
        r.values.last_model_key = model_key;
        r.values.last_model = d;
    }
    ModelValues &v = r.values.instance_values;
    v.clear(0);
    if (d == nullptr) {
        const auto found = r.defs.models.find(model_key);
        if (found != r.defs.models.end()) {
            ModelDef &card = found->second;
            d = card.descriptor;
            if (!card.values) {
                model_values(r, *d, card.tokens, 0, card.name, r.top, card.values.emplace());
                for (const auto &[param, value] : card.overrides) {
                    const int g = generic_index(*d, param);
                    (g >= 0 ? card.values->generics[static_cast<std::size_t>(g)]
                            : card.values->period) = value;
                }
            }
            v = *card.values;
        } else {
            d = r.catalog.find(model_key);
        }
    }
    if (d == nullptr) {
        // Where a model's module is found, so that the message says how
        // to load one.
        const std::string module =
            excerpt(target.text) +
            std::filesystem::path(os::default_library_name()).extension().string();
        r.fail(target.line, name + ": unknown model or subcircuit '" + excerpt(target.text) +
                                "' (the loaded models: " + r.catalog.names() +
                                "; load a model with --library PATH or a .hdl card, or put " +
                                module + " in a folder of KORVEL_LIBRARY_PATH)");
    }
    if (m != 4) {
        r.fail(line, name + ": a " + target.text + " instance has two nodes, in and out");
    }
    InstanceCard x;
    x.name = r.nodes.names->add(name);
    x.line = line;
    x.input_node = node_in(r, tokens[1], c);
    x.output_node = node_in(r, tokens[2], c);
    ModelValues &own = r.values.own_values;
    model_values(r, *d, tokens, 4, name, c, own);
    v.generics.resize(d->generics.size());
    for (std::size_t g = 0; g < own.generics.size(); ++g) {
        if (own.generics[g]) {
            v.generics[g] = own.generics[g];
        }
    }
    if (own.num) {
        v.num = own.num;
    }
    if (own.den) {
        v.den = own.den;
    }
    if (own.period) {
        v.period = own.period;
    }
    if (!v.num || !v.den || !v.period) {
        const std::string &missing = !v.num ? d->numerator : !v.den ? d->denominator : d->period;
        r.fail(line, name + ": missing parameter " + missing);
    }
    std::vector<double> &generics = r.values.generics_scratch;
    generics.clear();
    for (std::size_t g = 0; g < v.generics.size(); ++g) {
        const ModelDescriptor::Generic &generic = d->generics[g];
        generics.push_back(v.generics[g].value_or(generic.default_value));
        if (!in_range(generic, generics.back())) {
            r.fail(line, name + ": " + generic.name + " = " + format_double(generics.back()) +
                             " is not in its range " + range_text(generic));
        }
    }
    InstanceValues values;
    values.generics = keep(r, generics);
    values.gain = values.generics.empty() ? 1.0 : values.generics[0];
    x.model = model_slot(r, d);
    values.num = *v.num;
    values.den = *v.den;
    values.period = *v.period;
    if (values.den[0] == 0.0) {
        r.fail(line, name + ": " + d->denominator + "'s first coefficient d0 must not be 0");
    }
    if (!(values.period > 0.0)) {
        r.fail(line, name + ": " + d->period + " must be > 0");
    }
    x.values = &keep(r, values);
    const int index = static_cast<int>(r.netlist.instances.size());
    use(r, x.input_node, line);
    drive(r, x.output_node, Node::Driver::Instance, index, name, line);
    r.netlist.instances.push_back(std::move(x));
}

} // namespace tolvan::reader
