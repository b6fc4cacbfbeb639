// Sweeps, .data tables and Monte Carlo: .step, .data ... .enddata and .mc,
// and the overrides a run of a sweep sets.
#include "host/netlist/reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "host/text/numbers.h"

namespace tolvan::reader {

namespace {

// Why `param` (lower-case) cannot be the swept or set parameter of a
// .model card of `d`, or empty when it can: a generic or the period.
std::string model_param_error(const ModelDescriptor &d, const std::string &param) {
    // `param` must already be in lower case, as the descriptor's names are lowered for the
    // comparison. An empty result means that it can be set.
    if (param == lower(d.period) || generic_index(d, param) >= 0) {
        return {};
    }
    // Kept apart from unknown names because these do exist on the card, but an override is one
    // number and cannot stand for a list.
    if (param == lower(d.numerator) || param == lower(d.denominator)) {
        return "a .model card's " + d.numerator + " and " + d.denominator +
               " are lists of coefficients: write the coefficient as a .param and set that";
    }
    std::string names;
    for (const ModelDescriptor::Generic &g : d.generics) {
        names += g.name + ", ";
    }
    return "a .model card has no parameter '" + excerpt(param) + "' (it has " + names +
           d.numerator + ", " + d.denominator + " and " + d.period + ")";
}

// Why `key` (NAME or MODEL:PARAM, lower-case) names nothing that a sweep
// can set, or empty when it names a global .param or a card's K or T.
std::string target_error(Reader &r, const std::string &key) {
    // The first colon divides the key: "amp:k" is parameter "k" of model "amp". A key without one
    // can only be a global .param.
    const std::size_t colon = key.find(':');
    if (colon == std::string::npos) {
        // The lookup sees just the definitions gathered so far, so the .param and .model cards
        // must be collected before a sweep card or an override is checked.
        return r.defs.global.params.count(key) != 0 ? std::string()
                                                    : "no .param '" + excerpt(key) +
                                                          "' (a sweep sets a "
                                                          "global .param or a "
                                                          "card's MODEL:K or "
                                                          "MODEL:T)";
    }
    const std::string model = key.substr(0, colon);
    const auto found = r.defs.models.find(model);
    if (found == r.defs.models.end()) {
        return "no .model '" + excerpt(model) + "'";
    }
    return model_param_error(*found->second.descriptor, key.substr(colon + 1));
}

} // namespace

// Returns the lower-case key, which the cards and tables store. check_steps compares these keys as
// they are, so a name that skipped this step could escape its test for duplicates.
std::string sweep_param(Reader &r, const Token &token, const std::string &card) {
    if (is_separator(token) || token.expression) {
        r.fail(token.line,
               card + ": expected a parameter name, found '" + excerpt(token.text) + "'");
    }
    const std::string key = lower(token.text);
    const std::string error = target_error(r, key);
    if (!error.empty()) {
        r.fail(token.line, card + " " + token.text + ": " + error);
    }
    return key;
}

// Overrides replace global .param values before any is evaluated, so
// that the parameters that name them follow, and .model cards' K and T
// when the card is first used.
void apply_overrides(Reader &r) {
    for (const auto &[name, value] : r.options.overrides) {
        const std::string key = lower(name);
        const std::string what = "cannot set '" + excerpt(name) + "': ";
        // Overrides come from the options and not from a card, so the errors here are reported for
        // the file, without a line.
        if (!std::isfinite(value)) {
            r.fail_file(what + "the value is not a finite number");
        }
        const std::string error = target_error(r, key);
        if (!error.empty()) {
            r.fail_file(what + error);
        }
        const std::size_t colon = key.find(':');
        if (colon == std::string::npos) {
            // at() finds the key because target_error has just looked it up. Setting `evaluated`
            // with the value marks the parameter as already computed, as expand does for an
            // instance's values; its line still points to the .param card. If a name is overridden
            // twice, the later value stays.
            Param &p = r.defs.global.params.at(key);
            p.evaluated = true;
            p.value = value;
        } else {
            // The pair is only recorded here, under the parameter's name without the model.
            // Repeated overrides of one model are all kept, in the order given.
            r.defs.models.at(key.substr(0, colon))
                .overrides.emplace_back(key.substr(colon + 1), value);
        }
    }
}

// .step [lin] P start stop incr | .step dec|oct P start stop points |
// .step P list v1 v2 ... | .step data=NAME
void step_card(Reader &r, const Statement &t, const Context &c) {
    const std::string usage = "usage: .step [lin|dec|oct] PARAM start stop increment|points, "
                              ".step PARAM list v1 v2 ... or .step data=NAME";
    StepCard s;
    s.line = t[0].line;
    // A missing token or an expression gives an empty word, so the keyword tests below need no
    // bounds checks and an expression is not taken for a keyword.
    auto word = [&](std::size_t i) {
        return i < t.size() && !t[i].expression ? lower(t[i].text) : std::string();
    };
    // The equals sign is part of the test, so a parameter that is itself named data can still be
    // swept: ".step data 0 1 0.1" goes on to the linear form.
    if (word(1) == "data" && t.size() > 2 && is_equals(t[2])) {
        if (t.size() != 4 || is_separator(t[3]) || t[3].expression) {
            r.fail(s.line, usage);
        }
        s.kind = StepCard::Kind::Data;
        s.data = lower(t[3].text);
    } else if (word(2) == "list") {
        s.kind = StepCard::Kind::List;
        s.param = sweep_param(r, t[1], ".step");
        for (std::size_t i = 3; i < t.size(); ++i) {
            // Commas between values are optional: "1, 2 3" gives three values.
            if (!t[i].expression && t[i].text == ",") {
                continue;
            }
            s.list.push_back(value(r, t[i], ".step " + t[1].text + " list", c));
        }
        if (s.list.empty()) {
            r.fail(s.line, ".step " + t[1].text + " list: no values");
        }
    } else {
        const std::string kind = word(1);
        // The token count settles whether the first word is a keyword. ".step lin P 0 1 0.1" has
        // six tokens, so lin is the kind; ".step lin 0 1 0.1" has five, so lin is the parameter's
        // name.
        const bool keyword = t.size() == 6 && (kind == "lin" || kind == "dec" || kind == "oct");
        if (t.size() != (keyword ? 6u : 5u)) {
            r.fail(s.line, usage);
        }
        // The index of the parameter's name; start, stop and the increment or points follow at i +
        // 1, i + 2 and i + 3 in both forms.
        const std::size_t i = keyword ? 2 : 1;
        s.kind = kind == "dec" && keyword   ? StepCard::Kind::Dec
                 : kind == "oct" && keyword ? StepCard::Kind::Oct
                                            : StepCard::Kind::Lin;
        s.param = sweep_param(r, t[i], ".step");
        const std::string what = ".step " + t[i].text;
        s.start = value(r, t[i + 1], what + " start", c);
        s.stop = value(r, t[i + 2], what + " stop", c);
        if (s.kind == StepCard::Kind::Lin) {
            s.increment = value(r, t[i + 3], what + " increment", c);
            // step_values divides by the increment.
            if (s.increment == 0.0) {
                r.fail(t[i + 3].line, what + ": the increment must not be 0");
            }
            // With this check the number of spans in step_values is not negative. Equal start and
            // stop pass with either sign and give one value; 5 to 1 by -2 gives 5, 3, 1.
            if (s.increment > 0.0 ? s.stop < s.start : s.stop > s.start) {
                r.fail(t[i + 2].line, what + ": stop is " +
                                          (s.increment > 0.0 ? "below start with a positive"
                                                             : "above start with a negative") +
                                          " increment");
            }
        } else {
            const double points = value(r, t[i + 3], what + " points", c);
            // The negated comparison also refuses a NaN, and the upper bound is tested before the
            // cast to int below.
            if (!(points >= 1.0) || points != std::floor(points) ||
                points > static_cast<double>(step_limit)) {
                r.fail(t[i + 3].line, what + ": points must be a whole number from 1 to " +
                                          std::to_string(step_limit));
            }
            s.points = static_cast<int>(points);
            // The values are spaced by a constant ratio and counted from the logarithm of stop /
            // start, which a start of 0 or below does not allow.
            if (!(s.start > 0.0)) {
                r.fail(t[i + 1].line, what + ": start must be > 0 for a " + kind + " sweep");
            }
            if (s.stop < s.start) {
                r.fail(t[i + 2].line, what + ": stop must not be below start");
            }
        }
    }
    // The number of values is not limited here: step_values counts them when the card is expanded.
    // Whether a parameter is swept twice is left to check_steps, which sees all the cards.
    r.netlist.steps.push_back(std::move(s));
}

// .data NAME: a table's block opens; its statements are read as one when
// it ends, in the second pass.
void data_card(Reader &r, const Statement &t) {
    // data_line is the line of the open block, or 0 when none is open, so it serves both as the
    // flag and as the place to name in the message.
    if (r.defs.data_line != 0) {
        r.fail(t[0].line, ".data inside the .data opened at " + r.mention(r.defs.data_line));
    }
    r.defs.data_line = t[0].line;
    // Remembers where the block starts, for enddata_card to join with its end.
    r.defs.data_entry = r.defs.entry;
}

void enddata_card(Reader &r, const Statement &t) {
    if (r.defs.data_line == 0) {
        r.fail(t[0].line, ".enddata without .data");
    }
    if (t.size() > 1) {
        r.fail(t[1].line, "unexpected '" + excerpt(t[1].text) + "' after .enddata");
    }
    // The whole block becomes one item, from the entry of .data to that of .enddata. Clearing
    // data_line afterwards lets another table open.
    r.defs.items.push_back({r.defs.data_entry, r.defs.entry, true});
    r.defs.data_line = 0;
}

// .data NAME P1 P2 ... v11 v12 ... .enddata: the names, then the values
// row by row.
void data_table(Reader &r, const Statement &t) {
    DataTable d;
    d.line = t[0].line;
    if (t.size() < 2 || is_separator(t[1]) || t[1].expression) {
        r.fail(d.line, "usage: .data NAME PARAM ... values ... .enddata");
    }
    d.name = lower(t[1].text);
    const std::string card = ".data " + t[1].text;
    std::size_t i = 2;
    // The names end at the first token that is a value: in ".data tab a b 1 2 3 4" the parameters
    // are a and b. What stands before it must pass sweep_param, so a comma between names is an
    // error.
    for (; i < t.size() && !is_value(t, i); ++i) {
        const std::string key = sweep_param(r, t[i], card);
        // A repeated name would give one row two values for the same parameter.
        if (std::find(d.params.begin(), d.params.end(), key) != d.params.end()) {
            r.fail(t[i].line, card + ": parameter " + t[i].text + " given twice");
        }
        d.params.push_back(key);
    }
    // Must come before the values are read, since the loop below takes a remainder by the number
    // of parameters.
    if (d.params.empty()) {
        r.fail(d.line, card + " names no parameters");
    }
    std::vector<double> values;
    for (; i < t.size(); ++i) {
        if (!t[i].expression && t[i].text == ",") {
            continue;
        }
        if (!is_value(t, i)) {
            r.fail(t[i].line, card + ": expected a number, found '" + excerpt(t[i].text) + "'");
        }
        // The message names the column that the value falls in: with parameters a and b and 3
        // values stored, 3 % 2 = 1, so the fourth value is reported under b. Values are evaluated
        // in the top context, as a table belongs to the whole netlist.
        values.push_back(
            value(r, t[i], card + " " + d.params[values.size() % d.params.size()], r.top));
    }
    if (values.empty()) {
        r.fail(d.line, card + " has no values");
    }
    // Line breaks do not mark rows, so the total is the only sign of a missing value: 6 values for
    // 2 parameters make 3 rows, 5 are refused. card_rows relies on rows being complete.
    if (values.size() % d.params.size() != 0) {
        r.fail(d.line, card + ": " + std::to_string(values.size()) +
                           " values do not make rows of " + std::to_string(d.params.size()) +
                           " parameters");
    }
    for (std::size_t row = 0; row < values.size(); row += d.params.size()) {
        d.rows.emplace_back(values.begin() + static_cast<std::ptrdiff_t>(row),
                            values.begin() + static_cast<std::ptrdiff_t>(row + d.params.size()));
    }
    // Names are in lower case by now, so TAB and tab are the same table.
    for (const DataTable &other : r.netlist.data) {
        if (other.name == d.name) {
            r.fail(d.line, card + " is defined twice (first at " + r.mention(other.line) + ")");
        }
    }
    r.netlist.data.push_back(std::move(d));
}

// .mc RUNS [seed=S]
void mc_card(Reader &r, const Statement &t, const Context &c) {
    const std::string usage = "usage: .mc RUNS [seed=S]";
    McCard m;
    m.line = t[0].line;
    if (r.netlist.mc) {
        r.fail(m.line, ".mc given twice (first at " + r.mention(r.netlist.mc->line) + ")");
    }
    // The equals sign is a token of its own: ".mc 100" has two tokens and ".mc 100 seed=7" has
    // five.
    if (t.size() != 2 && t.size() != 5) {
        r.fail(m.line, usage);
    }
    const double runs = value(r, t[1], ".mc RUNS", c);
    // A NaN fails the first comparison, and the limit is tested before the cast to int.
    // step_points later checks the runs multiplied by the .step points.
    if (!(runs >= 1.0) || runs != std::floor(runs) || runs > static_cast<double>(step_limit)) {
        r.fail(t[1].line,
               ".mc: RUNS must be a whole number from 1 to " + std::to_string(step_limit));
    }
    m.runs = static_cast<int>(runs);
    if (t.size() == 5) {
        if (lower(t[2].text) != "seed" || t[2].expression || !is_equals(t[3])) {
            r.fail(t[2].line, usage);
        }
        const std::string &text = t[4].text;
        // The seed is parsed as an integer and not through value(), because a double holds whole
        // numbers exactly only up to 2^53. Parsing must end at the last character, so "12x" and
        // "1e3" are refused, and a number too large is reported through `error`.
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), m.seed);
        if (t[4].expression || error != std::errc() || end != text.data() + text.size()) {
            r.fail(t[4].line, ".mc: seed must be a whole number from 0 to " +
                                  std::to_string(std::numeric_limits<std::uint64_t>::max()) +
                                  ", not '" + excerpt(text) + "'");
        }
    }
    // Stored only after all checks have passed; without seed= the card keeps McCard's own default.
    r.netlist.mc = m;
}

