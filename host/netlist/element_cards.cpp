// The element cards: V sources, E and B elements, and the dispatch of one
// statement of the second pass or of a subcircuit's body.
#include "host/netlist/reader.h"

#include <algorithm>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "host/netlist/commands.h"
#include "host/text/expression.h"
#include "host/text/numbers.h"

namespace tolvan::reader {

namespace {

// A dot-command of the second pass, or of a subcircuit's body.
void command_card(Reader &r, const Statement &t, const Context &c) {
    const Command *command = find_command(t[0].text);
    // A command that belongs to another pass gets the same error as one that is not in the table
    // at all.
    if (command == nullptr || command->pass != Pass::Cards) {
        r.fail(t[0].line, "unknown command '" + excerpt(t[0].text) + "'");
    }
    if (!c.top() && command->in_subcircuit == InSubcircuit::Refused) {
        r.fail(t[0].line, t[0].text + " cannot be inside a subcircuit");
    }
    // std::get throws std::bad_variant_access when the handler holds another alternative, so an
    // entry with Pass::Cards has to hold a CardHandler.
    std::get<CardHandler>(command->handler)(r, t, c);
}

// The waveform's values from tokens[i]: the required ones, then as many
// of the optional ones as are given; the others are NaN.
void waveform(Reader &r, const Statement &tokens, std::size_t &i, const std::string &key,
              SourceCard &s, const Context &c) {
    // The names stand in the order the values are written, and the first `required` of them must
    // be given. The names serve the error messages, and their count fixes how many values the
    // waveform stores.
    struct Shape {
        const char *key;
        Waveform::Kind kind;
        std::size_t required;
        std::vector<const char *> names;
    };
    static const Shape shapes[] = {
        {"step", Waveform::Kind::Step, 3, {"v0", "v1", "tdelay"}},
        {"sin", Waveform::Kind::Sin, 2, {"vo", "va", "freq", "td", "theta", "phase"}},
        {"pulse", Waveform::Kind::Pulse, 2, {"v1", "v2", "td", "tr", "tf", "pw", "per"}},
        {"exp", Waveform::Kind::Exp, 2, {"v1", "v2", "td1", "tau1", "td2", "tau2"}},
        {"sffm", Waveform::Kind::Sffm, 2, {"vo", "va", "fc", "mdi", "fs", "phasec", "phases"}},
    };
    // On entry i is one past the waveform's keyword, so tokens[i - 1] is that keyword as the user
    // spelled it, while `key` is its lower-case form. On return i is one past the last token the
    // waveform took.
    const std::string wave = tokens[i - 1].text;
    const int line = tokens[i - 1].line;
    if (key == "pwl") {
        s.wave.kind = Waveform::Kind::Pwl;
        while (is_value(tokens, i)) {
            // k counts the values stored so far: even ones are times and odd ones are voltages or
            // currents. The fourth value has k = 3 and is reported as "v2".
            const std::size_t k = s.wave.args.size();
            const std::string what =
                s.name + " PWL " + (k % 2 == 0 ? "t" : "v") + std::to_string(k / 2 + 1);
            s.wave.args.push_back(value(r, tokens[i++], what, c));
        }
        const std::vector<double> &a = s.wave.args;
        if (a.empty() || a.size() % 2 != 0) {
            r.fail(line, s.name + ": PWL takes pairs of time and value");
        }
        // Only a falling time is refused. Equal times pass, so 0 0 1 0 1 5 is accepted and
        // describes a jump from 0 to 5 at time 1.
        for (std::size_t k = 2; k < a.size(); k += 2) {
            if (a[k] < a[k - 2]) {
                r.fail(line, s.name + ": PWL times must not decrease (t" +
                                 std::to_string(k / 2 + 1) + " = " + format_brief(a[k]) +
                                 " after " + format_brief(a[k - 2]) + ")");
            }
        }
        // r=time (repeat from there after the last point) and td=delay.
        while (i + 1 < tokens.size() && is_equals(tokens[i + 1]) && !tokens[i].expression &&
               (lower(tokens[i].text) == "r" || lower(tokens[i].text) == "td")) {
            const std::string option = lower(tokens[i].text);
            const int at = tokens[i].line;
            i += 2;
            const double v = value_at(r, tokens, i++, s.name + " PWL " + option, c);
            if (option == "r") {
                // a[a.size() - 2] is the last time. For times 0, 1 and 3, r=1 is accepted but r=3
                // is not, as nothing would be left to repeat; with a single point no r fits.
                // Writing the test as a negated range also refuses NaN.
                if (!(v >= a.front() && v < a[a.size() - 2])) {
                    r.fail(at, s.name + ": PWL r=" + format_brief(v) +
                                   " must be at or after the first time and before the last (" +
                                   format_brief(a[a.size() - 2]) + ")");
                }
                s.wave.repeat = v;
            } else {
                if (!(v >= 0.0)) {
                    r.fail(at, s.name + ": PWL td=" + format_brief(v) + " must not be negative");
                }
                s.wave.delay = v;
            }
        }
        // PWL has no entry in `shapes`, so it must leave before the search below.
        return;
    }
    // The result is dereferenced without a test against the end, so `key` must be in the table.
    // The list of keywords in source_card guarantees this: a new waveform has to be added in both
    // places.
    const Shape &shape = *std::find_if(std::begin(shapes), std::end(shapes),
                                       [&](const Shape &sh) { return key == sh.key; });
    s.wave.kind = shape.kind;
    // After this loop args has one entry for each name, so a position identifies a parameter.
    // SIN(0 1) stores 0, 1 and four NaNs. An optional value cannot be skipped: at the first token
    // that is not a value i stops moving, and the remaining entries become NaN.
    for (std::size_t a = 0; a < shape.names.size(); ++a) {
        const std::string what = s.name + " " + wave + " " + shape.names[a];
        if (a < shape.required) {
            s.wave.args.push_back(value_at(r, tokens, i++, what, c));
        } else if (is_value(tokens, i)) {
            s.wave.args.push_back(value(r, tokens[i++], what, c));
        } else {
            s.wave.args.push_back(std::numeric_limits<double>::quiet_NaN());
        }
    }
}

// Shared end of the element cards that drive their output node. The index given to drive is the
// place the push fills, so nothing may be added to the elements in between, and the name must be
// read before the element is moved away.
void add_element(Reader &r, ElementCard e) {
    const int index = static_cast<int>(r.netlist.elements.size());
    for (int input : e.inputs) {
        use(r, input, e.line);
    }
    drive(r, e.output_node, Node::Driver::Element, index, e.name, e.line);
    r.netlist.elements.push_back(std::move(e));
}

} // namespace

void statement(Reader &r, const Statement &t, Context &c) {
    // The first letter alone, in either case, selects the card, so a statement must have a first
    // token with at least one character.
    switch (lower_char(t[0].text[0])) {
    case 'v':
    case 'i':
        source_card(r, t, c);
        break;
    case 'r':
        resistor_card(r, t, c);
        break;
    case 'g':
        transconductance_card(r, t, c);
        break;
    case 'c':
    case 'l':
        // No break follows because refused_reactive_card ends in r.fail, which the callers here
        // rely on not to return. If it did, the statement would run on into instance_card.
        refused_reactive_card(r, t);
    case 'x':
        instance_card(r, t, c);
        break;
    case 'e':
        gain_card(r, t, c);
        break;
    case 'b':
        behavioural_card(r, t, c);
        break;
    case '.':
        command_card(r, t, c);
        break;
    default:
        r.fail(t[0].line, "unknown element '" + excerpt(t[0].text) +
                              "' (this host knows V and I sources, R, E, G and B elements and X "
                              "instances)");
    }
}

// Vname n+ n- [[DC] v | DC=v] [AC mag [phase]] [STEP ... | SIN(...) |
// PULSE(...) | EXP(...) | SFFM(...) | PWL(...) [r=t] [td=t]], and Iname
// alike. A V source whose negative node is ground drives its positive node;
// an I source and a floating V source are branches of the resistive network.
void source_card(Reader &r, const Statement &all, const Context &c) {
    // Brackets and commas are dropped, so SIN(0, 1) and SIN 0 1 read the same. An expression token
    // stays whatever its text is, since it stands for a value.
    Statement tokens;
    for (const Token &t : all) {
        if (t.expression || (t.text != "(" && t.text != ")" && t.text != ",")) {
            tokens.push_back(t);
        }
    }
    SourceCard s;
    s.name = c.prefix + tokens[0].text;
    s.line = tokens[0].line;
    unique_name(r, s.name, s.line);
    const bool current = lower_char(tokens[0].text[0]) == 'i';
    if (tokens.size() < 3) {
        r.fail(s.line, s.name + (current ? ": expected 'Iname n+ n- ...'"
                                         : ": expected 'Vname n+ n- ...'"));
    }
    s.node = node_in(r, tokens[1], c);
    const int negative = node_in(r, tokens[2], c);
    std::size_t i = 3;
    // A bare DC value is recognised only here, directly after the nodes. Later in the card it
    // needs the DC keyword.
    if (is_value(tokens, i)) {
        s.dc = value(r, tokens[i++], s.name + " DC", c);
        s.has_dc = true;
    }
    bool has_ac = false;
    auto skip_equals = [&] {
        if (i < tokens.size() && is_equals(tokens[i])) {
            ++i;
        }
    };
    while (i < tokens.size()) {
        // An expression where a keyword should be gets an empty key, which matches no branch and
        // ends in the unknown parameter error.
        const std::string key = tokens[i].expression ? "" : lower(tokens[i].text);
        const int line = tokens[i].line;
        // Stepping past the keyword first lets each branch start at its value, and leaves the
        // keyword at tokens[i - 1], where waveform and the error below look for it.
        ++i;
        if (key == "dc") {
            // This also catches a bare value followed by the keyword, as in V1 a 0 5 DC 3, because
            // the bare value has already set has_dc.
            if (s.has_dc) {
                r.fail(line, s.name + ": DC given twice");
            }
            skip_equals();
            s.dc = value_at(r, tokens, i++, s.name + " DC", c);
            s.has_dc = true;
        } else if (key == "ac") {
            if (has_ac) {
                r.fail(line, s.name + ": AC given twice");
            }
            has_ac = true;
            skip_equals();
            s.ac_magnitude = value_at(r, tokens, i++, s.name + " AC", c);
            // The phase is optional: a following keyword such as SIN is left for the next turn of
            // the loop.
            if (is_value(tokens, i)) {
                s.ac_phase_deg = value(r, tokens[i++], s.name + " AC phase", c);
            }
        } else if (key == "step" || key == "sin" || key == "pulse" || key == "pwl" ||
                   key == "exp" || key == "sffm") {
            // The kind doubles as the record that a waveform was read, because waveform sets it
            // for each keyword it accepts.
            if (s.wave.kind != Waveform::Kind::None) {
                r.fail(line, s.name + ": more than one waveform");
            }
            waveform(r, tokens, i, key, s, c);
        } else {
            r.fail(line, s.name + ": unknown source parameter '" + tokens[i - 1].text + "'");
        }
    }
    const int index = static_cast<int>(r.netlist.sources.size());
    if (current || negative != 0) {
        DeviceCard d;
        d.kind = current ? DeviceCard::Kind::CurrentSource : DeviceCard::Kind::VoltageSource;
        d.name = s.name;
        d.line = s.line;
        d.positive = s.node;
        d.negative = negative;
        d.source = index;
        r.netlist.sources.push_back(s);
        add_device(r, std::move(d));
        return;
    }
    drive(r, s.node, Node::Driver::Source, index, s.name, s.line);
    r.netlist.sources.push_back(s);
}

namespace {

// Ename out 0 POLY(1) inp inn p0 p1 ...: out = sum_k pk (v(inp) - v(inn))^k,
// a B element's expression of its two inputs.
void polynomial_card(Reader &r, const Statement &all, const Context &c) {
    Statement tokens;
    for (const Token &t : all) {
        if (t.expression || (t.text != "(" && t.text != ")" && t.text != ",")) {
            tokens.push_back(t);
        }
    }
    ElementCard e;
    e.kind = ElementCard::Kind::Behavioural;
    e.name = c.prefix + tokens[0].text;
    e.line = tokens[0].line;
    unique_name(r, e.name, e.line);
    const std::string usage = e.name + ": expected 'Ename out 0 POLY(1) inp inn p0 p1 ...'";
    // Without the brackets the shortest card is Ename out 0 POLY 1 inp inn p0, which is eight
    // tokens. The coefficients therefore start at tokens[7].
    if (tokens.size() < 8) {
        r.fail(e.line, usage);
    }
    if (tokens[4].text != "1") {
        r.fail(tokens[4].line, e.name + ": POLY(" + excerpt(tokens[4].text) +
                                   ") has more than one control; this host takes POLY(1)");
    }
    e.output_node = node_in(r, tokens[1], c);
    // Both controls get a place even if they are the same node, because the expression addresses
    // them by position: 0 for inp and 1 for inn.
    e.inputs = {node_in(r, tokens[5], c), node_in(r, tokens[6], c)};
    // In the expression language, v(p) and v(n) read the two inputs.
    std::string text;
    // Coefficients 1, 2 and 3 build (1) + (2)*(v(p) - v(n)) + (3)*(v(p) - v(n))^2. The brackets
    // keep a negative coefficient together with its sign.
    for (std::size_t i = 7; i < tokens.size(); ++i) {
        const std::size_t k = i - 7;
        const double p = value(r, tokens[i], e.name + " POLY p" + std::to_string(k), c);
        text += (k == 0 ? "(" : " + (") + format_double(p) + ")";
        if (k > 0) {
            text += "*(v(p) - v(n))" + (k > 1 ? "^" + std::to_string(k) : std::string());
        }
    }
    ExpressionNames names;
    // The result is an index into e.inputs. The text is built above from p and n alone, so any
    // name but p can only be n.
    names.voltage = [](std::string_view node) -> std::size_t { return node == "p" ? 0 : 1; };
    e.expression = std::make_shared<const Expression>(Expression::compile(text, names));
    add_element(r, std::move(e));
}

} // namespace

// Ename out+ out- inp inn gain: with out- at ground it drives out+; else a
// floating branch of the resistive network. Ename out 0 VALUE={expression}
// is a B element; Ename out 0 POLY(1) ... a polynomial of one control.
void gain_card(Reader &r, const Statement &tokens, const Context &c) {
    // An expression in the fourth place gives an empty form, so its text cannot be mistaken for
    // the VALUE or POLY keyword.
    const std::string form =
        tokens.size() > 3 && !tokens[3].expression ? lower(tokens[3].text) : "";
    if (form == "value" || form == "poly") {
        if (!is_ground(tokens[2])) {
            r.fail(tokens[2].line, c.prefix + tokens[0].text + ": " + tokens[3].text +
                                       " needs the second node at 0, not '" +
                                       excerpt(tokens[2].text) + "'");
        }
        if (form == "poly") {
            polynomial_card(r, tokens, c);
            return;
        }
        // Read as Bname out 0 V=...: the same expression, nodes and errors.
        Statement as_b = tokens;
        // Only the keyword changes. Ename out 0 VALUE = {expression} already has the token order
        // of a B card, so after this it meets the test at the start of behavioural_card.
        as_b[3] = Token{"v", tokens[3].line};
        behavioural_card(r, as_b, c);
        return;
    }
    ElementCard e;
    e.kind = ElementCard::Kind::Gain;
    e.name = c.prefix + tokens[0].text;
    e.line = tokens[0].line;
    // polynomial_card and behavioural_card call unique_name themselves, so this call stands after
    // those two forms have returned and a card's name goes through it once.
    unique_name(r, e.name, e.line);
    if (tokens.size() != 6) {
        r.fail(e.line, e.name + ": expected 'Ename out+ out- inp inn gain'");
    }
    // build_network turns this device into a voltage row. With gain 10 the row reads v(out+) -
    // v(out-) - 10 v(inp) + 10 v(inn) = 0, and the current through the branch is its unknown.
    if (!is_ground(tokens[2])) {
        DeviceCard d;
        d.kind = DeviceCard::Kind::Vcvs;
        d.name = e.name;
        d.line = e.line;
        d.positive = node_in(r, tokens[1], c);
        d.negative = node_in(r, tokens[2], c);
        d.control_positive = node_in(r, tokens[3], c);
        d.control_negative = node_in(r, tokens[4], c);
        // add_device only stores the card, so the control nodes are passed to use here. For the
        // grounded form below, add_element does it.
        use(r, d.control_positive, d.line);
        use(r, d.control_negative, d.line);
        d.value = value(r, tokens[5], d.name + " gain", c);
        add_device(r, std::move(d));
        return;
    }
    e.output_node = node_in(r, tokens[1], c);
    e.inputs = {node_in(r, tokens[3], c), node_in(r, tokens[4], c)};
    e.gain = value(r, tokens[5], e.name + " gain", c);
    add_element(r, std::move(e));
}

// Bname out 0 V=expression, where the expression reads v(node), time
// and parameters.
void behavioural_card(Reader &r, const Statement &tokens, const Context &c) {
    ElementCard b;
    b.kind = ElementCard::Kind::Behavioural;
    b.name = c.prefix + tokens[0].text;
    b.line = tokens[0].line;
    unique_name(r, b.name, b.line);
    // The six tokens are the name, two nodes, V or I, the equals sign and at least one token of
    // expression, so tokens[5] exists from here on.
    if (tokens.size() < 6 || !is_equals(tokens[4]) ||
        (lower(tokens[3].text) != "v" && lower(tokens[3].text) != "i")) {
        r.fail(b.line, b.name + ": expected 'Bname out 0 V={expression}'");
    }
    // I=: a current from out through it to the second node, a branch of
    // the resistive network whose value is the element's unknown.
    const bool current = lower(tokens[3].text) == "i";
    if (!current && !is_ground(tokens[2])) {
        r.fail(tokens[2].line, b.name + ": the second node of a B element must be 0, not '" +
                                   excerpt(tokens[2].text) + "'");
    }
    b.output_node = node_in(r, tokens[1], c);
    std::size_t i = 5;
    std::string text;
    if (tokens.size() == 6 && tokens[5].expression) {
        text = tokens[5].text;
    } else {
        // An expression spread over several tokens is joined with blanks. Each braced part gets
        // brackets so that it stays one operand: 2 * {a+b} becomes 2 * (a+b), not 2 * a+b.
        for (; i < tokens.size(); ++i) {
            text += (i == 5 ? "" : " ") +
                    (tokens[i].expression ? "(" + tokens[i].text + ")" : tokens[i].text.str());
        }
    }
    const std::string what = b.name + (current ? " I" : " V");
    try {
        ExpressionNames names;
        names.name = [&](std::string_view name) {
            // Tested before the lookup, so in a B element `time` means the simulation time even
            // where a parameter has that name.
            if (name == "time") {
                return Binding::of_time();
            }
            return Binding::of_value(lookup(r, *c.scope, name, b.line, what));
        };
        // Gives the position of the node in b.inputs and adds the node on its first use. In
        // v(a)*v(a) both reads get index 0 and the element has one input. The inputs are therefore
        // complete only after compile has run.
        names.voltage = [&](std::string_view node_name) {
            const int id = node_in(r, Token{std::string(node_name), b.line}, c);
            const auto found = std::find(b.inputs.begin(), b.inputs.end(), id);
            if (found == b.inputs.end()) {
                b.inputs.push_back(id);
                return b.inputs.size() - 1;
            }
            return static_cast<std::size_t>(found - b.inputs.begin());
        };
        names.variate = variates(r, *c.scope, {tokens[5].line, tokens[5].column});
        names.function = user_functions(r);
        b.expression = std::make_shared<const Expression>(Expression::compile(text, names));
    } catch (const ExpressionError &error) {
        r.fail(b.line, "bad expression '" + excerpt(text) + "' for " + what + ": " + error.what());
    }
    // The current form must not go through add_element, which would make the element the driver of
    // its output node. The node is left to the current balance of build_network, where this branch
    // is one term.
    if (current) {
        DeviceCard d;
        d.kind = DeviceCard::Kind::BehaviouralCurrent;
        d.name = b.name;
        d.line = b.line;
        d.positive = b.output_node;
        d.negative = node_in(r, tokens[2], c);
        // The element is pushed a few lines below, so the present size is its index. build_network
        // uses that index as the unknown that holds this current.
        d.branch = static_cast<int>(r.netlist.elements.size());
        for (int input : b.inputs) {
            use(r, input, b.line);
        }
        r.netlist.elements.push_back(std::move(b));
        add_device(r, std::move(d));
        return;
    }
    add_element(r, std::move(b));
}

} // namespace tolvan::reader
