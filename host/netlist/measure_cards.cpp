// The measure cards: .meas and .measure, kept as words for the
// measurements to read.
#include "host/netlist/reader.h"

#include <string>

#include "host/text/numbers.h"

namespace tolvan::reader {

// .meas tran|ac NAME ...: the words after NAME, split at whitespace and
// '=', a word and the parentheses after it one word.
void measure_card(Reader &r, const Statement &t, const Context &) {
    const std::string card = t[0].text;
    if (t.size() < 3) {
        r.fail(t[0].line, "usage: " + card + " tran|ac NAME ...");
    }
    MeasureCard m;
    m.line = t[0].line;
    const std::string kind = t[1].expression ? std::string() : lower(t[1].text);
    if (kind != "tran" && kind != "ac") {
        r.fail(t[1].line, card + ": expected tran or ac, found '" + t[1].text + "'");
    }
    m.analysis = kind == "tran" ? AnalysisCard::Kind::Tran : AnalysisCard::Kind::Ac;
    if (is_separator(t[2]) || t[2].expression) {
        r.fail(t[2].line, card + ": expected a name, found '" + t[2].text + "'");
    }
    m.name = t[2].text;
    const std::string what = card + " " + m.name;
    for (const MeasureCard &other : r.netlist.measures) {
        if (lower(other.name) == lower(m.name)) {
            r.fail(t[2].line, what + " is defined twice (first at " + r.mention(other.line) + ")");
        }
    }
    auto text = [](const Token &k) { return k.expression ? "{" + k.text + "}" : k.text.str(); };
    for (std::size_t i = 3; i < t.size();) {
        const Token &k = t[i];
        if (k.expression || (k.text != "=" && k.text != "(" && k.text != ")")) {
            m.tokens.push_back(text(k));
            ++i;
        } else if (k.text == "=") {
            ++i;
        } else if (k.text == ")") {
            r.fail(k.line, what + ": ')' without '('");
        } else {
            // A parenthesised group, joined to the word before it.
            const bool joined = i > 3 && !t[i - 1].expression && !is_separator(t[i - 1]);
            std::string group;
            int depth = 0;
            do {
                if (!t[i].expression) {
                    depth += t[i].text == "(" ? 1 : t[i].text == ")" ? -1 : 0;
                }
                group += text(t[i++]);
            } while (depth > 0 && i < t.size());
            if (depth > 0) {
                r.fail(k.line, what + ": '(' without ')'");
            }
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

} // namespace tolvan::reader
