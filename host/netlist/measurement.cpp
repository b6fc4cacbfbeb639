/*
 * Parses the words of a .meas card into a Measurement and later fills in the fields that had to
 * wait for other measures. Words are first split at '=' and parentheses, then a one-pass parser
 * picks the form from the first word and reads signals, levels and options from there. A field
 * written {...} goes to the caller's expression reader: a value known at once is stored, and
 * anything else is recorded as deferred with a 0 in its place. Once the earlier measures are
 * taken, with_earlier returns a copy with the deferred fields computed, and that copy is the one
 * to evaluate.
 */
#include "host/netlist/measurement.h"

#include <algorithm>
#include <cmath>

#include "host/text/errors.h"
#include "host/text/expression.h"
#include "host/text/numbers.h"

namespace tolvan {

namespace {

using Kind = Measurement::Kind;
using Crossing = Measurement::Crossing;
using Event = Measurement::Event;
using Field = Measurement::Field;

[[noreturn]] void fail(const std::string &message) {
    throw InputError(".meas: " + message);
}

// Comparisons with NaN are false, so NaN is refused. The upper bound keeps the later cast to int
// in range. 3 passes; 0, 2.5 and 2e9 do not.
bool valid_count(double n) {
    return n >= 1.0 && n == std::floor(n) && n <= 1e9;
}

// Good for one parse, which moves the result out. It keeps a reference to `node` and a pointer to
// the expression reader, so both must outlive it. The words come from split_measure_words and are
// never empty, which is why front() can be called on a word without a check.
class Parser {
  public:
    Parser(std::vector<std::string> words, AnalysisCard::Kind analysis,
           const std::function<int(const std::string &)> &node, const ExpressionReader *expression)
        : words_(std::move(words)), analysis_(analysis), node_(node), expression_(expression) {}

    Measurement parse() {
        // An alias of the member, not a local copy: number() adds to measurement_.deferred, and
        // is_when() compares addresses with measurement_.when. With a separate object, the WHEN
        // event would be taken for the TARG one.
        Measurement &measurement = measurement_;
        measurement.analysis = analysis_;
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
                // Reads to the last word, so no end() is needed after it. There is no event here,
                // so RISE, FALL and CROSS are refused as unexpected.
                window_options(measurement, nullptr, true);
                return std::move(measurement);
            }
        }
        if (head == "find" || head == "deriv" || head == "derivative") {
            const bool find = head == "find";
            const std::string name = find ? "FIND" : "DERIV";
            measurement.item = item(measurement);
            const std::string how = next("AT or WHEN after " + name);
            if (how == "at") {
                measurement.kind = find ? Kind::FindAt : Kind::DerivAt;
                measurement.at = number("AT", Field::At);
                end();
            } else if (how == "when") {
                measurement.kind = find ? Kind::FindWhen : Kind::DerivWhen;
                condition(measurement, measurement.when);
                window_options(measurement, &measurement.when, false);
            } else {
                // next() has already moved on, so the word at fault is at pos_ - 1, in its
                // original spelling.
                fail("expected AT or WHEN after " + name + ", not '" + words_[pos_ - 1] + "'");
            }
            return std::move(measurement);
        }
        if (head == "when") {
            measurement.kind = Kind::When;
            condition(measurement, measurement.when);
            window_options(measurement, &measurement.when, false);
            return std::move(measurement);
        }
        if (head == "trig") {
            measurement.kind = Kind::TrigTarg;
            // Stops before the word targ without consuming it; the next() below takes it.
            trigger(measurement, measurement.when, "targ");
            if (next("TARG after TRIG") != "targ") {
                fail("expected TARG after the trigger, not '" + words_[pos_ - 1] + "'");
            }
            // An empty stop matches no word, so the target's options run to the end of the card.
            trigger(measurement, measurement.targ, "");
            end();
            return std::move(measurement);
        }
        if (head == "param") {
            measurement.kind = Kind::Param;
            const std::string text = more() ? words_[pos_] : std::string();
            // The expression must be the last word. The !more() test comes first because front()
            // on the empty text would be undefined.
            if (!more() || text.front() != '{' || pos_ + 1 != words_.size()) {
                fail("PARAM takes one expression, PARAM={expression of .param values and "
                     "earlier measures}");
            }
            // PARAM has no field of its own: its value is kept in `at`, whether known now or
            // filled in by with_earlier.
            measurement.at = number("PARAM", Field::Value);
            return std::move(measurement);
        }
        fail("unknown measurement '" + words_[pos_ - 1] + "'");
    }

