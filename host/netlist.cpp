// The netlist reader: lines, continuations and comments, then one element
// or command per logical line, then the check that every node has exactly
// one driver.
#include "host/netlist.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "host/errors.h"
#include "host/numbers.h"

namespace tolvan {

// Turns netlist text into a checked Netlist. read_netlist loads a file within a size limit and
// hands it to parse_netlist, which gives a fresh Parser one text. The Parser gathers tokens until
// a logical line is complete, dispatches on the first word, and stores cards in netlist_, with
// nodes numbered in the order they are first seen. Drivers are recorded at once, but uses of a
// node wait in uses_ for finish(), since a driver may stand below its use. Every error leaves as
// an InputError, so no half-built Netlist reaches the caller. The SourceCard methods give a stored
// source's value.
double SourceCard::op_value() const {
    // An explicit DC value wins over the waveform: `V1 in 0 2 STEP 0 5 1m` has 2 at the operating
    // point, while its transient still starts from the waveform. has_dc is needed because a DC of
    // 0 that was written differs from one left out.
    if (has_dc || wave.kind == Waveform::Kind::None) {
        return dc;
    }
    return value_before_start();
}

double SourceCard::value_before_start() const {
    // The waveform's initial value; a source without one holds its DC value.
    return wave.kind == Waveform::Kind::None ? dc : wave.initial();
}

// Without a waveform the source is constant, so both the time and the tolerance are ignored.
double SourceCard::value_at(double t, double tolerance) const {
    return wave.kind == Waveform::Kind::None ? dc : wave.at(t, tolerance);
}

std::string Netlist::where(int line, const std::string &message) const {
    return file + ":" + std::to_string(line) + ": " + message;
}

namespace {

// `text` with each control character written as \xNN.
std::string printable(const std::string &text) {
    std::string out;
    for (char c : text) {
        // Plain char may be signed, and then a UTF-8 byte such as 0xc3 would be negative and pass
        // for a control character. Taken as unsigned, bytes from 0x80 up stay as they are.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            static const char hex[] = "0123456789abcdef";
            out += "\\x";
            // The high half of the byte comes first, then the low half: a tab, 0x09, becomes \x09.
            out += hex[byte >> 4];
            out += hex[byte & 0xf];
        } else {
            out += c;
        }
    }
    return out;
}

// One word or separator with the physical line it stood on, so that an error in a continuation
// points at that line and not at the start of the statement.
struct Token {
    std::string text;
    int line;
};

// Splits one physical line into tokens appended to `out`. Whitespace
// separates; '=', ',', '(' and ')' are tokens of their own; ';' starts a
// comment. False, with the line unfinished, when `out` would grow beyond
// statement_token_limit.
bool tokenize(std::string_view line, int number, std::vector<Token> &out) {
    std::string word;
    // The one place that adds to `out`, so the limit holds for words and separators alike, and
    // over the continuation lines too, since `out` keeps the tokens of the earlier ones.
    auto push = [&](std::string text) {
        if (out.size() >= statement_token_limit) {
            return false;
        }
        out.push_back({std::move(text), number});
        return true;
    };
    // Ends the word being gathered. An empty word is no token, so runs of blanks add nothing and
    // every token has at least one character; statement() relies on that when it reads head[0].
    auto flush = [&] {
        if (word.empty()) {
            return true;
        }
        const bool pushed = push(std::move(word));
        // A moved-from string holds an unspecified value; clearing it makes the next word start
        // empty.
        word.clear();
        return pushed;
    };
    for (char c : line) {
        if (c == ';') {
            break;
        }
        if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
            if (!flush()) {
                return false;
            }
        } else if (c == '=' || c == ',' || c == '(' || c == ')') {
            // The word before a separator goes out first, which keeps the written order: `K=2`
            // gives `K`, `=`, `2`.
            if (!flush() || !push(std::string(1, c))) {
                return false;
            }
        } else {
            word += c;
        }
    }
    // The last word has no blank after it, so it is still pending here, also when a ';' ended the
    // loop.
    return flush();
}

