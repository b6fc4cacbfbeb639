// Parameters and values: .param cards, parameters' values evaluated once
// when first used, and the numeric fields of cards, numbers or expressions.
#include "host/netlist/reader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "host/text/errors.h"
#include "host/text/expression.h"
#include "host/text/names.h"
#include "host/text/numbers.h"

namespace tolvan::reader {

// A .param name: a name that is not one of the expressions' own.
bool is_param_name(const std::string &name) {
    return is_name(name) && name != "pi" && name != "time";
}

// A parameter's value text: the tokens from `i` up to the next NAME=,
// an expression without its braces.
std::string value_text(const Statement &t, std::size_t &i) {
    std::string text;
    const std::size_t first = i;
    while (i < t.size() && !(i + 1 < t.size() && is_equals(t[i + 1]))) {
        ++i;
    }
    if (i == first + 1 && t[first].expression) {
        return t[first].text;
    }
    for (std::size_t j = first; j < i; ++j) {
        text +=
            (j == first ? "" : " ") + (t[j].expression ? "(" + t[j].text + ")" : t[j].text.str());
    }
    return text;
}

// name=value ... from t[i]: each name (lower-case), its token and its
// value's text.
std::vector<Assignment> assignments(Reader &r, const Statement &t, std::size_t i,
                                    const std::string &what) {
    std::vector<Assignment> out;
    while (i < t.size()) {
        const Token &name = t[i];
        if (i + 1 >= t.size() || !is_equals(t[i + 1])) {
            r.fail(name.line, what + ": expected name=value, found '" + excerpt(name.text) + "'");
        }
        if (!is_param_name(lower(name.text))) {
            r.fail(name.line, what + ": '" + excerpt(name.text) + "' is not a parameter name");
        }
        i += 2;
        const Site site = i < t.size() ? Site{t[i].line, t[i].column} : Site{};
        std::string text = value_text(t, i);
        if (text.empty()) {
            r.fail(name.line, what + ": missing value for " + name.text);
        }
        out.push_back({&name, std::move(text), site});
    }
    return out;
}

namespace {

void add_param(Reader &r, Scope &scope, const Assignment &a, std::vector<std::string> *order) {
    const Token &name = *a.name;
    const std::string key = lower(name.text);
    Param p;
    p.text = a.text;
    p.line = name.line;
    p.site = a.site;
    const auto [it, added] = scope.params.emplace(key, p);
    if (!added) {
        r.fail(name.line, "parameter " + name.text + " is defined twice (first at " +
                              r.mention(it->second.line) + ")");
    }
    if (order != nullptr) {
        order->push_back(key);
    }
}

} // namespace

// .param name=value ...
void param_card(Reader &r, const Statement &t, Scope &scope, std::vector<std::string> *order) {
    if (t.size() < 2) {
        r.fail(t[0].line, ".param needs name=value");
    }
    for (const Assignment &a : assignments(r, t, 1, ".param")) {
        add_param(r, scope, a, order);
    }
}

double param_value(Reader &r, Param &p, Scope &owner, const std::string &name) {
    if (p.evaluated) {
        return p.value;
    }
    if (p.busy) {
        r.fail(p.line, "parameter " + name + " depends on itself");
    }
    if (r.evaluating >= param_depth_limit) {
        r.fail(p.line, "parameter " + excerpt(name) + ": parameters name each other more than " +
                           std::to_string(param_depth_limit) +
                           " deep, the most this host evaluates");
    }
    p.busy = true;
    ++r.evaluating;
    const double value = evaluate(r, p.text, owner, p.line, p.site, "parameter " + name);
    --r.evaluating;
    p.busy = false;
    p.evaluated = true;
    p.value = value;
    return value;
}

double lookup(Reader &r, Scope &scope, std::string_view name, int line, const std::string &what) {
    const std::string key = lower(name);
    for (Scope *s = &scope; s != nullptr; s = s->parent) {
        const auto found = s->params.find(key);
        if (found != s->params.end()) {
            return param_value(r, found->second, *s, key);
        }
    }
    r.fail(line, "unknown parameter '" + excerpt(name) + "' in " + what);
}

// The variates of the random calls in the text that starts at `site`,
// evaluated in `scope`: each call is identified by where it is written
// and by the instance it is expanded in, and draws only in a Monte Carlo
// run.
VariateSource variates(Reader &r, const Scope &scope, Site site) {
    if (!r.options.monte_carlo || r.options.run == 0) {
        return {};
    }
    return [&r, &scope, site](Variate kind, std::size_t position) {
        std::uint64_t call = 0xcbf29ce484222325u; // FNV-1a of the prefix
        for (char ch : scope.prefix) {
            call = (call ^ static_cast<unsigned char>(ch)) * 0x100000001b3u;
        }
        for (const std::uint64_t part :
             {static_cast<std::uint64_t>(site.line), static_cast<std::uint64_t>(site.column),
              static_cast<std::uint64_t>(position)}) {
            call = mix_bits(call ^ part);
        }
        return random_variate(r.options.seed, r.options.run, call, kind);
    };
}

// .func name(param, ...) {body}, or = {body}: a function that expressions
// after or before it may call, its body naming its parameters and the
// global .param names.
void func_card(Reader &r, const Statement &t) {
    const int line = t[0].line;
    const std::string usage = ".func: expected '.func name(param, ...) {expression}'";
    if (t.size() < 4 || t[1].expression || !is_name(t[1].text) || t[2].text != "(" ||
        t[2].expression) {
        r.fail(line, usage);
    }
    const std::string name = lower(t[1].text);
    UserFunction f;
    std::size_t i = 3;
    while (i < t.size() && !(t[i].text == ")" && !t[i].expression)) {
        const std::string param = lower(t[i].text);
        if (t[i].expression || !is_param_name(param)) {
            r.fail(line,
                   ".func " + name + ": '" + excerpt(t[i].text) + "' is not a parameter name");
        }
        if (std::find(f.params.begin(), f.params.end(), param) != f.params.end()) {
            r.fail(line, ".func " + name + ": parameter " + param + " is named twice");
        }
        f.params.push_back(param);
        ++i;
        if (i < t.size() && t[i].text == "," && !t[i].expression) {
            ++i;
        }
    }
    ++i; // ')'
    if (i < t.size() && is_equals(t[i])) {
        ++i;
    }
    if (i + 1 != t.size() || !t[i].expression) {
        r.fail(line, usage);
    }
    f.body = t[i].text;
    if (f.body.find_first_not_of(" \t") == std::string::npos) {
        r.fail(line, ".func " + name + ": its body is empty");
    }
    f.line = line;
    const auto [it, added] = r.defs.functions.emplace(name, std::move(f));
    if (!added) {
        r.fail(line, "function " + name + " is defined twice (first at " +
                         r.mention(it->second.line) + ")");
    }
}

std::function<const UserFunction *(std::string_view)> user_functions(Reader &r) {
    if (r.defs.functions.empty()) {
        return {};
    }
    return [&r](std::string_view name) -> const UserFunction * {
        const auto found = r.defs.functions.find(std::string(name));
        if (found == r.defs.functions.end()) {
            return nullptr;
        }
        UserFunction &f = found->second;
        const std::string what = "function " + found->first;
        f.names = [&r, line = f.line, what](std::string_view param) {
            return Binding::of_value(lookup(r, r.defs.global, param, line, what));
        };
        return &f;
    };
}

namespace {

// The name that is the whole of an expression's text but for blanks, as
// the expression reader takes one (not pi, its constant), or empty.
std::string_view lone_name(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    std::size_t first = 0, last = text.size();
    while (first < last && blank(text[first])) {
        ++first;
    }
    while (last > first && blank(text[last - 1])) {
        --last;
    }
    const std::string_view name = text.substr(first, last - first);
    if (!is_name(name) || lower_equals(name, "pi")) {
        return {};
    }
    return name;
}

} // namespace

// The value of a parameter's text or an expression field whose text
// starts at `site`; `line` is the line messages name.
double evaluate(Reader &r, const std::string &text, Scope &scope, int line, Site site,
                const std::string &what) {
    if (parse_spice_number(text).status != SpiceNumber::Status::Malformed) {
        return number(r, Token{text, line}, what);
    }
    double value = 0.0;
    if (const std::string_view name = lone_name(text); !name.empty()) {
        // What the compiled expression would give, without compiling it:
        // the parameter's value as its one constant, the name lower-cased
        // in messages as the expression reader passes it.
        value = lookup(r, scope, lower(name), line, what);
    } else {
        try {
            ExpressionNames names;
            names.name = [&](std::string_view name) {
                return Binding::of_value(lookup(r, scope, name, line, what));
            };
            names.voltage = [&](std::string_view) -> std::size_t {
                r.fail(line, what + ": v() is only for B elements");
            };
            names.variate = variates(r, scope, site);
            names.function = user_functions(r);
            value = evaluate_constant(text, names);
        } catch (const ExpressionError &error) {
            r.fail(line,
                   "bad expression '" + excerpt(text) + "' for " + what + ": " + error.what());
        }
    }
    if (!std::isfinite(value)) {
        r.fail(line, "expression '" + excerpt(text) + "' for " + what +
                         " is not a finite number (" + format_brief(value) + ")");
    }
    return value;
}

double number(Reader &r, const Token &token, const std::string &what) {
    const SpiceNumber number = parse_spice_number(token.text);
    if (number.status == SpiceNumber::Status::Malformed) {
        r.fail(token.line, "malformed number '" + excerpt(token.text) + "' for " + what);
    }
    if (number.status == SpiceNumber::Status::OutOfRange) {
        r.fail(token.line, "number '" + excerpt(token.text) + "' for " + what +
                               " is out of range (beyond 1.8e308)");
    }
    return number.value;
}

// A numeric field: a number, or an expression in the context's scope.
double value(Reader &r, const Token &token, const std::string &what, const Context &c) {
    return token.expression
               ? evaluate(r, token.text, *c.scope, token.line, {token.line, token.column}, what)
               : number(r, token, what);
}

// The value at tokens[i], which must be there.
double value_at(Reader &r, const Statement &tokens, std::size_t i, const std::string &what,
                const Context &c) {
    if (i >= tokens.size()) {
        r.fail(tokens.back().line, "missing number for " + what);
    }
    return value(r, tokens[i], what, c);
}

// A value: a number, an expression, or a token written as a number whose
// value is out of range (so that the error says so instead of taking
// it for a keyword).
bool is_value(const Statement &tokens, std::size_t i) {
    return i < tokens.size() &&
           (tokens[i].expression ||
            parse_spice_number(tokens[i].text).status != SpiceNumber::Status::Malformed);
}

} // namespace tolvan::reader