  private:
    bool more() const { return pos_ < words_.size(); }
    // Gives an empty string at the end, which equals no word, so callers can compare without
    // asking more() first.
    std::string peek() const { return more() ? lower(words_[pos_]) : std::string(); }
    // Returns the word in lower case for matching and steps past it; messages quote words_[pos_ -
    // 1] to show it as written.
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

    // A number, or an expression written {...}: its value now, or 0 and
    // `field` deferred to when the earlier measures it names are taken.
    double number(const std::string &what, Field field) {
        const std::string text = more() ? words_[pos_] : std::string();
        if (!text.empty() && text.front() == '{') {
            if (expression_ == nullptr) {
                fail("an expression is not allowed here: '" + text + "'");
            }
            FieldExpression found;
            try {
                found = (*expression_)(text);
            } catch (const InputError &error) {
                // Adds which field the expression belongs to, which the expression reader does not
                // know.
                fail("the expression " + text + " for " + what + ": " + error.what());
            }
            ++pos_;
            if (found.value) {
                return *found.value;
            }
            // The 0.0 returned next is only a placeholder. A caller that checks the value must
            // first see whether deferred has grown, as crossing_option does.
            measurement_.deferred.push_back(
                {field, text, std::move(found.expression), std::move(found.measures)});
            return 0.0;
        }
        const SpiceNumber n = parse_spice_number(text);
        // The end of the words is tested first, because the empty text would otherwise be reported
        // as a bad number.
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
        // i(...) is not in the table of forms, so it has to be caught before the test that refuses
        // unknown forms.
        if (form == "i" && peek() == "(") {
            return current(measurement);
        }
        if (found == std::end(forms) || peek() != "(") {
            fail("expected a signal such as v(node), not '" + words_[pos_ - 1] + "'");
        }
        // Outside AC only the plain v form is accepted.
        if (found->form != PrintItem::Form::V && analysis_ != AnalysisCard::Kind::Ac) {
            fail("'" + words_[pos_ - 1] + "(...)' is only for AC measurements");
        }
        ++pos_;
        std::string name = more() ? words_[pos_] : std::string();
        if (!more() || name == ")") {
            fail("missing node name in '" + form + "(...)'");
        }
        ++pos_;
        // v(a,b): the comma inside the word or a word of its own.
        std::string reference;
        // Tells v(a), which has no reference, from v(a,), whose reference is missing and is an
        // error below.
        bool differential = true;
        // Handles "a,b" as one word, then "a" "," "b", then "a" ",b". All three give name a and
        // reference b.
        if (const std::size_t comma = name.find(','); comma != std::string::npos) {
            reference = name.substr(comma + 1);
            name.erase(comma);
        } else if (peek() == ",") {
            ++pos_;
            // A ')' straight after the comma is left in place, so the bracket check still passes
            // and the message below reports the missing name.
            reference = more() && words_[pos_] != ")" ? words_[pos_++] : std::string();
        } else if (!peek().empty() && peek().front() == ',') {
            reference = words_[pos_++].substr(1);
        } else {
            differential = false;
        }
        if (next("')' after the node name") != ")") {
            fail("expected ')' after the node name, not '" + words_[pos_ - 1] + "'");
        }
        const std::string written =
            form + "(" + name + (differential ? "," + reference : std::string()) + ")";
        if (name.empty() || (differential && reference.empty())) {
            fail("missing node name in '" + written + "'");
        }
        const int index = node_(name);
        if (index < 0) {
            fail("unknown node '" + name + "'");
        }
        // 0 is ground, so a signal without a reference is measured against ground.
        int reference_index = 0;
        if (!reference.empty()) {
            reference_index = node_(reference);
            if (reference_index < 0) {
                fail("unknown node '" + reference + "'");
            }
        }
        measurement.items.push_back({found->form, index, reference_index});
        measurement.names.push_back(written);
        // Events and measurements refer to a signal by this index into items.
        return static_cast<int>(measurement.items.size()) - 1;
    }