// Holds the state of one parse: the Netlist being built, the lower-case indexes of nodes and
// elements, and the uses still to be checked. parse() moves the result out, so an object serves
// for one call.
class Parser {
  public:
    Parser(const std::string &file) { netlist_.file = file; }

    Netlist parse(const std::string &text) {
        // Ground must be node 0 before a statement is read: drive() refuses it by its driver kind,
        // and the default print list starts at index 1 to leave it out.
        netlist_.nodes.push_back({"0", Node::Driver::Ground, -1, 0});
        node_index_["0"] = 0;
        read_statements(text);
        finish();
        return std::move(netlist_);
    }

  private:
    // Messages quote the netlist's words, which may hold control characters
    // (a NUL would cut the message short): those are written as \xNN.
    [[noreturn]] void fail(int line, const std::string &message) const {
        throw InputError(netlist_.where(line, printable(message)));
    }

    // Reads the lines after the title and runs each logical line (a line and
    // its continuations) as soon as it is complete, so that only one
    // statement's tokens are held at a time. Lines end at '\n'; a last
    // line may lack it.
    void read_statements(std::string_view text) {
        int number = 0;
        std::vector<Token> tokens;
        bool started = false; // a logical line is open for continuations
        for (std::size_t start = 0; start < text.size();) {
            // find gives npos when no newline is left, and min turns that into the end of the
            // text, so a last line without '\n' is read like the others.
            const std::size_t end = std::min(text.find('\n', start), text.size());
            std::string_view line = text.substr(start, end - start);
            start = end + 1;
            ++number;
            if (number == 1) {
                // The title is kept as text, so the '\r' of a CRLF file has to be cut off here; on
                // the other lines the tokenizer drops it as white space.
                if (!line.empty() && line.back() == '\r') {
                    line.remove_suffix(1);
                }
                netlist_.title = std::string(line);
                continue;
            }
            const std::size_t first = line.find_first_not_of(" \t\r");
            // Blank and '*' lines are passed over without closing the open statement, so a '+'
            // line after a comment still continues the statement above it.
            if (first == std::string_view::npos || line[first] == '*') {
                continue;
            }
            if (line[first] == '+') {
                if (!started) {
                    fail(number, "continuation line with nothing to continue");
                }
                split(line.substr(first + 1), number, tokens);
                continue;
            }
            // A statement can only be run once the next one begins, because until then a '+' line
            // might still add to it. The tokens are cleared after that, not before.
            if (started && !run(tokens)) {
                return;
            }
            tokens.clear();
            started = true;
            split(line.substr(first), number, tokens);
        }
        // Only a text of zero bytes gets here with no line counted; a lone newline counts as an
        // empty title.
        if (number == 0) {
            fail(1, "empty netlist (the first line is the title)");
        }
        // No following line sets off the last statement, so it is run here. Whether it was .end no
        // longer matters.
        if (started) {
            run(tokens);
        }
    }

    void split(std::string_view line, int number, std::vector<Token> &tokens) const {
        if (!tokenize(line, number, tokens)) {
            fail(number, "the statement has more than " + std::to_string(statement_token_limit) +
                             " words and separators, the most this host reads");
        }
    }

    // Runs one logical line; false at .end, after which nothing is read.
    bool run(const std::vector<Token> &tokens) {
        // A line with nothing before its ';' opens a statement but yields no tokens; there is no
        // first word to look at.
        if (tokens.empty()) {
            return true;
        }
        const std::string head = lower(tokens[0].text);
        // The rest of the text is dropped unread, yet parse() still calls finish(), so the checks
        // on drivers and analyses apply in either case.
        if (head == ".end") {
            return false;
        }
        statement(tokens, head);
        return true;
    }

    double number(const Token &token, const std::string &what) const {
        const SpiceNumber number = parse_spice_number(token.text);
        if (number.status == SpiceNumber::Status::Malformed) {
            fail(token.line, "malformed number '" + token.text + "' for " + what);
        }
        if (number.status == SpiceNumber::Status::OutOfRange) {
            fail(token.line,
                 "number '" + token.text + "' for " + what + " is out of range (beyond 1.8e308)");
        }
        return number.value;
    }