// Each .step data=NAME names a table, and no parameter is swept twice.
void check_steps(Reader &r) {
    // Must run once all the tables, .step cards and analyses have been read, since a .step may
    // name a table that is written after it.
    std::map<std::string, int> swept; // parameter -> its .step line
    for (const StepCard &s : r.netlist.steps) {
        std::vector<std::string> params{s.param};
        if (s.kind == StepCard::Kind::Data) {
            const auto table = std::find_if(r.netlist.data.begin(), r.netlist.data.end(),
                                            [&](const DataTable &d) { return d.name == s.data; });
            if (table == r.netlist.data.end()) {
                r.fail(s.line, ".step data=" + s.data + ": no .data table of that name");
            }
            // A Data card sweeps its table's parameters, so these replace the card's own `param`
            // in the test.
            params = table->params;
        }
        for (const std::string &p : params) {
            // emplace keeps the first entry, so the message points to the card that swept the
            // parameter first. A table with a column a clashes with ".step a" as well; step_points
            // would otherwise put two values for a into one point.
            const auto [it, added] = swept.emplace(p, s.line);
            if (!added) {
                r.fail(s.line, ".step: parameter " + p + " is already swept (" +
                                   r.mention(it->second) + ")");
            }
        }
    }
    // A parameter that .dc sweeps is bound anew at each point, over the
    // value a step sets: one of the two would be lost.
    for (const AnalysisCard &a : r.netlist.analyses) {
        for (const AnalysisCard::DcSweep &sweep : a.dc) {
            // The lookup goes by name alone; `sweep.parameter` then limits the clash to .dc sweeps
            // of a parameter, so a swept source with the same name as a stepped parameter is
            // allowed.
            const auto stepped = swept.find(sweep.values.param);
            if (sweep.parameter && stepped != swept.end()) {
                r.fail(sweep.values.line, ".dc param " + sweep.values.param +
                                              ": the parameter is also swept by .step (" +
                                              r.mention(stepped->second) + ")");
            }
        }
    }
}

} // namespace tolvan::reader
