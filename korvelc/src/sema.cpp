/*
 * Checks a parsed Module and turns its analog block into a Model whose graph holds the output
 * equation as a residual, zero where the statement holds. run() fixes the order: ports, parameters
 * and locals fill the name tables, structure() walks the block to refuse what is outside the
 * subset and to record the filter's names, and evaluate() then executes the block symbolically.
 * That last step runs twice into the same graph, with analysis("ac") false and then true. The
 * first problem found ends the work through fail(), so later steps rely on what earlier ones have
 * checked.
 */
#include "sema.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <set>

#include "derive.h"

namespace korvelc {

namespace {

// Calls and names outside the subset, each with the reason it is refused.
const char *refusal(const std::string &name) {
    static const std::map<std::string, const char *> table = {
        {"laplace_nd", "laplace_nd is not supported (the host applies one z-domain transfer: "
                       "zi_nd)"},
        {"laplace_np", "laplace_np is not supported (the host applies one z-domain transfer: "
                       "zi_nd)"},
        {"laplace_zd", "laplace_zd is not supported (the host applies one z-domain transfer: "
                       "zi_nd)"},
        {"laplace_zp", "laplace_zp is not supported (the host applies one z-domain transfer: "
                       "zi_nd)"},
        {"zi_zp", "zi_zp is not supported (write the transfer as zi_nd)"},
        {"zi_zd", "zi_zd is not supported (write the transfer as zi_nd)"},
        {"zi_np", "zi_np is not supported (write the transfer as zi_nd)"},
        {"ddt", "ddt is not supported (the model has no time derivative)"},
        {"idt", "idt is not supported (the model has no time integral)"},
        {"idtmod", "idtmod is not supported (the model has no time integral)"},
        {"absdelay", "absdelay is not supported (the model has no time)"},
        {"transition", "transition is not supported (the model has no time)"},
        {"slew", "slew is not supported (the model has no time)"},
        {"last_crossing", "last_crossing is not supported (the model has no time)"},
        {"cross", "events are not supported (cross)"},
        {"above", "events are not supported (above)"},
        {"timer", "events are not supported (timer)"},
        {"initial_step", "events are not supported (initial_step)"},
        {"final_step", "events are not supported (final_step)"},
        {"$bound_step", "$bound_step is not supported (the model has no step control)"},
        {"$abstime", "$abstime is not supported (the model has no time)"},
        {"$realtime", "$realtime is not supported (the model has no time)"},
        {"$temperature", "$temperature is not supported (the model has no temperature)"},
        {"$vt", "$vt is not supported (the model has no temperature)"},
        {"white_noise", "noise sources are not supported (white_noise)"},
        {"flicker_noise", "noise sources are not supported (flicker_noise)"},
        {"noise_table", "noise sources are not supported (noise_table)"},
        {"$limit", "$limit is not supported (the host's Newton iteration is not limited)"},
        {"limexp", "limexp is not supported (write exp)"},
        {"ddx", "ddx is not supported (the derivatives are generated)"},
    };
    // Null means that the name is not refused, not that it is known; unknown names fail later in
    // name() or call().
    const auto found = table.find(name);
    return found == table.end() ? nullptr : found->second;
}

// Sets f just when the name is found. call() stores the Fn as an integer in the node's index, the
// field that holds the parameter's number in an Op::param node.
bool function_named(const std::string &name, Fn &f) {
    static const std::map<std::string, Fn> table = {
        {"exp", Fn::exp},   {"ln", Fn::ln},     {"log", Fn::log},   {"sqrt", Fn::sqrt},
        {"sin", Fn::sin},   {"cos", Fn::cos},   {"tan", Fn::tan},   {"tanh", Fn::tanh},
        {"atan", Fn::atan}, {"sinh", Fn::sinh}, {"cosh", Fn::cosh}, {"floor", Fn::floor},
        {"ceil", Fn::ceil},
    };
    const auto found = table.find(name);
    if (found == table.end()) {
        return false;
    }
    f = found->second;
    return true;
}

// A parameter's default: a number, or arithmetic over numbers.
double constant_value(const Expr &e) {
    // Operands are evaluated before the operator is looked at, so 1 + a fails at a, while 2 ** 3
    // evaluates both sides and fails at the ** itself. A name is no constant, so a default cannot
    // use another parameter.
    switch (e.kind) {
    case Expr::Kind::number:
        return e.value;
    case Expr::Kind::unary:
        if (e.text == "-") {
            return -constant_value(*e.args[0]);
        }
        if (e.text == "+") {
            return constant_value(*e.args[0]);
        }
        break;
    case Expr::Kind::binary: {
        const double a = constant_value(*e.args[0]);
        const double b = constant_value(*e.args[1]);
        if (e.text == "+")
            return a + b;
        if (e.text == "-")
            return a - b;
        if (e.text == "*")
            return a * b;
        if (e.text == "/")
            return a / b;
        break;
    }
    default:
        break;
    }
    fail(e.where, "a parameter's default must be a constant (numbers and + - * /)");
}

// A missing bound sets no limit. With "from (0:10] exclude 5", 0 fails because 0 <= 0, 10 passes
// because 10 > 10 is false, and 5 fails by exact equality with the excluded value.
bool in_range(const Generic &g, double v) {
    if (g.low && (g.low->inclusive ? v < g.low->value : v <= g.low->value)) {
        return false;
    }
    if (g.high && (g.high->inclusive ? v > g.high->value : v >= g.high->value)) {
        return false;
    }
    return std::find(g.excluded.begin(), g.excluded.end(), v) == g.excluded.end();
}

// Serves one analysis: the counters and name sets are not reset, and run() moves the model out at
// its end. It keeps a reference to the Module, which must outlive it.
class Analyser {
  public:
    explicit Analyser(const Module &m) : m_(m) {}