    // The number at tokens[i], which must be there.
    double number_at(const std::vector<Token> &tokens, std::size_t i,
                     const std::string &what) const {
        // The line reported is that of the last token, where the number was expected to follow.
        // tokens is never empty here, as it begins with the element's name.
        if (i >= tokens.size()) {
            fail(tokens.back().line, "missing number for " + what);
        }
        return number(tokens[i], what);
    }

    // A number, or a token written as one whose value is out of range (so
    // that the error says so instead of taking it for a keyword).
    static bool is_number(const std::vector<Token> &tokens, std::size_t i) {
        return i < tokens.size() &&
               parse_spice_number(tokens[i].text).status != SpiceNumber::Status::Malformed;
    }

    // Node names become CSV column names and appear in messages: a quote,
    // a separator, a control character or a syntax token would break them.
    void check_node_name(const Token &token) const {
        const std::string &name = token.text;
        if (name == "=" || name == "," || name == "(" || name == ")") {
            fail(token.line, "expected a node name, found '" + name + "'");
        }
        for (char c : name) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte == 0x7f) {
                fail(token.line, "node name '" + name + "' cannot contain the control character " +
                                     std::string(1, c));
            }
            if (c == '"') {
                fail(token.line, "node name '" + name + "' cannot contain '\"'");
            }
        }
    }

    // Finds or creates the node for a name, ignoring case: `Out` and `out` are one node, shown as
    // first written. A mention is enough to create it, so a misspelt name becomes a new node,
    // which finish() then reports as having no driver.
    int node(const Token &token) {
        const std::string key = lower(token.text);
        const auto found = node_index_.find(key);
        if (found != node_index_.end()) {
            return found->second;
        }
        // Only a new name needs the check, since one found in the index has passed it already or
        // is the ground added at the start.
        check_node_name(token);
        const int index = static_cast<int>(netlist_.nodes.size());
        netlist_.nodes.push_back({token.text, Node::Driver::None, -1, token.line});
        node_index_.emplace(key, index);
        return index;
    }

    // Makes a card the one driver of a node. `index` is the place the card will have in sources or
    // instances: callers pass the current size and append the card afterwards, so the two steps
    // must stay together with nothing appended between them.
    void drive(int node_id, Node::Driver driver, int index, const std::string &name, int line) {
        Node &n = netlist_.nodes[static_cast<std::size_t>(node_id)];
        if (n.driver == Node::Driver::Ground) {
            fail(line, name + ": node 0 is ground and cannot be driven");
        }
        if (n.driver != Node::Driver::None) {
            const bool by_source = n.driver == Node::Driver::Source;
            // The earlier driver's card was appended after its own drive() call, so this index is
            // in range by now.
            const std::size_t other = static_cast<std::size_t>(n.driver_index);
            const std::string &other_name =
                by_source ? netlist_.sources[other].name : netlist_.instances[other].name;
            const int other_line =
                by_source ? netlist_.sources[other].line : netlist_.instances[other].line;
            fail(line, "node '" + n.name + "' has two drivers: " + other_name + " (line " +
                           std::to_string(other_line) + ") and " + name);
        }
        n.driver = driver;
        n.driver_index = index;
    }

    // Notes that something reads the node, with the line to blame if no driver turns up by the
    // end.
    void use(int node_id, int line) { uses_.push_back({node_id, line}); }

    void unique_name(const Token &token) {
        const std::string key = lower(token.text);
        // emplace leaves the old entry in place when the key exists, so the lookup below still
        // finds the line of the first definition. Names are compared without case: `V1` and `v1`
        // clash.
        if (!element_names_.emplace(key, token.line).second) {
            fail(token.line, "element " + token.text + " is defined twice (first at line " +
                                 std::to_string(element_names_[key]) + ")");
        }
    }

    void statement(const std::vector<Token> &tokens, const std::string &head) {
        // Elements are known by their first letter, commands by the whole word. The test for any
        // other '.' word has to come after the known commands, or it would catch them too.
        if (head[0] == 'v') {
            source(tokens);
        } else if (head[0] == 'x') {
            instance(tokens);
        } else if (head == ".op") {
            op(tokens);
        } else if (head == ".tran") {
            tran(tokens);
        } else if (head == ".ac") {
            ac(tokens);
        } else if (head == ".print") {
            print(tokens);
        } else if (head[0] == '.') {
            fail(tokens[0].line, "unknown command '" + tokens[0].text + "'");
        } else {
            fail(tokens[0].line, "unknown element '" + tokens[0].text +
                                     "' (this host knows V sources and X instances)");
        }
    }

    // Vname node 0 [DC v] [AC mag [phase]] [STEP v0 v1 tdelay | SIN vo va freq]
    void source(const std::vector<Token> &all) {
        // Brackets and commas are only decoration on a source, so they are filtered out first:
        // `SIN(0, 1, 1k)` reads the same as `SIN 0 1 1k`, and positions can then be counted
        // without them.
        std::vector<Token> tokens;
        for (const Token &t : all) {
            if (t.text != "(" && t.text != ")" && t.text != ",") {
                tokens.push_back(t);
            }
        }
        SourceCard s;
        s.name = tokens[0].text;
        s.line = tokens[0].line;
        unique_name(tokens[0]);
        if (tokens.size() < 3) {
            fail(s.line, s.name + ": expected 'Vname node 0 ...'");
        }
        if (lower(tokens[2].text) != "0") {
            fail(tokens[2].line,
                 s.name + ": the second node of a source must be 0, not '" + tokens[2].text + "'");
        }
        s.node = node(tokens[1]);
        std::size_t i = 3;
        // A bare number after the nodes is the DC value: `V1 in 0 5` means the same as `V1 in 0 DC
        // 5`. It sets has_dc, so a later DC on the same card counts as given twice.
        if (is_number(tokens, i)) {
            s.dc = number(tokens[i++], s.name + " DC");
            s.has_dc = true;
        }
        bool has_ac = false;
        while (i < tokens.size()) {
            const std::string key = lower(tokens[i].text);
            const int line = tokens[i].line;
            ++i;
            if (key == "dc") {
                if (s.has_dc) {
                    fail(line, s.name + ": DC given twice");
                }
                s.dc = number_at(tokens, i++, s.name + " DC");
                s.has_dc = true;
            } else if (key == "ac") {
                if (has_ac) {
                    fail(line, s.name + ": AC given twice");
                }
                has_ac = true;
                s.ac_magnitude = number_at(tokens, i++, s.name + " AC");
                // The phase is optional, so it is taken only if the next token reads as a number.
                // In `AC 1 SIN 0 1 1k` the word SIN ends the AC part and the phase stays 0.
                if (is_number(tokens, i)) {
                    s.ac_phase_deg = number(tokens[i++], s.name + " AC phase");
                }
            } else if (key == "step" || key == "sin") {
                if (s.wave.kind != Waveform::Kind::None) {
                    fail(line, s.name + ": more than one waveform");
                }
                s.wave.kind = key == "step" ? Waveform::Kind::Step : Waveform::Kind::Sin;
                static const char *const names[2][3] = {{"v0", "v1", "tdelay"},
                                                        {"vo", "va", "freq"}};
                const int w = key == "step" ? 0 : 1;
                // Copied before the loop, which moves i on; afterwards tokens[i - 1] would be an
                // argument and no longer the keyword named in the messages.
                const std::string wave = tokens[i - 1].text;
                for (int a = 0; a < 3; ++a) {
                    s.wave.args.push_back(
                        number_at(tokens, i++, s.name + " " + wave + " " + names[w][a]));
                }
            } else {
                fail(line, s.name + ": unknown source parameter '" + tokens[i - 1].text + "'");
            }
        }
        // The index is taken before the append, and drive() may still throw, in which case the
        // card is never stored.
        const int index = static_cast<int>(netlist_.sources.size());
        drive(s.node, Node::Driver::Source, index, s.name, s.line);
        netlist_.sources.push_back(s);
    }

    // Reads numbers separated by commas, from i up to the first token that is not part of the
    // list, and leaves i there. For `1 , 2 DEN =` it takes 1 and 2 and stops at DEN, because two
    // values need a comma between them. An empty result is no error here; the caller decides.
    std::vector<double> number_list(const std::vector<Token> &tokens, std::size_t &i,
                                    const std::string &what) const {
        std::vector<double> values;
        bool want_value = true;
        while (i < tokens.size()) {
            const Token &t = tokens[i];
            if (t.text == ",") {
                // Catches a comma at the start and two in a row, as in `,1` and `1,,2`.
                if (want_value) {
                    fail(t.line, "missing number in " + what);
                }
                want_value = true;
                ++i;
                continue;
            }
            if (!want_value) {
                break;
            }
            // A parameter name (followed by '=') ends the list.
            if (i + 1 < tokens.size() && tokens[i + 1].text == "=") {
                break;
            }
            values.push_back(number(t, what));
            want_value = false;
            ++i;
        }
        // The list ended just after a comma, as in `NUM=1,2,`. The test for an empty list leaves
        // `NUM=` to the caller, which has its own message.
        if (want_value && !values.empty()) {
            fail(tokens[i - 1].line, "missing number at the end of " + what);
        }
        return values;
    }

    // Xname in out KORVEL K=k NUM=n0,n1,... DEN=d0,d1,... T=period
    void instance(const std::vector<Token> &tokens) {
        InstanceCard x;
        x.name = tokens[0].text;
        x.line = tokens[0].line;
        unique_name(tokens[0]);
        if (tokens.size() < 4) {
            fail(x.line, x.name + ": expected 'Xname in out KORVEL K=... NUM=... DEN=... T=...'");
        }
        if (lower(tokens[3].text) != "korvel") {
            fail(tokens[3].line, x.name + ": unknown model '" + tokens[3].text +
                                     "' (this host runs KORVEL instances)");
        }
        x.input_node = node(tokens[1]);
        x.output_node = node(tokens[2]);
        // One flag for each parameter, to catch repeats and to tell a missing one from one given
        // as zero.
        bool seen_k = false, seen_num = false, seen_den = false, seen_t = false;
        std::size_t i = 4;
        while (i < tokens.size()) {
            const Token &name = tokens[i];
            const std::string key = lower(name.text);
            if (i + 1 >= tokens.size() || tokens[i + 1].text != "=") {
                fail(name.line, x.name + ": expected NAME=value, found '" + name.text + "'");
            }
            // Steps over the name and its '=', so tokens[i - 1] exists even if no value follows.
            i += 2;
            bool *seen = nullptr;
            if (key == "k") {
                seen = &seen_k;
            } else if (key == "num") {
                seen = &seen_num;
            } else if (key == "den") {
                seen = &seen_den;
            } else if (key == "t") {
                seen = &seen_t;
            } else {
                fail(name.line, x.name + ": unknown parameter '" + name.text + "'");
            }
            if (*seen) {
                fail(name.line, x.name + ": parameter " + name.text + " given twice");
            }
            *seen = true;
            const std::string what = x.name + " " + name.text;
            std::vector<double> values = number_list(tokens, i, what);
            // The last token taken: the last value, or the '=' if there was none.
            const int line = tokens[i - 1].line;
            if (key == "num" || key == "den") {
                if (values.empty()) {
                    fail(line, what + " is empty");
                }
                (key == "num" ? x.num : x.den) = std::move(values);
                continue;
            }
            if (values.size() != 1) {
                fail(line,
                     values.empty() ? "missing number for " + what : what + " takes one number");
            }
            (key == "k" ? x.gain : x.period) = values[0];
        }
        // K is not asked for: without it the gain keeps its default of 1. This check must come
        // before the one on den[0], which needs DEN to have been read; an empty DEN was refused in
        // the loop.
        if (!seen_num || !seen_den || !seen_t) {
            const char *missing = !seen_num ? "NUM" : !seen_den ? "DEN" : "T";
            fail(x.line, x.name + ": missing parameter " + std::string(missing));
        }
        if (x.den[0] == 0.0) {
            fail(x.line, x.name + ": DEN's first coefficient d0 must not be 0");
        }
        // Written as a negation so that a NaN would be refused as well; `period <= 0` would let it
        // through.
        if (!(x.period > 0.0)) {
            fail(x.line, x.name + ": T must be > 0");
        }
        const int index = static_cast<int>(netlist_.instances.size());
        // The input is only noted, since its driver may stand further down, while the output is
        // claimed at once. The card is moved into the list last, after the messages that use its
        // name.
        use(x.input_node, x.line);
        drive(x.output_node, Node::Driver::Instance, index, x.name, x.line);
        netlist_.instances.push_back(std::move(x));
    }

    // An analysis kind may appear once, so each search by kind in the list has at most one hit.
    void add_analysis(AnalysisCard a, const std::string &name) {
        for (const AnalysisCard &b : netlist_.analyses) {
            if (b.kind == a.kind) {
                fail(a.line, name + " given twice (first at line " + std::to_string(b.line) + ")");
            }
        }
        netlist_.analyses.push_back(a);
    }

    // `count` includes the command word. With too many tokens the first surplus one,
    // tokens[count], is named: in `.op 5` that is the 5.
    void expect_count(const std::vector<Token> &tokens, std::size_t count,
                      const std::string &usage) const {
        if (tokens.size() < count) {
            fail(tokens.back().line, "missing number: usage " + usage);
        }
        if (tokens.size() > count) {
            fail(tokens[count].line, "unexpected '" + tokens[count].text + "': usage " + usage);
        }
    }

    void op(const std::vector<Token> &tokens) {
        expect_count(tokens, 1, ".op");
        AnalysisCard a;
        a.kind = AnalysisCard::Kind::Op;
        a.line = tokens[0].line;
        add_analysis(a, ".op");
    }

    void tran(const std::vector<Token> &tokens) {
        expect_count(tokens, 3, ".tran tstep tstop");
        AnalysisCard a;
        a.kind = AnalysisCard::Kind::Tran;
        a.line = tokens[0].line;
        a.tstep = number(tokens[1], ".tran tstep");
        a.tstop = number(tokens[2], ".tran tstop");
        if (!(a.tstep > 0.0)) {
            fail(tokens[1].line, ".tran: tstep must be > 0");
        }
        if (!(a.tstop >= a.tstep)) {
            fail(tokens[2].line, ".tran: tstop must be at least tstep");
        }
        add_analysis(a, ".tran");
    }

    void ac(const std::vector<Token> &tokens) {
        expect_count(tokens, 5, ".ac dec|lin points fstart fstop");
        AnalysisCard a;
        a.kind = AnalysisCard::Kind::Ac;
        a.line = tokens[0].line;
        const std::string sweep = lower(tokens[1].text);
        if (sweep != "dec" && sweep != "lin") {
            fail(tokens[1].line, ".ac: expected dec or lin, found '" + tokens[1].text + "'");
        }
        a.decade = sweep == "dec";
        const double points = number(tokens[2], ".ac points");
        // 10 passes and 2.5 fails the floor test. The upper bound keeps the conversion to int
        // below within range, as a double too large for an int has no defined result.
        if (!(points >= 1.0) || points != std::floor(points) || points > 1e7) {
            fail(tokens[2].line, ".ac: points must be a whole number >= 1");
        }
        a.points = static_cast<int>(points);
        a.fstart = number(tokens[3], ".ac fstart");
        a.fstop = number(tokens[4], ".ac fstop");
        // A decade sweep moves by a constant factor, which can never leave 0. A lin sweep may
        // start there.
        if (a.decade && !(a.fstart > 0.0)) {
            fail(tokens[3].line, ".ac: fstart must be > 0 for a dec sweep");
        }
        if (a.fstart < 0.0) {
            fail(tokens[3].line, ".ac: fstart must not be negative");
        }
        if (!(a.fstart < a.fstop)) {
            fail(tokens[3].line, ".ac: fstart must be below fstop");
        }
        add_analysis(a, ".ac");
    }

    // .print [tran|ac|op|dc] node|v(node) ... An analysis word with nothing
    // after it is a node of that name.
    void print(const std::vector<Token> &tokens) {
        std::size_t i = 1;
        // At least one token must follow the word for it to be an analysis: `.print tran out`
        // prints out, `.print tran` prints a node called tran.
        if (i + 1 < tokens.size()) {
            const std::string kind = lower(tokens[i].text);
            if (kind == "tran" || kind == "ac" || kind == "op" || kind == "dc") {
                ++i;
            }
        }
        if (i >= tokens.size()) {
            fail(tokens[0].line, ".print needs at least one node");
        }
        while (i < tokens.size()) {
            const Token *name = &tokens[i];
            // `v(out)` arrives as four tokens, of which the third is the node. If the shape does
            // not match, `v` itself is taken as a node name.
            if (i + 3 < tokens.size() && lower(tokens[i].text) == "v" &&
                tokens[i + 1].text == "(" && tokens[i + 3].text == ")") {
                name = &tokens[i + 2];
                i += 4;
            } else if (name->text == "(" || name->text == ")" || name->text == "," ||
                       name->text == "=") {
                fail(name->line, ".print: unexpected '" + name->text + "'");
            } else {
                ++i;
            }
            const int id = node(*name);
            use(id, name->line);
            // A node asked for twice is listed once, at the place of its first mention.
            if (printed_.insert(id).second) {
                netlist_.print_nodes.push_back(id);
            }
        }
    }

    void finish() {
        // Runs after the last statement, when every driver is known. Sources and outputs drive
        // their nodes as they are read, so the noted uses are the only nodes that can still lack a
        // driver.
        for (const auto &[id, line] : uses_) {
            const Node &n = netlist_.nodes[static_cast<std::size_t>(id)];
            if (n.driver == Node::Driver::None) {
                fail(line, "node '" + n.name + "' has no driver");
            }
        }
        if (netlist_.analyses.empty()) {
            fail(1, "no analysis: add .op, .tran or .ac");
        }
        if (netlist_.print_nodes.empty()) {
            // Starts at 1 because nodes[0] is ground.
            for (std::size_t i = 1; i < netlist_.nodes.size(); ++i) {
                netlist_.print_nodes.push_back(static_cast<int>(i));
            }
        }
    }

    Netlist netlist_;
    std::unordered_map<std::string, int> node_index_;
    std::unordered_map<std::string, int> element_names_;
    std::vector<std::pair<int, int>> uses_;
    std::unordered_set<int> printed_; // nodes already in print_nodes
};

} // namespace