    // i(NAME): a source's current, which a .print must show (as a node of
    // its own, named i(NAME)).
    int current(Measurement &measurement) {
        // item() has seen the '(' but not consumed it.
        ++pos_;
        const std::string name = more() ? words_[pos_] : std::string();
        if (!more() || name == ")") {
            fail("missing source name in 'i(...)'");
        }
        ++pos_;
        if (next("')' after the source name") != ")") {
            fail("expected ')' after the source name, not '" + words_[pos_ - 1] + "'");
        }
        // The current is looked up as a node literally named "i(NAME)", so i(V1) exists only if
        // the node function knows that name. It is then read with form V, like a node voltage.
        const int index = node_("i(" + name + ")");
        if (index < 0) {
            fail("i(" + name + ") is not printed; a measure reads what .print shows");
        }
        measurement.items.push_back({PrintItem::Form::V, index});
        return static_cast<int>(measurement.items.size()) - 1;
    }

    // Looks ahead two words without consuming them, so a level can be told from a second signal.
    // The forms must match those item() accepts: one missing here would be read as a number and
    // refused.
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
        // The '=' is already gone, so "v(a)=v(b)" continues with v and (, and sets `other`, while
        // "v(a)=0.5" continues with 0.5 and sets `value`.
        if (at_item()) {
            event.other = item(measurement);
        } else {
            event.value = number("the level",
                                 &event == &measurement.when ? Field::WhenValue : Field::TargValue);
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
        // A deferred count comes back as the placeholder 0, which valid_count would refuse. A
        // grown list shows that case, and with_earlier then checks the real number.
        const std::size_t deferred = measurement_.deferred.size();
        const double n = number(name, is_when(event) ? Field::WhenCount : Field::TargCount);
        if (measurement_.deferred.size() > deferred) {
            return true; // checked once its value is known
        }
        if (!valid_count(n)) {
            fail(std::string(name) + " must be a whole number from 1, or LAST: '" + text + "'");
        }
        event.crossing.count = static_cast<int>(n);
        return true;
    }

    // Goes by address, not contents: `event` must be a member of measurement_ itself.
    bool is_when(const Event &event) const { return &event == &measurement_.when; }

    // TD is a time: an AC measurement reads and ignores it.
    std::optional<double> delay(Field field) {
        const std::size_t deferred = measurement_.deferred.size();
        const double td = number("TD", field);
        // The value must still be well formed in AC, but a deferred one is taken off again. Left
        // in, it would be computed later, and a failure in the earlier measure would fail this one
        // for a delay that is not used.
        if (measurement_.deferred.size() > deferred && analysis_ == AnalysisCard::Kind::Ac) {
            measurement_.deferred.pop_back();
        }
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
        const Field td_field = td_is_from ? Field::Td : Field::WhenTd;
        while (more()) {
            const std::string word = next("an option");
            if (word == "from") {
                measurement.from = number("FROM", Field::From);
            } else if (word == "to") {
                measurement.to = number("TO", Field::To);
            } else if (word == "td") {
                // Empty for AC, in which case neither td field is touched below.
                td = delay(td_field);
            } else if (event == nullptr || !crossing_option(word, *event, crossing_given)) {
                fail("unexpected '" + words_[pos_ - 1] + "'");
            }
        }
        if (td && td_is_from) {
            measurement.td = *td;
        } else if (td) {
            event->td = *td;
        }
    }

    // TRIG/TARG: AT=x, or SIGNAL VAL=v [TD=t] [RISE|FALL|CROSS=n|LAST],
    // up to the word `stop`.
    void trigger(Measurement &measurement, Event &event, const std::string &stop) {
        const bool when = is_when(event);
        if (peek() == "at") {
            ++pos_;
            event.at = number("AT", when ? Field::WhenAt : Field::TargAt);
            // AT takes no further options. Whatever follows is left for parse(), which then
            // expects TARG or the end.
            return;
        }
        event.item = item(measurement);
        // Both flags are local, so TRIG and TARG may each have one edge option and each need a VAL
        // of their own.
        bool value_given = false, crossing_given = false;
        while (more() && peek() != stop) {
            const std::string word = next("an option");
            if (word == "val") {
                event.value = number("VAL", when ? Field::WhenValue : Field::TargValue);
                value_given = true;
            } else if (word == "td") {
                // In AC the delay is dropped, and the event's td becomes 0.
                event.td = delay(when ? Field::WhenTd : Field::TargTd).value_or(0.0);
            } else if (!crossing_option(word, event, crossing_given)) {
                fail("unexpected '" + words_[pos_ - 1] + "'");
            }
        }
        // A flag is needed because the value itself cannot show it: VAL=0 is valid, and a deferred
        // VAL also reads 0.
        if (!value_given) {
            fail("missing VAL for the signal of TRIG or TARG");
        }
    }