    // Declarations come first because filter(), reached from structure(), looks names up in
    // names_. evaluate() comes last because exec() expects the single unconditional output
    // statement that structure() has made sure of.
    Model run() {
        model_.name = m_.name;
        ports();
        parameters();
        locals();
        structure();
        Graph &g = model_.graph;
        model_.residual = evaluate(false);
        model_.residual_ac = evaluate(true);
        // The residual's derivative by V(out) must not be zero, or the equation says nothing about
        // the output, as in an implicit equation without V(out) in it. Both residuals are tested,
        // since a condition on analysis("ac") can remove V(out) from one of them alone.
        for (const NodeId r : {model_.residual, model_.residual_ac}) {
            if (g.is_zero(derive(g, r, Op::y))) {
                fail(model_.output_where,
                     "the output statement does not depend on V(" + output_ + ")");
            }
        }
        return std::move(model_);
    }

  private:
    // ---- Declarations --------------------------------------------------------

    void ports() {
        // The cast matters: isalnum() is undefined for a negative char, which a byte above 127 can
        // be.
        for (const char c : m_.name) {
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) {
                fail(m_.where, "the module's name is the model's: letters, digits and _");
            }
        }
        if (m_.inputs.size() > 1) {
            fail(m_.inputs[1].where,
                 "a second input port is not supported (one input, one output)");
        }
        if (m_.outputs.size() > 1) {
            fail(m_.outputs[1].where,
                 "a second output port is not supported (one input, one output)");
        }
        if (m_.ports.size() > 2) {
            fail(m_.ports[2].where, "a second input or output port is not supported (one "
                                    "input, one output)");
        }
        // The [0] accesses below need this test. Together with the checks that follow, it makes
        // input_ and output_ the two different entries of the port list.
        if (m_.ports.size() < 2 || m_.inputs.empty() || m_.outputs.empty()) {
            fail(m_.where, "the module needs one input and one output port");
        }
        auto is_port = [&](const Declared &d) {
            return std::any_of(m_.ports.begin(), m_.ports.end(),
                               [&](const Declared &p) { return p.name == d.name; });
        };
        for (const Declared *d : {&m_.inputs[0], &m_.outputs[0]}) {
            if (!is_port(*d)) {
                fail(d->where, "'" + d->name + "' is not in the module's port list");
            }
        }
        input_ = m_.inputs[0].name;
        output_ = m_.outputs[0].name;
        if (input_ == output_) {
            fail(m_.outputs[0].where, "the input and the output are one port");
        }
        for (const Declared &e : m_.electrical) {
            if (!is_port(e)) {
                fail(e.where, "internal nodes are not supported ('" + e.name + "')");
            }
        }
        for (const std::string &p : {input_, output_}) {
            if (std::none_of(m_.electrical.begin(), m_.electrical.end(),
                             [&](const Declared &e) { return e.name == p; })) {
                fail(m_.where, "the port '" + p + "' needs the discipline electrical");
            }
        }
        declare(input_, m_.inputs[0].where);
        declare(output_, m_.outputs[0].where);
    }