Netlist parse_netlist(const std::string &text, const std::string &file) {
    return Parser(file).parse(text);
}

Netlist read_netlist(const std::string &path) {
    std::error_code error;
    // The form with an error_code does not throw. If the path cannot be examined the answer is
    // false, and the open below reports the failure.
    if (std::filesystem::is_directory(path, error)) {
        throw InputError(path + ": is a directory, not a netlist");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw InputError(path + ": cannot open the netlist");
    }
    // Reads at most one byte past the limit, so that a file that never ends
    // (a device, a pipe that keeps writing) is refused, not read until
    // memory runs out.
    std::string text;
    std::size_t size = 0;
    const std::size_t chunk = std::size_t{1} << 20;
    while (in && size <= netlist_size_limit) {
        // The loop condition keeps size at or below the limit, so `want` is at least 1. After 64
        // full chunks of 1 MiB the size equals the limit, and the last round asks for a single
        // byte: if it arrives, the file is too large.
        const std::size_t want = std::min(chunk, netlist_size_limit + 1 - size);
        text.resize(size + want);
        in.read(&text[size], static_cast<std::streamsize>(want));
        // The last read is usually short, so the count really read is added and not the count
        // asked for.
        size += static_cast<std::size_t>(in.gcount());
    }
    if (size > netlist_size_limit) {
        throw InputError(path + ": the netlist is larger than " +
                         std::to_string(netlist_size_limit >> 20) +
                         " MiB, the most this host reads");
    }
    // Reaching the end of the file in mid-read sets the fail and eof bits, which is the normal way
    // out of the loop. Only the bad bit means that reading itself went wrong.
    if (in.bad()) {
        throw InputError(path + ": cannot read the netlist");
    }
    // Cuts off the part of the last chunk that was never filled; its zero bytes would otherwise be
    // parsed as text.
    text.resize(size);
    return parse_netlist(text, path);
}

} // namespace tolvan
