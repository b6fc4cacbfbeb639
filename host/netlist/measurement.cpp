#include "host/netlist/measurement.h"

#include <algorithm>
#include <cmath>

#include "host/text/errors.h"
#include "host/text/numbers.h"

namespace tolvan {

namespace {

using Kind = Measurement::Kind;
using Crossing = Measurement::Crossing;
using Event = Measurement::Event;

[[noreturn]] void fail(const std::string &message) {
    throw InputError(".meas: " + message);
}

// The words with '=', '(' and ')' split off and '=' dropped: "VAL=0.5",
// "VAL = 0.5" and "VAL", "0.5" read alike, and so do "v(out)" and "v ( out )".
std::vector<std::string> words(const std::vector<std::string> &tokens) {
    std::vector<std::string> out;
    for (const std::string &token : tokens) {
        std::string word;
        for (char c : token) {
            if (c == '=' || c == '(' || c == ')') {
                if (!word.empty()) {
                    out.push_back(word);
                    word.clear();
                }
                if (c != '=') {
                    out.emplace_back(1, c);
                }
            } else {
                word += c;
            }
        }
        if (!word.empty()) {
            out.push_back(word);
        }
    }
    return out;
}

class Parser {
  public:
    Parser(std::vector<std::string> words, AnalysisCard::Kind analysis,
           const std::function<int(const std::string &)> &node)
        : words_(std::move(words)), analysis_(analysis), node_(node) {}

    Measurement parse() {
        Measurement measurement;
        const std::string head = next("a measurement");
        static const struct {
            const char *name;
            Kind kind;
        } statistics[] = {
            {"avg", Kind::Avg},        {"min", Kind::Min},      {"max", Kind::Max},
            {"pp", Kind::Pp},          {"rms", Kind::Rms},      {"integ", Kind::Integ},
            {"integral", Kind::Integ}, {"min_at", Kind::MinAt}, {"max_at", Kind::MaxAt}};
        for (const auto &s : statistics) {
            if (head == s.name) {
                measurement.kind = s.kind;
                measurement.item = item(measurement);
                window_options(measurement, nullptr, true);
                return measurement;
            }
        }
        if (head == "find") {
            measurement.item = item(measurement);
            const std::string how = next("AT or WHEN after FIND");
            if (how == "at") {
                measurement.kind = Kind::FindAt;
                measurement.at = number("AT");
                end();
            } else if (how == "when") {
                measurement.kind = Kind::FindWhen;
                condition(measurement, measurement.when);
                window_options(measurement, &measurement.when, false);
            } else {
                fail("expected AT or WHEN after FIND, not '" + words_[pos_ - 1] + "'");
            }
            return measurement;
        }
        if (head == "when") {
            measurement.kind = Kind::When;
            condition(measurement, measurement.when);
            window_options(measurement, &measurement.when, false);
            return measurement;
        }
        if (head == "trig") {
            measurement.kind = Kind::TrigTarg;
            trigger(measurement, measurement.when, "targ");
            if (next("TARG after TRIG") != "targ") {
                fail("expected TARG after the trigger, not '" + words_[pos_ - 1] + "'");
            }
            trigger(measurement, measurement.targ, "");
            end();
            return measurement;
        }
        if (head == "param") {
            fail("PARAM is not a measurement over results");
        }
        fail("unknown measurement '" + words_[pos_ - 1] + "'");
    }

  private:
    bool more() const { return pos_ < words_.size(); }
    std::string peek() const { return more() ? lower(words_[pos_]) : std::string(); }
    std::string next(const std::string &what) {
        if (!more()) {
            fail("missing " + what);
        }
        return lower(words_[pos_++]);
    }
    void end() {
        if (more()) {
            fail("unexpected '" + words_[pos_] + "'");
        }
    }

    double number(const std::string &what) {
        const std::string &text = more() ? words_[pos_] : std::string();
        const SpiceNumber n = parse_spice_number(text);
        if (!more() || !n.ok()) {
            fail(more() ? what + " is not a number: '" + text + "'" : "missing number for " + what);
        }
        ++pos_;
        return n.value;
    }

    // A signal: FORM ( NODE ), added to measurement.items; its index.
    int item(Measurement &measurement) {
        const std::string form = next("a signal");
        static const struct {
            const char *name;
            PrintItem::Form form;
        } forms[] = {{"v", PrintItem::Form::V},   {"vm", PrintItem::Form::Vm},
                     {"vp", PrintItem::Form::Vp}, {"vdb", PrintItem::Form::Vdb},
                     {"vr", PrintItem::Form::Vr}, {"vi", PrintItem::Form::Vi}};
        const auto found = std::find_if(std::begin(forms), std::end(forms),
                                        [&form](const auto &f) { return form == f.name; });
        if (form == "i" && peek() == "(") {
            return current(measurement);
        }
        if (found == std::end(forms) || peek() != "(") {
            fail("expected a signal such as v(node), not '" + words_[pos_ - 1] + "'");
        }
        if (found->form != PrintItem::Form::V && analysis_ != AnalysisCard::Kind::Ac) {
            fail("'" + words_[pos_ - 1] + "(...)' is only for AC measurements");
        }
        ++pos_;
        const std::string name = more() ? words_[pos_] : std::string();
        if (!more() || name == ")") {
            fail("missing node name in '" + form + "(...)'");
        }
        ++pos_;
        if (next("')' after the node name") != ")") {
            fail("expected ')' after the node name, not '" + words_[pos_ - 1] + "'");
        }
        const int index = node_(name);
        if (index < 0) {
            fail("unknown node '" + name + "'");
        }
        measurement.items.push_back({found->form, index});
        return static_cast<int>(measurement.items.size()) - 1;
    }