    // A name the netlist gives a value to: the descriptor's rule (a letter
    // or _, then letters, digits and _), unique in any case as the netlist
    // reads it.
    void netlist_name(const std::string &name, Location where) {
        if (!std::all_of(name.begin(), name.end(), [](char c) {
                return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
            })) {
            fail(where, "'" + name + "' is not a netlist parameter name (letters, digits, _)");
        }
        std::string lower;
        for (const char c : name) {
            lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        // Names are compared in lower case, so parameters Gain and gain collide here though
        // declare() accepts both. The parameters and zi_nd's three names go into the same set, as
        // the netlist gives values to them all.
        if (!netlist_names_.insert(lower).second) {
            fail(where, "'" + name +
                            "' is the name of another parameter in the netlist, which "
                            "reads names in any case");
        }
    }

    // Ports, parameters and locals share this set, compared in exact case. Locals do not go
    // through netlist_name(), so a local Gain may stand beside a parameter gain.
    void declare(const std::string &name, Location where) {
        if (!names_.insert(name).second) {
            fail(where, "'" + name + "' is declared twice");
        }
    }

    void parameters() {
        for (const Parameter &p : m_.parameters) {
            declare(p.name, p.where);
            netlist_name(p.name, p.where);
            Generic g;
            g.name = p.name;
            g.default_value = constant_value(*p.default_value);
            g.low = p.low;
            g.high = p.high;
            g.excluded = p.excluded;
            if (!in_range(g, g.default_value)) {
                fail(p.default_value->where,
                     "the default of parameter " + p.name + " is outside its range");
            }
            // The index is taken before push_back(), so it is the position the entry is about to
            // get: the first parameter maps to 0. Op::param nodes carry this number, so the order
            // of generics must not change afterwards.
            params_.emplace(p.name, static_cast<int>(model_.generics.size()));
            model_.generics.push_back(std::move(g));
        }
    }

    void locals() {
        for (const Declared &d : m_.locals) {
            declare(d.name, d.where);
            local_names_.insert(d.name);
        }
    }

    // ---- The shape of the analog block ---------------------------------------

    void structure() {
        // This walk covers both arms of each if, while exec() skips the arm that a constant
        // condition rules out. It also meets each statement once, which the counts of outputs and
        // filters need.
        for (const StmtPtr &s : m_.analog) {
            shape(*s, 0);
        }
        if (outputs_ == 0) {
            fail(m_.where, "the module has no output statement (V(" + output_ + ") <+ ...;)");
        }
        if (filters_ == 0) {
            fail(m_.where, "the module has no zi_nd(V(" + input_ +
                               "), NUM, DEN, T) (the input reaches the model through it)");
        }
    }

    // depth counts the enclosing if statements; begin blocks pass it on unchanged. So "begin
    // V(out) <+ 1; end" is accepted at depth 0, and the same block under an if arrives with depth
    // 1 and is refused.
    void shape(const Stmt &s, int depth) {
        switch (s.kind) {
        case Stmt::Kind::block:
            for (const StmtPtr &b : s.body) {
                shape(*b, depth);
            }
            break;
        case Stmt::Kind::if_else:
            shape_expr(*s.value);
            for (const StmtPtr &b : s.body) {
                shape(*b, depth + 1);
            }
            break;
        case Stmt::Kind::assign:
            shape_expr(*s.value);
            break;
        case Stmt::Kind::task:
            // Runs first so that $bound_step gets its own reason from refusal(); the general
            // message below is for the other tasks.
            shape_expr(*s.value);
            fail(s.where, "the system task " + s.value->text + " is not supported");
        case Stmt::Kind::contribute:
        case Stmt::Kind::implicit:
            if (s.target != output_) {
                fail(s.target_where,
                     "only V(" + output_ + ") takes a contribution, not V(" + s.target + ")");
            }
            // exec() runs both arms of an undecided if and merges the locals but not residual_, so
            // a contribution in there would count without its condition.
            if (depth > 0) {
                fail(s.where, "a contribution inside if is not supported (the output "
                              "statement is unconditional)");
            }
            if (++outputs_ > 1) {
                fail(s.where, "a second output statement is not supported");
            }
            model_.output_where = s.where;
            shape_expr(*s.value);
            if (s.equals) {
                shape_expr(*s.equals);
            }
            break;
        case Stmt::Kind::empty:
            break;
        }
    }

    // A node is tested before its arguments, so laplace_nd(V(in), {1}, {1, 2}) is refused for
    // laplace_nd and not for the array inside it. Names are tested like calls, since $abstime can
    // stand without parentheses.
    void shape_expr(const Expr &e) {
        if (e.kind == Expr::Kind::call || e.kind == Expr::Kind::name) {
            if (const char *why = refusal(e.text)) {
                fail(e.where, why);
            }
        }
        if (e.kind == Expr::Kind::call && e.text == "{}") {
            fail(e.where, "array literals are not supported");
        }
        if (e.kind == Expr::Kind::call && e.text == "zi_nd") {
            filter(e);
        }
        for (const ExprPtr &a : e.args) {
            shape_expr(*a);
        }
    }

    // Checks the zi_nd call and records its three names in the model. This belongs to structure()
    // and not to evaluation, where a call met in both passes would be counted twice.
    void filter(const Expr &e) {
        if (++filters_ > 1) {
            fail(e.where, "a second zi_nd is not supported (one transfer per instance)");
        }
        if (e.args.size() == 5) {
            fail(e.args[4]->where, "zi_nd with a delay is not supported");
        }
        if (e.args.size() > 5) {
            fail(e.args[4]->where, "zi_nd with a delay and t0 is not supported");
        }
        if (e.args.size() < 4) {
            fail(e.where, "zi_nd takes V(" + input_ + "), NUM, DEN and T");
        }
        const Expr &in = *e.args[0];
        // The first argument must be exactly V of the input: call() later replaces the entire
        // zi_nd by the leaf Op::z without looking at it, so a factor in 2 * V(in) would be lost.
        if (!(in.kind == Expr::Kind::call && in.text == "V" && in.args.size() == 1 &&
              in.args[0]->kind == Expr::Kind::name && in.args[0]->text == input_)) {
            fail(in.where, "zi_nd filters V(" + input_ + ") only");
        }
        std::string *names[] = {&model_.numerator, &model_.denominator, &model_.period};
        std::set<std::string> seen;
        for (int i = 0; i < 3; ++i) {
            const Expr &a = *e.args[static_cast<std::size_t>(i) + 1];
            if (a.kind != Expr::Kind::name || a.text[0] == '$') {
                fail(a.where, "zi_nd's NUM, DEN and T are bare names (the netlist gives "
                              "their values)");
            }
            if (names_.count(a.text) != 0) {
                fail(a.where, "'" + a.text +
                                  "' is declared; zi_nd's NUM, DEN and T are names "
                                  "of the netlist");
            }
            // Catches a name used twice in the same spelling. Spellings that differ in case, such
            // as n and N, pass here and fail in netlist_name() below.
            if (!seen.insert(a.text).second) {
                fail(a.where, "'" + a.text + "' names two of zi_nd's NUM, DEN and T");
            }
            netlist_name(a.text, a.where);
            *names[i] = a.text;
        }
    }

    // ---- Values ----------------------------------------------------------------

    using Env = std::map<std::string, std::optional<NodeId>>;

    // Each pass starts from a fresh Env, so no value from the first reaches the second. The locals
    // are entered without a value, which lets name() tell an unassigned variable from an unknown
    // name and gives the merge in exec() its list of names.
    NodeId evaluate(bool ac) {
        ac_ = ac;
        Env env;
        for (const std::string &l : local_names_) {
            env[l] = std::nullopt;
        }
        residual_ = -1;
        for (const StmtPtr &s : m_.analog) {
            exec(*s, env);
        }
        return residual_;
    }

    void exec(const Stmt &s, Env &env) {
        Graph &g = model_.graph;
        switch (s.kind) {
        case Stmt::Kind::block:
            for (const StmtPtr &b : s.body) {
                exec(*b, env);
            }
            break;
        case Stmt::Kind::if_else: {
            const NodeId c = condition(*s.value, env);
            // A constant condition, as from analysis("ac"), is decided now. With index 0, taken
            // becomes 1, the else part, and nothing runs if there is none. The other arm is not
            // evaluated, so reading an unassigned variable there raises no error in this pass.
            if (g[c].op == Op::boolean) {
                const std::size_t taken = g[c].index != 0 ? 0 : 1;
                if (taken < s.body.size()) {
                    exec(*s.body[taken], env);
                }
                break;
            }
            // Each arm works on its own copy of the values. With x = 1 before "if (c) x = 2;", x
            // becomes select(c, 2, 1), as the else copy still holds 1. A local set in one arm
            // alone and not before ends without a value, so a later read is refused.
            Env then_env = env;
            exec(*s.body[0], then_env);
            Env else_env = env;
            if (s.body.size() > 1) {
                exec(*s.body[1], else_env);
            }
            for (auto &[name, value] : env) {
                const auto &a = then_env[name];
                const auto &b = else_env[name];
                value = a && b ? std::optional<NodeId>(g.select(c, *a, *b)) : std::nullopt;
            }
            break;
        }
        case Stmt::Kind::assign: {
            if (params_.count(s.target) != 0) {
                fail(s.target_where, "the parameter " + s.target + " cannot be assigned");
            }
            if (local_names_.count(s.target) == 0) {
                fail(s.target_where, "'" + s.target + "' is not a declared real variable");
            }
            // Assignment points the local at the node of its new value. In x = x + 1 the right
            // side still reads the node x had before.
            env[s.target] = real(*s.value, env);
            break;
        }
        case Stmt::Kind::contribute:
            // V(out) <+ f becomes y - f, where y is the output leaf. In these calls of make(), -1
            // stands for an operand the node does not have.
            residual_ = g.make(Op::sub, g.leaf(Op::y), real(*s.value, env), -1, 0, 0.0, s.where);
            break;
        case Stmt::Kind::implicit:
            // The equation a == b becomes a - b, so both statement forms leave an expression that
            // is zero when the statement holds.
            residual_ = g.sub(real(*s.value, env), real(*s.equals, env));
            break;
        case Stmt::Kind::task:
        case Stmt::Kind::empty:
            break;
        }
    }

    // Numbers and conditions are kept apart: x = a > b is refused here, while x = a > b ? 1 : 0
    // passes because the comparison goes through condition().
    NodeId real(const Expr &e, Env &env) {
        const NodeId v = value(e, env);
        if (is_boolean(model_.graph[v].op)) {
            fail(e.where, "a condition is used as a number");
        }
        return v;
    }

    // This direction is allowed: a number n used as a condition becomes n != 0.
    NodeId condition(const Expr &e, Env &env) {
        const NodeId v = value(e, env);
        Graph &g = model_.graph;
        if (is_boolean(g[v].op)) {
            return v;
        }
        return g.make(Op::ne, v, g.constant(0.0), -1, 0, 0.0, e.where);
    }

    NodeId value(const Expr &e, Env &env) {
        Graph &g = model_.graph;
        switch (e.kind) {
        case Expr::Kind::number:
            return g.constant(e.value, e.where);
        case Expr::Kind::string:
            // call() inspects the argument of analysis() itself and does not evaluate it, so a
            // string that arrives here stands somewhere else.
            fail(e.where, "a string is only the argument of analysis()");
        case Expr::Kind::name:
            return name(e, env);
        case Expr::Kind::call:
            return call(e, env);
        case Expr::Kind::unary:
            if (e.text == "!") {
                return g.make(Op::lnot, condition(*e.args[0], env), -1, -1, 0, 0.0, e.where);
            }
            if (e.text == "-") {
                return g.make(Op::neg, real(*e.args[0], env), -1, -1, 0, 0.0, e.where);
            }
            return real(*e.args[0], env);
        case Expr::Kind::ternary: {
            // Both arms are evaluated even under a constant condition, so an error in either is
            // reported, unlike in an if statement, where the arm not taken is skipped.
            const NodeId c = condition(*e.args[0], env);
            const NodeId a = real(*e.args[1], env);
            const NodeId b = real(*e.args[2], env);
            return g[c].op == Op::boolean ? g.select(c, a, b)
                                          : g.make(Op::select, c, a, b, 0, 0.0, e.where);
        }
        case Expr::Kind::binary:
            return binary(e, env);
        }
        fail(e.where, "unexpected expression");
    }

    NodeId binary(const Expr &e, Env &env) {
        Graph &g = model_.graph;
        static const std::map<std::string, Op> arithmetic = {
            {"+", Op::add}, {"-", Op::sub}, {"*", Op::mul}, {"/", Op::div}, {"**", Op::pow}};
        static const std::map<std::string, Op> compare = {{"<", Op::lt},  {"<=", Op::le},
                                                          {">", Op::gt},  {">=", Op::ge},
                                                          {"==", Op::eq}, {"!=", Op::ne}};
        if (const auto a = arithmetic.find(e.text); a != arithmetic.end()) {
            return g.make(a->second, real(*e.args[0], env), real(*e.args[1], env), -1, 0, 0.0,
                          e.where);
        }
        if (const auto c = compare.find(e.text); c != compare.end()) {
            return g.make(c->second, real(*e.args[0], env), real(*e.args[1], env), -1, 0, 0.0,
                          e.where);
        }
        // The operators left are && and ||, since the two tables hold the others that the parser
        // puts in a binary node.
        const NodeId a = condition(*e.args[0], env);
        const NodeId b = condition(*e.args[1], env);
        const bool is_and = e.text == "&&";
        // For &&, a true left side gives b and a false one gives a; for || it is the other way
        // round. b has been evaluated by then, so errors in it are reported even where it is
        // dropped.
        if (g[a].op == Op::boolean) {
            // A constant side decides or drops out (analysis("ac") && ...).
            if ((g[a].index != 0) == is_and) {
                return b;
            }
            return a;
        }
        return g.make(is_and ? Op::land : Op::lor, a, b, -1, 0, 0.0, e.where);
    }

    NodeId name(const Expr &e, Env &env) {
        if (const char *why = refusal(e.text)) {
            fail(e.where, why);
        }
        if (const auto p = params_.find(e.text); p != params_.end()) {
            return model_.graph.make(Op::param, -1, -1, -1, p->second, 0.0, e.where);
        }
        // A local yields the node it was last given. An empty entry means that some path to this
        // point leaves it unassigned.
        if (const auto v = env.find(e.text); v != env.end()) {
            if (!v->second) {
                fail(e.where, "the variable " + e.text + " is read before it is assigned");
            }
            return *v->second;
        }
        if (e.text == input_ || e.text == output_) {
            fail(e.where, "a port's voltage is V(" + e.text + ")");
        }
        if (e.text[0] == '$') {
            fail(e.where, e.text + " is not supported");
        }
        fail(e.where, "unknown name '" + e.text + "'");
    }

    NodeId call(const Expr &e, Env &env) {
        Graph &g = model_.graph;
        const std::string &f = e.text;
        if (const char *why = refusal(f)) {
            fail(e.where, why);
        }
        auto arity = [&](std::size_t n) {
            if (e.args.size() != n) {
                fail(e.where,
                     f + " takes " + std::to_string(n) + (n == 1 ? " argument" : " arguments"));
            }
        };
        if (f == "V") {
            arity(1);
            const Expr &a = *e.args[0];
            if (a.kind == Expr::Kind::name && a.text == input_) {
                return g.leaf(Op::x);
            }
            if (a.kind == Expr::Kind::name && a.text == output_) {
                return g.leaf(Op::y);
            }
            fail(a.where, "V() takes a port: V(" + input_ + ") or V(" + output_ + ")");
        }
        if (f == "I") {
            fail(e.where, "currents are not supported");
        }
        if (f == "zi_nd") {
            // filter() has checked the arguments and recorded the names. They must not be
            // evaluated here: NUM, DEN and T are undeclared by rule, so name() would refuse them.
            return g.leaf(Op::z);
        }
        if (f == "analysis") {
            arity(1);
            const Expr &a = *e.args[0];
            if (a.kind != Expr::Kind::string || a.text != "ac") {
                fail(a.where, "only analysis(\"ac\") is supported");
            }
            // This constant is where the two passes differ, and exec() can decide an if on it
            // while the graph is built.
            return g.boolean(ac_);
        }
        Fn fn{};
        if (function_named(f, fn)) {
            arity(1);
            return g.make(Op::fn, real(*e.args[0], env), -1, -1, static_cast<int>(fn), 0.0,
                          e.where);
        }
        if (f == "pow" || f == "atan2") {
            arity(2);
            return g.make(f == "pow" ? Op::pow : Op::atan2, real(*e.args[0], env),
                          real(*e.args[1], env), -1, 0, 0.0, e.where);
        }
        if (f == "min" || f == "max") {
            arity(2);
            // Each argument is evaluated once and its node used twice, in the comparison and in
            // the select. min(2, 5) tests 2 <= 5 and yields 2; max(2, 5) tests 2 >= 5, which is
            // false, and yields 5.
            const NodeId a = real(*e.args[0], env);
            const NodeId b = real(*e.args[1], env);
            // min: a where a <= b; max: a where a >= b (a tie takes the first).
            const NodeId c = g.make(f == "min" ? Op::le : Op::ge, a, b, -1, 0, 0.0, e.where);
            return g.make(Op::select, c, a, b, 0, 0.0, e.where);
        }
        if (f == "abs") {
            arity(1);
            // abs(a) is built as a where a >= 0, else -a. For -3 the test is false and the
            // negation gives 3; 0 takes the first arm.
            const NodeId a = real(*e.args[0], env);
            const NodeId c = g.make(Op::ge, a, g.constant(0.0), -1, 0, 0.0, e.where);
            return g.make(Op::select, c, a, g.make(Op::neg, a, -1, -1, 0, 0.0, e.where), 0, 0.0,
                          e.where);
        }
        fail(e.where, "unknown function '" + f + "'");
    }

    const Module &m_;
    Model model_;
    std::string input_, output_;
    std::set<std::string> names_;
    std::set<std::string> netlist_names_;
    std::map<std::string, int> params_;
    std::set<std::string> local_names_;
    // Output statements and zi_nd calls met by structure(); each count must end at exactly 1.
    int outputs_ = 0;
    int filters_ = 0;
    // Set by evaluate() for the pass in progress and read by call() for analysis().
    bool ac_ = false;
    // Stays -1 until exec() reaches the output statement of the current pass.
    NodeId residual_ = -1;
};

} // namespace

Model analyse(const Module &m) {
    return Analyser(m).run();
}

} // namespace korvelc