    std::vector<std::string> words_;
    std::size_t pos_ = 0;
    AnalysisCard::Kind analysis_;
    const std::function<int(const std::string &)> &node_;
    const ExpressionReader *expression_;
    Measurement measurement_;
};

} // namespace

// "v(out)=0.5" becomes v, (, out, ) and 0.5: parentheses are kept as words and '=' only separates.
// No empty word is ever produced, which the parser relies on.
std::vector<std::string> split_measure_words(const std::vector<std::string> &tokens) {
    std::vector<std::string> out;
    for (const std::string &token : tokens) {
        std::string word;
        // Counted afresh for each token, so an expression must arrive in one piece. In
        // "at={a*(b+1)}" only the first '=' splits, giving at and {a*(b+1)}.
        int braces = 0; // an expression {...} is one word, whatever it holds
        for (char c : token) {
            braces += c == '{' ? 1 : c == '}' ? -1 : 0;
            if (braces == 0 && c != '}' && (c == '=' || c == '(' || c == ')')) {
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

Measurement parse_measure(const std::vector<std::string> &tokens, AnalysisCard::Kind analysis,
                          const std::function<int(const std::string &name)> &node) {
    // Without an expression reader, a {...} field is an error.
    return Parser(split_measure_words(tokens), analysis, node, nullptr).parse();
}

Measurement parse_measure(const std::vector<std::string> &tokens, AnalysisCard::Kind analysis,
                          const std::function<int(const std::string &name)> &node,
                          const ExpressionReader &expression) {
    return Parser(split_measure_words(tokens), analysis, node, &expression).parse();
}

// On failure the result is empty and `why` holds the reason; on success `why` is left alone. The
// given measurement is not changed, so it can be filled in again with other earlier values.
std::optional<Measurement> with_earlier(const Measurement &measurement,
                                        const std::vector<std::optional<double>> &earlier,
                                        const std::vector<std::string> &names, std::string &why) {
    Measurement out = measurement;
    // The copy has nothing left to wait for; the loop reads the list from the original.
    out.deferred.clear();
    for (const Measurement::Deferred &d : measurement.deferred) {
        std::vector<double> inputs;
        for (std::size_t m : d.measures) {
            // A measure that has not been taken and one that failed are treated alike: both fail
            // this one. With d.measures {0, 2} and earlier {1.5, none, 4}, the inputs are {1.5,
            // 4}, since the missing entry 1 is not asked for.
            if (m >= earlier.size() || !earlier[m]) {
                why = (m < names.size() ? names[m] : std::string("an earlier measure")) + " failed";
                return std::nullopt;
            }
            inputs.push_back(*earlier[m]);
        }
        double value = 0.0;
        try {
            ExpressionScratch scratch;
            value = d.expression->evaluate(inputs, 0.0, scratch);
        } catch (const ExpressionError &error) {
            why = d.text + ": " + error.what();
            return std::nullopt;
        }
        // A PARAM result is let through even when infinite or NaN, as it is the measure's own
        // value. In a level, time or count it would spoil the search, so there it fails.
        if (!std::isfinite(value) && d.field != Field::Value) {
            why = d.text + " is not a finite number";
            return std::nullopt;
        }
        switch (d.field) {
        // PARAM and AT share one slot, as in parse().
        case Field::Value:
        case Field::At:
            out.at = value;
            break;
        case Field::From:
            out.from = value;
            break;
        case Field::To:
            out.to = value;
            break;
        case Field::Td:
            out.td = value;
            break;
        case Field::WhenValue:
            out.when.value = value;
            break;
        case Field::WhenTd:
            out.when.td = value;
            break;
        case Field::WhenAt:
            out.when.at = value;
            break;
        case Field::TargValue:
            out.targ.value = value;
            break;
        case Field::TargTd:
            out.targ.td = value;
            break;
        case Field::TargAt:
            out.targ.at = value;
            break;
        case Field::WhenCount:
        case Field::TargCount:
            // This is the check crossing_option skipped for a deferred count. It must come before
            // the cast, which is undefined for a double outside int's range.
            if (!valid_count(value)) {
                why = d.text + " = " + format_brief(value) +
                      " is no crossing's number (a whole number from 1)";
                return std::nullopt;
            }
            (d.field == Field::WhenCount ? out.when : out.targ).crossing.count =
                static_cast<int>(value);
            break;
        }
    }
    return out;
}
} // namespace tolvan
