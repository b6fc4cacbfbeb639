// The measure cards: .meas and .measure, kept as words, then read once
// the netlist is bound into the measurements the steps take.
#include "host/netlist/reader.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "host/netlist/fft_measurement.h"
#include "host/netlist/measurement.h"
#include "host/text/errors.h"
#include "host/text/expression.h"
#include "host/text/numbers.h"

namespace tolvan::reader {

// .meas tran|ac|dc NAME ...: the words after NAME, split at whitespace and
// '=', a word and the parentheses after it one word.
void measure_card(Reader &r, const Statement &t, const Context &) {
    const std::string card = t[0].text;
    if (t.size() < 3) {
        r.fail(t[0].line, "usage: " + card + " tran|ac|dc|fft NAME ...");
    }
    MeasureCard m;
    m.line = t[0].line;
    const std::string kind = t[1].expression ? std::string() : lower(t[1].text);
    if (kind != "tran" && kind != "ac" && kind != "dc" && kind != "fft") {
        r.fail(t[1].line, card + ": expected tran, ac, dc or fft, found '" + t[1].text + "'");
    }
    // An fft card is stored with the Tran kind; the fft flag set next is what tells it from a real
    // tran card.
    m.analysis = kind == "ac"   ? AnalysisCard::Kind::Ac
                 : kind == "dc" ? AnalysisCard::Kind::Dc
                                : AnalysisCard::Kind::Tran;
    m.fft = kind == "fft";
    if (is_separator(t[2]) || t[2].expression) {
        r.fail(t[2].line, card + ": expected a name, found '" + t[2].text + "'");
    }
    m.name = t[2].text;
    const std::string what = card + " " + m.name;
    // Names are compared without case because expressions look measures up in lower case: two
    // cards named Gain and gain could not be told apart there.
    for (const MeasureCard &other : r.netlist.measures) {
        if (lower(other.name) == lower(m.name)) {
            r.fail(t[2].line, what + " is defined twice (first at " + r.mention(other.line) + ")");
        }
    }
    // An expression token gets its braces back, since in the stored words a leading '{' is the
    // only mark that it is an expression.
    auto text = [](const Token &k) { return k.expression ? "{" + k.text + "}" : k.text.str(); };
    for (std::size_t i = 3; i < t.size();) {
        const Token &k = t[i];
        if (k.expression || (k.text != "=" && k.text != "(" && k.text != ")")) {
            m.tokens.push_back(text(k));
            ++i;
        } else if (k.text == "=") {
            // '=' is dropped here, so "at=1u" and "at 1u" leave the same words.
            ++i;
        } else if (k.text == ")") {
            r.fail(k.line, what + ": ')' without '('");
        } else {
            // A parenthesised group, joined to the word before it.
            const bool joined = i > 3 && !t[i - 1].expression && !is_separator(t[i - 1]);
            std::string group;
            int depth = 0;
            do {
                // Parentheses inside an expression token belong to its text and do not count
                // towards the depth.
                if (!t[i].expression) {
                    depth += t[i].text == "(" ? 1 : t[i].text == ")" ? -1 : 0;
                }
                group += text(t[i++]);
            } while (depth > 0 && i < t.size());
            if (depth > 0) {
                r.fail(k.line, what + ": '(' without ')'");
            }
            // The word before the group was pushed last, so back() is the one to extend.
            if (joined) {
                m.tokens.back() += group;
            } else {
                m.tokens.push_back(std::move(group));
            }
        }
    }
    if (m.tokens.empty()) {
        r.fail(t[0].line, what + ": nothing to measure");
    }
    r.netlist.measures.push_back(std::move(m));
}

namespace {

// The card's words with each {...} expression (which the words may have
// split at its parentheses) one word again, braces and all.
std::vector<std::string> measure_words(const MeasureCard &card) {
    std::vector<std::string> words;
    for (std::size_t i = 0; i < card.tokens.size(); ++i) {
        std::string word = card.tokens[i];
        // Words that do not start an expression pass through unchanged.
        if (word.empty() || word.front() != '{') {
            words.push_back(word);
            continue;
        }
        // Joins words until the braces balance or the card ends: "{a*", "(b+1)" and "}" become
        // "{a*(b+1)}". The parser needs the expression whole, because its splitter counts braces
        // within one word only.
        while (std::count(word.begin(), word.end(), '{') >
                   std::count(word.begin(), word.end(), '}') &&
               i + 1 < card.tokens.size()) {
            word += card.tokens[++i];
        }
        // Refuses both an expression that ran out of words and one with text after its brace, such
        // as "{a}b". field_expression cuts off the first and last characters blindly and depends
        // on this.
        if (word.back() != '}') {
            throw InputError("an expression without its closing brace: '" + word + "'");
        }
        words.push_back(std::move(word));
    }
    return words;
}

// A {...} field of card `index`: its names are the measures before it
// (taken first, so the field waits for them) and the global parameters.
FieldExpression field_expression(Reader &r, std::size_t index, const std::string &text) {
    const std::vector<MeasureCard> &cards = r.netlist.measures;
    const int line = cards[index].line;
    FieldExpression out;
    try {
        ExpressionNames names;
        // Resolves a name while the expression is compiled. Measures are tried before parameters,
        // so a measure hides a .param of the same name.
        names.name = [&](std::string_view name) {
            const std::string key = lower(name);
            // Stopping at `index` keeps a measure from naming itself or a later one, so
            // dependencies cannot form a cycle.
            for (std::size_t m = 0; m < index; ++m) {
                if (lower(cards[m].name) == key) {
                    // A measure used twice shares one input. For "{a+b*a}" with a as card 0 and b
                    // as card 2, bound in that order, out.measures is {0, 2}, a is input 0 and b
                    // input 1. with_earlier fills the inputs in this same order.
                    const auto known = std::find(out.measures.begin(), out.measures.end(), m);
                    const std::size_t k = static_cast<std::size_t>(known - out.measures.begin());
                    if (known == out.measures.end()) {
                        out.measures.push_back(m);
                    }
                    return Binding::of_input(k);
                }
            }
            // The scopes are searched first so that an unknown name gets the message below, which
            // mentions measures as well as parameters.
            for (const Scope *s = r.top.scope; s != nullptr; s = s->parent) {
                if (s->params.count(key) != 0) {
                    return Binding::of_value(lookup(r, *r.top.scope, name, line, text));
                }
            }
            throw InputError("unknown name '" + excerpt(std::string(name)) +
                             "' (neither a .param nor a measure before this one)");
        };
        names.voltage = [&](std::string_view) -> std::size_t {
            throw InputError("v() is not a value here; measure it with a .meas of its own");
        };
        names.function = user_functions(r);
        auto expression = std::make_shared<const Expression>(
            Expression::compile(std::string_view(text).substr(1, text.size() - 2), names));
        // With no measure to wait for, the value is fixed now and the expression is not kept.
        // Otherwise only the expression is set, and the empty value tells the parser to defer the
        // field.
        if (out.measures.empty()) {
            ExpressionScratch scratch;
            out.value = expression->evaluate({}, 0.0, scratch);
        } else {
            out.expression = std::move(expression);
        }
    } catch (const ExpressionError &error) {
        // Rethrown as InputError, the type the parser catches to add the field's name and text.
        throw InputError(error.what());
    }
    if (out.value && !std::isfinite(*out.value)) {
        throw InputError("not a finite number (" + format_brief(*out.value) + ")");
    }
    return out;
}

// Where `node` is in the results' rows: among print_nodes, or among the
// measured nodes (added to them); no_column for ground.
std::size_t stored_column(Netlist &netlist, int node) {
    if (node == 0) {
        return MeasureCard::no_column;
    }
    // Printed nodes take the first columns and measured nodes follow. With 3 printed and 2
    // measured nodes, a new node gets column 3 + 2 = 5. print_nodes must therefore not grow once a
    // column has been handed out, or the measured columns would shift.
    const std::vector<int> &printed = netlist.print_nodes;
    const auto found = std::find(printed.begin(), printed.end(), node);
    if (found != printed.end()) {
        return static_cast<std::size_t>(found - printed.begin());
    }
    std::vector<int> &measured = netlist.measured_nodes;
    const auto kept = std::find(measured.begin(), measured.end(), node);
    // The position is worked out before push_back, which may invalidate `kept`. For a new node it
    // equals the old size, which is where the node lands.
    const std::size_t k = static_cast<std::size_t>(kept - measured.begin());
    if (kept == measured.end()) {
        measured.push_back(node);
    }
    return printed.size() + k;
}

// meas.csv's columns before the measures' own: the step, each swept
// parameter and the Monte Carlo run. A measure of one of their names would
// make its header ambiguous.
void require_own_column(const Netlist &netlist, const std::string &name) {
    const std::string key = lower(name);
    if (key == "step" || (key == "run" && netlist.mc)) {
        throw InputError("the name '" + name + "' is meas.csv's " + key +
                         " column; name the measure otherwise");
    }
    for (const StepCard &step : netlist.steps) {
        // A data step sweeps the parameters of its table, so those names replace the step's own
        // param in the check.
        std::vector<std::string> swept{step.param};
        if (step.kind == StepCard::Kind::Data) {
            for (const DataTable &table : netlist.data) {
                if (table.name == step.data) {
                    swept = table.params;
                }
            }
        }
        for (const std::string &param : swept) {
            if (lower(param) == key) {
                throw InputError("the name '" + name +
                                 "' is a swept parameter's, which meas.csv has a column of; "
                                 "name the measure otherwise");
            }
        }
    }
}

// The card's measurement, its nodes found and kept, their columns in the
// results kept in the card.
void read_measure(Reader &r, std::size_t index) {
    MeasureCard &card = r.netlist.measures[index];
    const Netlist &netlist = r.netlist;
    require_own_column(netlist, card.name);
    // Words supplied by finish_measure_cards are used as they are; otherwise they are joined here
    // and kept in the card.
    if (!card.words) {
        card.words = std::make_shared<const std::vector<std::string>>(measure_words(card));
    }
    const ExpressionReader expression = [&r, index](const std::string &text) {
        return field_expression(r, index, text);
    };
    auto measurement = std::make_shared<Measurement>(parse_measure(
        *card.words, card.analysis,
        [&](const std::string &name) {
            // The parser expects -1 for an unknown name and words the error itself.
            const int *found = r.nodes.index.find(name, NodeKey{&netlist.nodes});
            return found == nullptr ? -1 : *found;
        },
        expression));
    // Runs only after the whole card has parsed, so a faulty card adds no nodes to measured_nodes.
    // The two column lists stay parallel to the measurement's items; a reference of 0 becomes
    // no_column.
    for (const PrintItem &item : measurement->items) {
        card.columns.push_back(stored_column(r.netlist, item.node));
        card.reference_columns.push_back(stored_column(r.netlist, item.reference));
    }
    card.measurement = std::move(measurement);
}

// A .meas fft card's measurement, tied to the first .fft of its signal.
void read_fft_measure(Reader &r, MeasureCard &card) {
    const Netlist &netlist = r.netlist;
    if (!card.words) {
        card.words = std::make_shared<const std::vector<std::string>>(measure_words(card));
    }
    FftMeasurement m = parse_fft_measure(*card.words, [&](const std::string &name) {
        const int *found = r.nodes.index.find(name, NodeKey{&netlist.nodes});
        return found == nullptr ? -1 : *found;
    });
    // The first match wins when several .fft lines name the same node. The search needs the node
    // index, so it follows the parse, which leaves `fft` at 0.
    const auto fft = std::find_if(netlist.ffts.begin(), netlist.ffts.end(),
                                  [&m](const FftCard &f) { return f.node == m.node; });
    if (fft == netlist.ffts.end()) {
        throw InputError("no .fft of v(" + netlist.nodes[static_cast<std::size_t>(m.node)].name +
                         "); a .meas fft reads the spectrum of a .fft line");
    }
    m.fft = static_cast<std::size_t>(fft - netlist.ffts.begin());
    card.fft_measurement = std::make_shared<const FftMeasurement>(m);
}

} // namespace

// Reads the cards in netlist order. An InputError is stored in its own card and the loop goes on,
// so one bad card does not stop the others.
void finish_measure_cards(Reader &r) {
    const auto &known = r.options.measure_words;
    for (std::size_t i = 0; i < r.netlist.measures.size(); ++i) {
        MeasureCard &card = r.netlist.measures[i];
        // Words from the options are matched to cards by position, so they are taken only when the
        // counts agree. A null entry leaves the card to join its own words.
        if (known.size() == r.netlist.measures.size()) {
            card.words = known[i];
        }
        try {
            // PARAM reads no spectrum, so an fft card that starts with it goes through the
            // ordinary reader like a param card of another analysis.
            const bool param = !card.tokens.empty() && lower(card.tokens[0]) == "param";
            if (card.fft && !param) {
                read_fft_measure(r, card);
                continue;
            }
            read_measure(r, i);
        } catch (const InputError &error) {
            std::string message = error.what();
            // The parsers put ".meas: " (7 characters) before their messages. It is cut off
            // because the text below starts with ".meas" and the card's name.
            if (message.rfind(".meas: ", 0) == 0) {
                message = message.substr(7);
            }
            // A failed card keeps its error and no columns.
            card.columns.clear();
            card.reference_columns.clear();
            card.error = r.netlist.where(card.line, ".meas " + card.name + ": " + message);
        }
    }
}

} // namespace tolvan::reader
