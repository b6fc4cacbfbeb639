// The analysis cards: .op, .dc, .tran, .ac, .print, .ic and .options.
#include "host/netlist/reader.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "host/text/numbers.h"

namespace tolvan::reader {

namespace {

// Checks the analysis statements of a netlist and stores what they ask for in the Reader they all
// share. Each card function takes one statement, evaluates its numbers with value() in the given
// Context, and adds to r.netlist or, for things that cannot be settled yet, to r.cards.
// finish_analysis_cards must run after the last statement, because a .dc source or an .ic node may
// be defined below the card that names it. It turns those names into indexes and settles the print
// lists. The code counts on r.fail not returning: the lines after it use what was just checked.
void add_analysis(Reader &r, AnalysisCard a, const std::string &name) {
    for (const AnalysisCard &b : r.netlist.analyses) {
        if (b.kind == a.kind) {
            r.fail(a.line, name + " given twice (first at " + r.mention(b.line) + ")");
        }
    }
    r.netlist.analyses.push_back(a);
}

// `count` includes the card's own name, so .op passes 1. Too few tokens are reported at the last
// one present, too many at the first surplus one, tokens[count].
void expect_count(Reader &r, const Statement &tokens, std::size_t count, const std::string &usage) {
    if (tokens.size() < count) {
        r.fail(tokens.back().line, "missing number: usage " + usage);
    }
    if (tokens.size() > count) {
        r.fail(tokens[count].line,
               "unexpected '" + excerpt(tokens[count].text) + "': usage " + usage);
    }
}

} // namespace

void op_card(Reader &r, const Statement &tokens, const Context &) {
    expect_count(r, tokens, 1, ".op");
    AnalysisCard a;
    a.kind = AnalysisCard::Kind::Op;
    a.line = tokens[0].line;
    add_analysis(r, a, ".op");
}

// .tran tstep tstop [tstart [tmax]] [uic]
void tran_card(Reader &r, const Statement &all, const Context &c) {
    // A copy, so that a closing `uic` can be taken off. The numbers left then have fixed
    // positions, whether or not the word was there.
    Statement tokens = all;
    AnalysisCard a;
    a.kind = AnalysisCard::Kind::Tran;
    a.line = tokens[0].line;
    // Only a plain word counts as the keyword, not an expression with the same text.
    if (tokens.size() > 1 && !tokens.back().expression && lower(tokens.back().text) == "uic") {
        a.uic = true;
        tokens.pop_back();
    }
    const std::string usage = ".tran tstep tstop [tstart [tmax]] [uic]";
    if (tokens.size() < 3) {
        r.fail(tokens.back().line, "missing number: usage " + usage);
    }
    // The longest form is the card name and four numbers. `.tran 1u 1m 0 1u uic` has six tokens
    // and is down to five by now.
    if (tokens.size() > 5) {
        r.fail(tokens[5].line, "unexpected '" + excerpt(tokens[5].text) + "': usage " + usage);
    }
    a.tstep = value(r, tokens[1], ".tran tstep", c);
    a.tstop = value(r, tokens[2], ".tran tstop", c);
    // The conditions are written as negations so that a NaN, which fails every comparison, would
    // be refused too.
    if (!(a.tstep > 0.0)) {
        r.fail(tokens[1].line, ".tran: tstep must be > 0");
    }
    if (!(a.tstop >= a.tstep)) {
        r.fail(tokens[2].line, ".tran: tstop must be at least tstep");
    }
    // The optional numbers go by position, so tmax can only be given after a tstart. One left out
    // keeps the card's default.
    if (tokens.size() > 3) {
        a.tstart = value(r, tokens[3], ".tran tstart", c);
        if (!(a.tstart >= 0.0 && a.tstart < a.tstop)) {
            r.fail(tokens[3].line, ".tran: tstart must be >= 0 and below tstop");
        }
    }
    if (tokens.size() > 4) {
        a.tmax = value(r, tokens[4], ".tran tmax", c);
        if (!(a.tmax > 0.0)) {
            r.fail(tokens[4].line, ".tran: tmax must be > 0");
        }
    }
    add_analysis(r, a, ".tran");
}

// .ac dec|oct|lin points fstart fstop, or .ac list f1 f2 ...
void ac_card(Reader &r, const Statement &tokens, const Context &c) {
    AnalysisCard a;
    a.kind = AnalysisCard::Kind::Ac;
    a.line = tokens[0].line;
    const std::string usage = ".ac dec|oct|lin points fstart fstop";
    // The size test keeps `.ac` on its own from being read past its end; such a card then fails in
    // expect_count below.
    const std::string sweep = tokens.size() > 1 ? lower(tokens[1].text) : "";
    if (sweep == "list") {
        a.sweep = AnalysisCard::Sweep::List;
        if (tokens.size() < 3) {
            r.fail(tokens.back().line, "missing number: usage .ac list f1 f2 ...");
        }
        // Frequencies are kept in the order written, neither sorted nor freed of repeats. Commas
        // between them are optional, so `1k, 2k` and `1k 2k` give the same list.
        for (std::size_t i = 2; i < tokens.size(); ++i) {
            if (!tokens[i].expression && tokens[i].text == ",") {
                continue;
            }
            const double f = value(r, tokens[i], ".ac frequency", c);
            if (f < 0.0) {
                r.fail(tokens[i].line, ".ac: a frequency must not be negative");
            }
            a.list.push_back(f);
        }
        add_analysis(r, a, ".ac");
        return;
    }
    // Has to come before the sweep word is judged, since the message there reads tokens[1].
    expect_count(r, tokens, 5, usage);
    if (sweep != "dec" && sweep != "lin" && sweep != "oct") {
        r.fail(tokens[1].line,
               ".ac: expected dec, oct, lin or list, found '" + excerpt(tokens[1].text) + "'");
    }
    a.sweep = sweep == "dec"   ? AnalysisCard::Sweep::Dec
              : sweep == "oct" ? AnalysisCard::Sweep::Oct
                               : AnalysisCard::Sweep::Lin;
    a.decade = sweep == "dec";
    const double points = value(r, tokens[2], ".ac points", c);
    // 10 passes, 2.5 fails the floor test and 0 fails the first one. The upper bound keeps the
    // conversion to int within range.
    if (!(points >= 1.0) || points != std::floor(points) || points > 1e7) {
        r.fail(tokens[2].line, ".ac: points must be a whole number >= 1");
    }
    a.points = static_cast<int>(points);
    a.fstart = value(r, tokens[3], ".ac fstart", c);
    a.fstop = value(r, tokens[4], ".ac fstop", c);
    // dec and oct sweeps move by a constant factor, which cannot start from 0; a lin sweep can.
    // The next check therefore only ever stops a lin sweep.
    if (sweep != "lin" && !(a.fstart > 0.0)) {
        // Puts the right article in front: "a dec sweep" but "an oct sweep".
        r.fail(tokens[3].line, ".ac: fstart must be > 0 for a" +
                                   std::string(sweep == "oct" ? "n " : " ") + sweep + " sweep");
    }
    if (a.fstart < 0.0) {
        r.fail(tokens[3].line, ".ac: fstart must not be negative");
    }
    // Equal limits are allowed for a single point: `.ac lin 1 1k 1k` is one frequency, while `.ac
    // lin 2 1k 1k` is refused.
    if (!(a.fstart < a.fstop) && !(a.points == 1 && a.fstart == a.fstop)) {
        r.fail(tokens[3].line, ".ac: fstart must be below fstop");
    }
    add_analysis(r, a, ".ac");
}

// .dc [lin|dec|oct] SRC start stop increment|points [[lin|dec|oct] SRC2 start2 stop2
// increment2|points2], or a last sweep SRC list v1 v2 ...: one or two swept
// sources, the first fastest, each in a .step card's forms. Either may be a
// parameter instead, written `param NAME` where SRC is.
void dc_card(Reader &r, const Statement &t, const Context &c) {
    const std::string usage = "usage: .dc [lin|dec|oct] SRC|param NAME start stop "
                              "increment|points [SRC2|param NAME2 start2 stop2 increment2], or "
                              ".dc SRC|param NAME list v1 v2 ...";
    AnalysisCard a;
    a.kind = AnalysisCard::Kind::Dc;
    a.line = t[0].line;
    // The lower-case word at i, or nothing when i is past the end or the token is an expression.
    // The code below can thus look ahead with word(n + 1) without testing the size.
    auto word = [&](std::size_t i) {
        return i < t.size() && !t[i].expression ? lower(t[i].text) : std::string();
    };
    std::size_t i = 1;
    // Each round reads one sweep and leaves i at the token after it. In `.dc V1 0 5 1 V2 0 3 1`
    // the first takes tokens 1 to 4 and the second starts at 5.
    while (i < t.size()) {
        if (a.dc.size() == 2) {
            r.fail(t[i].line, ".dc: at most two sources or parameters are swept: unexpected '" +
                                  excerpt(t[i].text) + "'");
        }
        StepCard s;
        s.line = t[i].line;
        const std::string kind = word(i);
        const bool keyword = kind == "lin" || kind == "dec" || kind == "oct";
        // n is the place of the swept name and the other positions count from it. For `.dc V1 ...`
        // it is 1, and for `.dc dec param R ...` it goes from 2 to 3.
        std::size_t n = keyword ? i + 1 : i;
        const bool parameter = word(n) == "param" && n + 1 < t.size();
        if (parameter) {
            ++n;
        }
        if (n >= t.size() || is_separator(t[n]) || t[n].expression) {
            // n may be just past the end, as in `.dc dec`, so the line is taken from the last
            // token in that case.
            r.fail(t[std::min(n, t.size() - 1)].line, usage);
        }
        const std::string what = (parameter ? ".dc param " : ".dc ") + t[n].text;
        // A source is stored by its name only, because its element may come later in the netlist;
        // finish_analysis_cards looks it up.
        s.param = parameter ? sweep_param(r, t[n], ".dc param") : std::string(t[n].text);
        // A list has no end mark, so it takes every remaining token as a value. That is why it
        // must be the last sweep and why the outer loop is left after it. With lin, dec or oct in
        // front, the word has no special meaning.
        if (!keyword && word(n + 1) == "list") {
            s.kind = StepCard::Kind::List;
            for (i = n + 2; i < t.size(); ++i) {
                if (!t[i].expression && t[i].text == ",") {
                    continue;
                }
                s.list.push_back(value(r, t[i], what + " list", c));
            }
            if (s.list.empty()) {
                r.fail(s.line, what + " list: no values");
            }
            // -1 stands for a source not found yet; a parameter sweep keeps it.
            a.dc.push_back({s, -1, parameter});
            break;
        }
        // Start, stop and the increment or points are the three tokens after the name, so n + 3
        // must exist before they are read.
        if (n + 3 >= t.size()) {
            r.fail(t.back().line, "missing number: " + usage);
        }
        // Without a keyword the sweep is linear and its last number is a step size, not a number
        // of points.
        s.kind = kind == "dec"   ? StepCard::Kind::Dec
                 : kind == "oct" ? StepCard::Kind::Oct
                                 : StepCard::Kind::Lin;
        s.start = value(r, t[n + 1], what + " start", c);
        s.stop = value(r, t[n + 2], what + " stop", c);
        if (s.kind == StepCard::Kind::Lin) {
            s.increment = value(r, t[n + 3], what + " increment", c);
            // With a step of 0 the sweep would never get from start to stop.
            if (s.increment == 0.0) {
                r.fail(t[n + 3].line, what + ": the increment must not be 0");
            }
            // The step must lead towards stop: 5 to 0 by -1 is accepted, 0 to 5 by -1 is not.
            // Equal start and stop pass with either sign.
            if (s.increment > 0.0 ? s.stop < s.start : s.stop > s.start) {
                r.fail(t[n + 2].line, what + ": stop is " +
                                          (s.increment > 0.0 ? "below start with a positive"
                                                             : "above start with a negative") +
                                          " increment");
            }
        } else {
            const double points = value(r, t[n + 3], what + " points", c);
            if (!(points >= 1.0) || points != std::floor(points) ||
                points > static_cast<double>(step_limit)) {
                r.fail(t[n + 3].line, what + ": points must be a whole number from 1 to " +
                                          std::to_string(step_limit));
            }
            s.points = static_cast<int>(points);
            // Steps by a factor need a start above 0 and run upwards only; start may equal stop.
            if (!(s.start > 0.0) || !(s.stop >= s.start)) {
                r.fail(t[n + 1].line, what + ": a " + kind + " sweep needs 0 < start <= stop");
            }
        }
        a.dc.push_back({s, -1, parameter});
        // Moves past the name and its three numbers.
        i = n + 4;
    }
    if (a.dc.empty()) {
        r.fail(a.line, usage);
    }
    add_analysis(r, a, ".dc");
}

// .print [tran|ac|op|dc] item ..., an item node, v(node), v(a,b) or (ac)
// vm vp vdb vr vi of either. An analysis word with nothing after it is a
// node of that name. .save, .plot and .probe name what is kept the same
// way: here what is printed is what the files and plots hold. .save and
// .probe take `all` (or, .probe, nothing) for every node.
void print_card(Reader &r, const Statement &tokens, const Context &) {
    const std::string card = lower(tokens[0].text);
    const bool saves = card == ".save" || card == ".probe";
    // Only .probe may stand alone; a bare .save goes on and fails for want of a node.
    if (saves && (tokens.size() == 1 && card == ".probe")) {
        r.cards.print_all = true;
        return;
    }
    std::size_t i = 1;
    // Stays -1 when the card names no analysis and so applies to all of them. Otherwise it is the
    // index into print_items: 0 op, 1 tran, 2 ac, 3 dc.
    int kind = -1;
    if (i + 1 < tokens.size()) {
        const std::string word = lower(tokens[i].text);
        if (word == "tran" || word == "ac" || word == "op" || word == "dc") {
            ++i;
            kind = word == "op" ? 0 : word == "tran" ? 1 : word == "ac" ? 2 : 3;
        }
    }
    if (i >= tokens.size()) {
        r.fail(tokens[0].line, card + " needs at least one node");
    }
    static const std::pair<const char *, PrintItem::Form> forms[] = {
        {"v", PrintItem::Form::V},     {"vm", PrintItem::Form::Vm}, {"vp", PrintItem::Form::Vp},
        {"vdb", PrintItem::Form::Vdb}, {"vr", PrintItem::Form::Vr}, {"vi", PrintItem::Form::Vi},
    };
    while (i < tokens.size()) {
        const Token *name = &tokens[i];
        // A following bracket means that the word is not the keyword, so it is left to the checks
        // below.
        if (saves && lower_equals(name->text, "all") && !name->expression &&
            (i + 1 >= tokens.size() || tokens[i + 1].text != "(")) {
            r.cards.print_all = true;
            ++i;
            continue;
        }
        PrintItem item;
        const auto form = std::find_if(std::begin(forms), std::end(forms), [&](const auto &f) {
            return lower(tokens[i].text) == f.first;
        });
        bool current = false;
        const Token *reference = nullptr;
        // `v(a,b)` is six tokens: the name, a bracket, a, a comma, b, a bracket. The comma at i +
        // 3 and the closing bracket at i + 5 tell it from `v(a)`, which has its closing bracket at
        // i + 3.
        const bool differential =
            i + 5 < tokens.size() && tokens[i + 3].text == "," && tokens[i + 5].text == ")";
        if (i + 3 < tokens.size() && lower(tokens[i].text) == "i" && tokens[i + 1].text == "(" &&
            tokens[i + 3].text == ")" && !is_separator(tokens[i + 2])) {
            // i(V1): a current, which a node of its own holds.
            item.node = current_probe(r, tokens[i + 2]);
            current = true;
            i += 4;
        } else if ((i + 3 < tokens.size() || differential) && form != std::end(forms) &&
                   tokens[i + 1].text == "(" && (differential || tokens[i + 3].text == ")")) {
            item.form = form->second;
            // The forms other than v() need the word ac on the card: `.print vm(out)` is refused
            // as well as `.print tran vm(out)`.
            if (item.form != PrintItem::Form::V && kind != 2) {
                r.fail(name->line, card + ": " + name->text + "() is for " + card + " ac");
            }
            if (differential) {
                reference = &tokens[i + 4];
            }
            // From here on name is the node inside the brackets, no longer the form in front of
            // them. The message above has to be made before this.
            name = &tokens[i + 2];
            // Six tokens for `v(a,b)`, four for `v(a)`.
            i += differential ? 6 : 4;
        } else if (is_separator(*name) || name->expression) {
            r.fail(name->line, card + ": unexpected '" + excerpt(name->text) + "'");
        } else {
            // A word that fits no form is a node name, even `v` or `vm` when no bracket follows.
            ++i;
        }
        if (!current) {
            item.node = node(r, *name);
        }
        use(r, item.node, name->line);
        if (reference != nullptr) {
            item.reference = node(r, *reference);
            use(r, item.reference, reference->line);
        }
        // print_nodes lists each node once over all cards, in the order of first mention, while
        // the items below are kept apart for each analysis.
        if (r.cards.printed.insert(item.node).second) {
            r.netlist.print_nodes.push_back(item.node);
        }
        // The reference node of v(a,b) is kept too; ground is 0 without it.
        if (item.reference != 0 && r.cards.printed.insert(item.reference).second) {
            r.netlist.print_nodes.push_back(item.reference);
        }
        // An item printed already is printed once, as ngspice says nothing.
        auto add = [&item](std::vector<PrintItem> &items) {
            // Two items are the same only if form, node and reference all agree, so vm(out) and
            // vp(out) are both kept, and so are v(a) and v(a,b).
            const bool known = std::any_of(items.begin(), items.end(), [&](const PrintItem &p) {
                return p.form == item.form && p.node == item.node && p.reference == item.reference;
            });
            if (!known) {
                items.push_back(item);
            }
        };
        if (kind >= 0) {
            add(r.netlist.print_items[kind]);
        } else {
            for (auto &items : r.netlist.print_items) {
                add(items);
            }
        }
    }
    // Once a single card has named an analysis this stays true, and finish_analysis_cards then
    // keeps the separate lists.
    r.cards.print_for_one = r.cards.print_for_one || kind >= 0;
}

namespace {

// v(node)=value ... of a .ic or .nodeset card, each node's token and value.
void node_values(Reader &r, const Statement &tokens, const Context &c, const std::string &card,
                 std::vector<std::pair<Token, double>> &into) {
    if (tokens.size() < 2) {
        r.fail(tokens[0].line, "usage: " + card + " v(node)=value ...");
    }
    // One setting is six tokens: `v`, `(`, the node, `)`, `=` and the value. In `.ic v(a)=1
    // v(b)=2` they start at 1 and 7. The shape is checked as a whole before a part of it is used,
    // and a comma between settings does not fit it.
    for (std::size_t i = 1; i < tokens.size(); i += 6) {
        if (!(i + 5 < tokens.size() && lower(tokens[i].text) == "v" && tokens[i + 1].text == "(" &&
              tokens[i + 3].text == ")" && is_equals(tokens[i + 4]))) {
            r.fail(tokens[i].line,
                   card + ": expected v(node)=value, found '" + excerpt(tokens[i].text) + "'");
        }
        const Token &name = tokens[i + 2];
        // The token is kept and not a node number, as the node may first appear further down. Its
        // line also serves for later messages.
        into.emplace_back(name, value(r, tokens[i + 5], card + " v(" + name.text + ")", c));
    }
}

// Each node of `given` found, once, not ground, into `into`; its line
// into `lines`.
void find_nodes(Reader &r, const std::string &card,
                const std::vector<std::pair<Token, double>> &given,
                std::vector<std::pair<int, double>> &into, std::vector<int> *lines) {
    Netlist &netlist = r.netlist;
    for (const auto &[name, v] : given) {
        // This only looks the name up. Creating a node here would turn a misspelt name into a new
        // one instead of an error.
        const int *found = r.nodes.index.find(name.text, NodeKey{&netlist.nodes});
        if (found == nullptr || lower_equals(name.text, "gnd")) {
            r.fail(name.line, card + ": unknown node '" + excerpt(name.text) + "'");
        }
        if (*found == 0) {
            r.fail(name.line, card + ": node 0 is ground");
        }
        // Compares node numbers, not spellings. `given` holds the settings of all cards of that
        // kind, so a repeat on a second card is caught too.
        for (const auto &[other, ignored] : into) {
            if (other == *found) {
                r.fail(name.line, card + ": node '" + excerpt(name.text) + "' given twice");
            }
        }
        into.emplace_back(*found, v);
        // Filled in step with `into`, so lines[k] belongs to into[k]; the check for held nodes in
        // finish_analysis_cards depends on that. Callers with no need of the lines pass null.
        if (lines != nullptr) {
            lines->push_back(name.line);
        }
    }
}

} // namespace

// .ic v(node)=value ...
void ic_card(Reader &r, const Statement &tokens, const Context &c) {
    node_values(r, tokens, c, ".ic", r.cards.initial);
}

// .nodeset v(node)=value ...: where the operating point's iteration starts.
void nodeset_card(Reader &r, const Statement &tokens, const Context &c) {
    node_values(r, tokens, c, ".nodeset", r.cards.nodeset);
}

// .options name=value ...: the options of this host's Newton iteration. An
// option of another simulator is named as unknown, whether it takes a
// value or not.
void options_card(Reader &r, const Statement &tokens, const Context &c) {
    // Each option is three tokens: name, '=' and value. If an option is given twice the later
    // value stands.
    for (std::size_t i = 1; i < tokens.size(); i += 3) {
        const Token &name = tokens[i];
        const std::string key = lower(name.text);
        // The name is judged before the '=', so an option written without a value is still
        // reported as unknown and not as badly formed.
        if (key != "reltol" && key != "abstol" && key != "itl") {
            if (is_separator(name) || name.expression) {
                r.fail(name.line,
                       ".options: expected name=value, found '" + excerpt(name.text) + "'");
            }
            r.fail(name.line, ".options: unknown option '" + excerpt(name.text) +
                                  "' (this host knows reltol, abstol and itl)");
        }
        if (i + 2 >= tokens.size() || !is_equals(tokens[i + 1])) {
            r.fail(name.line, ".options: expected name=value, found '" + excerpt(name.text) + "'");
        }
        const double v = value(r, tokens[i + 2], ".options " + name.text, c);
        if (key == "reltol" || key == "abstol") {
            if (!(v > 0.0)) {
                r.fail(name.line, ".options: " + name.text + " must be > 0");
            }
            (key == "reltol" ? r.netlist.options.reltol : r.netlist.options.abstol) = v;
        } else if (key == "itl") {
            // The upper bound of a million also keeps the conversion to int within range.
            if (!(v >= 1.0) || v != std::floor(v) || v > 1e6) {
                r.fail(name.line, ".options: itl must be a whole number from 1 to 1000000");
            }
            r.netlist.options.itl = static_cast<int>(v);
        }
    }
}

// .temp T ...: z-domain blocks do not depend on temperature; the run says
// so once.
void temp_card(Reader &r, const Statement &tokens, const Context &c) {
    if (tokens.size() < 2) {
        r.fail(tokens[0].line, "usage: .temp T ...");
    }
    for (std::size_t i = 1; i < tokens.size(); ++i) {
        // The result is dropped; the call is there so that a malformed temperature still stops the
        // run.
        value(r, tokens[i], ".temp", c);
    }
    if (r.netlist.notes.empty()) {
        r.netlist.notes.push_back(r.netlist.where(
            tokens[0].line, "note: .temp has no effect: z-domain blocks do not depend on "
                            "temperature"));
    }
}

// The nodes printed when no .print names them, the analyses a .print
// applies to, and each .ic node found.
void finish_analysis_cards(Reader &r) {
    Netlist &netlist = r.netlist;
    // The sources that .dc sweeps, by name.
    for (AnalysisCard &a : netlist.analyses) {
        for (AnalysisCard::DcSweep &sweep : a.dc) {
            if (sweep.parameter) {
                continue;
            }
            // Every source has been read by now. Case is ignored, so `.dc v1 ...` finds V1.
            const auto found = std::find_if(
                netlist.sources.begin(), netlist.sources.end(), [&](const SourceCard &s) {
                    return lower_equals(s.name, lower(sweep.values.param));
                });
            if (found == netlist.sources.end()) {
                r.fail(sweep.values.line,
                       ".dc: unknown source '" + excerpt(sweep.values.param) + "'");
            }
            sweep.source = static_cast<int>(found - netlist.sources.begin());
        }
        // Sources are compared by index, so `V1` and `v1` count as the same one; this is why the
        // check follows the lookup. A source and a parameter of the same name are different things
        // and may be swept together.
        if (a.dc.size() == 2 && a.dc[0].parameter == a.dc[1].parameter &&
            (a.dc[0].parameter ? a.dc[0].values.param == a.dc[1].values.param
                               : a.dc[0].source == a.dc[1].source)) {
            r.fail(a.dc[1].values.line, std::string(".dc: ") +
                                            (a.dc[1].parameter ? "parameter '" : "source '") +
                                            excerpt(a.dc[1].values.param) + "' is swept twice");
        }
    }
    if (r.cards.print_all) {
        // .save all: every node beside those named.
        for (std::size_t i = 1; i < netlist.nodes.size(); ++i) {
            const int node = static_cast<int>(i);
            if (r.cards.printed.insert(node).second) {
                netlist.print_nodes.push_back(node);
                // An analysis with items of its own must also be given the added nodes, or it
                // would leave them out. Empty lists are passed over.
                for (auto &items : netlist.print_items) {
                    if (!items.empty()) {
                        items.push_back(PrintItem{PrintItem::Form::V, node});
                    }
                }
            }
        }
    }
    // Comes after the handling of `all`, which may have filled the list. The count is one less
    // than the nodes because ground is left out.
    if (netlist.print_nodes.empty()) {
        netlist.print_nodes.reserve(netlist.nodes.size() - 1);
        for (std::size_t i = 1; i < netlist.nodes.size(); ++i) {
            netlist.print_nodes.push_back(static_cast<int>(i));
        }
    }
    // When every .print applies to every analysis, each analysis prints
    // print_nodes; a difference v(a,b) keeps the items, which hold it.
    const bool differences = std::any_of(
        std::begin(netlist.print_items), std::end(netlist.print_items), [](const auto &items) {
            return std::any_of(items.begin(), items.end(),
                               [](const PrintItem &item) { return item.reference != 0; });
        });
    // Nothing is lost by clearing: forms such as vm need `.print ac`, which sets print_for_one,
    // and a current is held by a node that is in print_nodes.
    if (!r.cards.print_for_one && !differences) {
        for (auto &items : netlist.print_items) {
            items.clear();
        }
    }
    find_nodes(r, ".ic", r.cards.initial, netlist.initial_conditions,
               &netlist.initial_condition_lines);
    find_nodes(r, ".nodeset", r.cards.nodeset, netlist.nodesets, nullptr);
    // add_analysis allows one .tran, so the first match is the only one.
    const auto tran =
        std::find_if(netlist.analyses.begin(), netlist.analyses.end(),
                     [](const AnalysisCard &a) { return a.kind == AnalysisCard::Kind::Tran; });
    // A .nodeset has no such check, as it concerns the operating point and not the transient.
    if (!r.cards.initial.empty() && tran == netlist.analyses.end()) {
        r.fail(r.cards.initial.front().first.line,
               ".ic sets where a transient starts, and the netlist has no .tran");
    }
    if (tran == netlist.analyses.end() || tran->uic) {
        return; // with uic, the transient checks each node when it starts
    }
    // Without uic the transient's operating point holds each node at its
    // value: a node of the resistive network, whose balance of currents
    // gives way to it. A driven node's value is its driver's.
    for (std::size_t k = 0; k < netlist.initial_conditions.size(); ++k) {
        const Node &n =
            netlist.nodes[static_cast<std::size_t>(netlist.initial_conditions[k].first)];
        // driver_index counts within sources, instances or elements, depending on n.driver, so the
        // two must be read together.
        const std::size_t d = static_cast<std::size_t>(n.driver_index);
        // Only a node of a linear element can be held at a value. With `V1 in 0 5` and `.ic
        // v(in)=1` the source fixes the node at 5, so without uic the card is refused.
        if (n.driver == Node::Driver::Element &&
            netlist.elements[d].kind == ElementCard::Kind::Linear) {
            continue;
        }
        const std::string driver = n.driver == Node::Driver::Source ? netlist.sources[d].name
                                   : n.driver == Node::Driver::Instance
                                       ? netlist.instances[d].name.str()
                                       : netlist.elements[d].name;
        // Reported at the line where the .ic names the node, not at the line of its driver.
        r.fail(netlist.initial_condition_lines[k],
               ".ic v(" + n.name + "): " + driver +
                   " drives the node, so the operating point cannot hold it (add uic to .tran to "
                   "start a model instance's history there)");
    }
}

} // namespace tolvan::reader