    // i(NAME): a source's current, which a .print must show (as a node of
    // its own, named i(NAME)).
    int current(Measurement &measurement) {
        ++pos_;
        const std::string name = more() ? words_[pos_] : std::string();
        if (!more() || name == ")") {
            fail("missing source name in 'i(...)'");
        }
        ++pos_;
        if (next("')' after the source name") != ")") {
            fail("expected ')' after the source name, not '" + words_[pos_ - 1] + "'");
        }
        const int index = node_("i(" + name + ")");
        if (index < 0) {
            fail("i(" + name + ") is not printed; a measure reads what .print shows");
        }
        measurement.items.push_back({PrintItem::Form::V, index});
        return static_cast<int>(measurement.items.size()) - 1;
    }

    bool at_item() const {
        if (pos_ + 1 >= words_.size() || words_[pos_ + 1] != "(") {
            return false;
        }
        const std::string form = lower(words_[pos_]);
        return form == "v" || form == "i" || form == "vm" || form == "vp" || form == "vdb" ||
               form == "vr" || form == "vi";
    }

    // SIGNAL=VALUE or SIGNAL=SIGNAL (WHEN).
    void condition(Measurement &measurement, Event &event) {
        event.item = item(measurement);
        if (at_item()) {
            event.other = item(measurement);
        } else {
            event.value = number("the level");
        }
    }

    // RISE|FALL|CROSS = n|LAST, at most one of them.
    bool crossing_option(const std::string &word, Event &event, bool &given) {
        static const struct {
            const char *word, *name;
            Crossing::Edge edge;
        } edges[] = {{"rise", "RISE", Crossing::Edge::Rise},
                     {"fall", "FALL", Crossing::Edge::Fall},
                     {"cross", "CROSS", Crossing::Edge::Cross}};
        const auto found = std::find_if(std::begin(edges), std::end(edges),
                                        [&word](const auto &e) { return word == e.word; });
        if (found == std::end(edges)) {
            return false;
        }
        const Crossing::Edge edge = found->edge;
        const char *const name = found->name;
        if (given) {
            fail("only one of RISE, FALL and CROSS may be given");
        }
        given = true;
        event.crossing.edge = edge;
        if (peek() == "last") {
            ++pos_;
            event.crossing.last = true;
            return true;
        }
        const std::string text = more() ? words_[pos_] : std::string();
        const double n = number(name);
        if (!(n >= 1.0) || n != std::floor(n) || n > 1e9) {
            fail(std::string(name) + " must be a whole number from 1, or LAST: '" + text + "'");
        }
        event.crossing.count = static_cast<int>(n);
        return true;
    }

    // TD is a time: an AC measurement reads and ignores it.
    std::optional<double> delay() {
        const double td = number("TD");
        if (analysis_ == AnalysisCard::Kind::Ac) {
            return std::nullopt;
        }
        return td;
    }

    // FROM, TO and TD to the end; with `event`, RISE/FALL/CROSS too. For
    // statistics TD raises the window's start; for crossings it is where
    // counting starts.
    void window_options(Measurement &measurement, Event *event, bool td_is_from) {
        bool crossing_given = false;
        std::optional<double> td;
        while (more()) {
            const std::string word = next("an option");
            if (word == "from") {
                measurement.from = number("FROM");
            } else if (word == "to") {
                measurement.to = number("TO");
            } else if (word == "td") {
                td = delay();
            } else if (event == nullptr || !crossing_option(word, *event, crossing_given)) {
                fail("unexpected '" + words_[pos_ - 1] + "'");
            }
        }
        if (td && td_is_from) {
            measurement.from = std::max(measurement.from.value_or(*td), *td);
        } else if (td) {
            event->td = *td;
        }
    }

    // TRIG/TARG: AT=x, or SIGNAL VAL=v [TD=t] [RISE|FALL|CROSS=n|LAST],
    // up to the word `stop`.
    void trigger(Measurement &measurement, Event &event, const std::string &stop) {
        if (peek() == "at") {
            ++pos_;
            event.at = number("AT");
            return;
        }
        event.item = item(measurement);
        bool value_given = false, crossing_given = false;
        while (more() && peek() != stop) {
            const std::string word = next("an option");
            if (word == "val") {
                event.value = number("VAL");
                value_given = true;
            } else if (word == "td") {
                event.td = delay().value_or(0.0);
            } else if (!crossing_option(word, event, crossing_given)) {
                fail("unexpected '" + words_[pos_ - 1] + "'");
            }
        }
        if (!value_given) {
            fail("missing VAL for the signal of TRIG or TARG");
        }
    }

    std::vector<std::string> words_;
    std::size_t pos_ = 0;
    AnalysisCard::Kind analysis_;
    const std::function<int(const std::string &)> &node_;
};

} // namespace

Measurement parse_measure(const std::vector<std::string> &tokens, AnalysisCard::Kind analysis,
                          const std::function<int(const std::string &name)> &node) {
    return Parser(words(tokens), analysis, node).parse();
}
} // namespace tolvan
