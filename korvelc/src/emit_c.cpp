/*
 * Writes a model as C source text. emit_c builds one Unit, and its run() puts fixed text around
 * two generated functions: the real residual with its Jacobian, and the small-signal form in
 * complex numbers. real() and ac() turn a graph node into C: they append the declarations the node
 * needs to out_ and return a name or a literal, so their result has to be ready before the line
 * using it is appended. scopes_ remembers which nodes already have a name in the open C blocks,
 * which lets later expressions reuse it. A small-signal form that is not linear ends the run with
 * a CompileError.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "derive.h"
#include "emit.h"

namespace korvelc {

// NaN and the infinities are taken out first because to_chars spells them "nan" and "inf", which
// are not C constants. NAN and HUGE_VAL are the names that math.h gives them.
std::string number_text(double v) {
    if (std::isnan(v)) {
        return "NAN";
    }
    if (std::isinf(v)) {
        return v > 0 ? "HUGE_VAL" : "-HUGE_VAL";
    }
    // The shortest round-trip form of a double needs at most 24 characters (sign, 17 digits,
    // point, "e-308"), so the conversion cannot run out of room and r.ec is not looked at.
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
    std::string s(buffer, r.ptr);
    // A whole value such as 3.0 comes back as "3", which C reads as an int; two of those in a
    // quotation would divide as integers, 1 / 3 giving 0. Adding ".0" keeps the literal a double.
    // "1e+20" has an exponent and is a double already.
    if (s.find_first_of(".e") == std::string::npos) {
        s += ".0";
    }
    return s;
}

namespace {

// The common tail of the messages built by nonlinear(), which puts it after a phrase such as "a
// product of two terms".
const char *const depends_text = "that depend on V(in), V(out) or zi_nd";

// Writes one file: out_ is only appended to and is not reset, so an object serves a single run().
// Generated names carry the node id, which keeps them distinct. Node 7 is t7 as a real value,
// stored under key 7, and c7 as an AC value, stored under key -9 (that is, -2 - 7). The two key
// ranges cannot meet, and -1 stays free for "no operand".
class Unit {
  public:
    explicit Unit(Model &m) : m_(m), g_(m.graph) {}

    std::string run();

  private:
    // ---- Lines and scopes --------------------------------------------------

    void line(const std::string &text) {
        out_.append(static_cast<std::size_t>(indent_) * 4, ' ');
        out_ += text;
        out_ += '\n';
    }
    // Opens a C block and a name scope together. Names kept from here on vanish with the matching
    // close(), just as the C declarations they stand for go out of scope.
    void open(const std::string &text) {
        line(text);
        ++indent_;
        scopes_.emplace_back();
    }
    // The indent drops before the text is written, so the brace lines up with the line that opened
    // the block. With "} else {" only the first block is closed; the caller has to raise the
    // indent and push a scope for the second one.
    void close(const std::string &text = "}") {
        --indent_;
        scopes_.pop_back();
        line(text);
    }
    // Searches from the innermost block outwards, the way C looks up a name. A null result means
    // that no declaration of this value is visible at this point of the output, even if a closed
    // block once had one.
    const std::string *cached(NodeId id) const {
        for (auto s = scopes_.rbegin(); s != scopes_.rend(); ++s) {
            if (const auto f = s->find(id); f != s->end()) {
                return &f->second;
            }
        }
        return nullptr;
    }
    // Files the name in the innermost open block, so it must be called while the block holding the
    // C declaration is the current one.
    const std::string &keep(NodeId id, std::string name) {
        return scopes_.back()[id] = std::move(name);
    }

    // ---- Real values -------------------------------------------------------

    std::string declare_real(NodeId id, const std::string &name, const std::string &value,
                             bool boolean = false) {
        // Comparisons and logical results become const int, since that is their type in C; other
        // values are double.
        line(std::string(boolean ? "const int " : "const double ") + name + " = " + value + ";");
        return keep(id, name);
    }

    // Wraps text with a leading minus. The negation of the literal -1.0 would otherwise come out
    // as "--1.0", which C reads as a decrement; with the parentheses it is "-(-1.0)".
    static std::string operand(const std::string &s) { return s[0] == '-' ? "(" + s + ")" : s; }

    // Returns C text for a node's real value. Constants and boolean literals are returned inline;
    // other nodes are looked up in the open scopes and, if absent, declared after their operands
    // by recursion. The text returned is thus a single name or literal, and only a literal can
    // start with a minus.
    std::string real(NodeId id) {
        const Node n = g_[id];
        if (n.op == Op::constant) {
            return number_text(n.value);
        }
        if (n.op == Op::boolean) {
            return n.index != 0 ? "1" : "0";
        }
        if (const std::string *c = cached(id)) {
            return *c;
        }
        const std::string t = "t" + std::to_string(id);
        auto bin = [&](const char *op) {
            // The operands are fetched in two statements because each call may append
            // declarations. Inside one expression C++ would leave their order open, and the output
            // could differ between compilers. The pow and atan2 cases do the same.
            const std::string a = real(n.a);
            const std::string b = real(n.b);
            return declare_real(id, t, operand(a) + " " + op + " " + operand(b), is_boolean(n.op));
        };
        switch (n.op) {
        case Op::param:
            return declare_real(id, "g_" + m_.generics[static_cast<std::size_t>(n.index)].name,
                                "instance->generics[" + std::to_string(n.index) + "]->value");
        case Op::y:
            return declare_real(id, "y", "*instance->quantities[1]->value");
        case Op::x:
            return declare_real(id, "x", "*instance->quantities[0]->value");
        case Op::z:
            return declare_real(id, "z", "*instance->quantities[2]->value");
        case Op::neg:
            return declare_real(id, t, "-" + operand(real(n.a)));
        case Op::add:
            return bin("+");
        case Op::sub:
            return bin("-");
        case Op::mul:
            return bin("*");
        case Op::div:
            return bin("/");
        case Op::lt:
            return bin("<");
        case Op::le:
            return bin("<=");
        case Op::gt:
            return bin(">");
        case Op::ge:
            return bin(">=");
        case Op::eq:
            return bin("==");
        case Op::ne:
            return bin("!=");
        // Both sides of && and || are declared ahead of the operator, so the generated C computes
        // both of them and does not short-circuit.
        case Op::land:
            return bin("&&");
        case Op::lor:
            return bin("||");
        case Op::lnot:
            return declare_real(id, t, "!" + real(n.a), true);
        case Op::pow: {
            const std::string a = real(n.a);
            const std::string b = real(n.b);
            return declare_real(id, t, "pow(" + a + ", " + b + ")");
        }
        case Op::atan2: {
            const std::string a = real(n.a);
            const std::string b = real(n.b);
            return declare_real(id, t, "atan2(" + a + ", " + b + ")");
        }
        case Op::fn:
            return declare_real(
                id, t, std::string(fn_c_name(static_cast<Fn>(n.index))) + "(" + real(n.a) + ")");
        case Op::select: {
            // Only the branch taken is computed; what both branches need is
            // computed once before them.
            const std::string c = real(n.a);
            // Runs after the condition has been emitted and before the branch opens, so a shared
            // value lands in the enclosing block, where both sides and later code can see its
            // name.
            hoist_shared({n.b, false}, {n.c, false}, false);
            // The variable is declared without a value outside the if, because a declaration
            // inside either block would not outlive it. Both blocks assign it.
            line("double " + t + ";");
            open("if (" + c + ") {");
            line(t + " = " + real(n.b) + ";");
            close("} else {");
            // close() has written "} else {" and left the first block's scope, so the indent and a
            // fresh scope are set up by hand. Without the new scope, names from the else side
            // would be filed in the enclosing block and reused where C cannot see them.
            ++indent_;
            scopes_.emplace_back();
            line(t + " = " + real(n.c) + ";");
            close();
            // Kept after both blocks are closed, so the name belongs to the block that holds the
            // declaration.
            return keep(id, t);
        }
        case Op::dz:
            return keep(id, "dz"); // declared where the Jacobian asks for it
        default:
            break;
        }
        fail(n.where, "internal: a value of no known kind");
    }

    // ---- AC values: the linear form ----------------------------------------

    bool depends(NodeId id) {
        // Tells whether a node's value varies with y, x or z, following operands and remembering
        // each answer in depends_. Comparisons and logical nodes count as independent, and a
        // select looks at its branches but not at its condition: V(in) > 0 ? 1 : 2 is treated as a
        // constant, with no small-signal part.
        if (const auto f = depends_.find(id); f != depends_.end()) {
            return f->second;
        }
        const Node n = g_[id];
        bool d = false;
        switch (n.op) {
        case Op::y:
        case Op::x:
        case Op::z:
            d = true;
            break;
        case Op::select:
            d = depends(n.b) || depends(n.c);
            break;
        default:
            // Leaves have -1 for both operands and fall through as independent. The third operand
            // is not looked at here because select, handled above, is the operator that has one.
            if (!is_boolean(n.op)) {
                d = (n.a >= 0 && depends(n.a)) || (n.b >= 0 && depends(n.b));
            }
        }
        depends_[id] = d;
        return d;
    }

    // Files the name under -2 - id, so a node can hold a real and an AC name in the same block.
    std::string declare_ac(NodeId id, const std::string &name, const std::string &value) {
        line("const ac_complex " + name + " = " + value + ";");
        return keep(-2 - id, name);
    }

    // Stops the whole emission with a CompileError at the place where the node was first written.
    // Being noreturn, it also lets cases in ac() end with this call and no break.
    [[noreturn]] void nonlinear(const Node &n, const std::string &what) {
        fail(n.where, "nonlinear in AC: " + what + " " + depends_text +
                          " (give the module an analysis(\"ac\") branch)");
    }

    // A small-signal value: terms that do not depend on the quantities are
    // constants and have none.
    std::string ac_or_zero(NodeId id) { return depends(id) ? ac(id) : "real2complex(0.0)"; }

    // Returns C text for the small-signal value of a node, declaring what it needs as real() does.
    // The form is linear: sums are split term by term, a factor or divisor that does not depend on
    // the quantities is emitted through real(), and a dependent product, quotient or function call
    // is refused. For 2 * V(in) + 3 the 3 drops out and the result is real_ac_mul(2.0, xa).
    std::string ac(NodeId id) {
        if (const std::string *c = cached(-2 - id)) {
            return *c;
        }
        const Node n = g_[id];
        const std::string t = "c" + std::to_string(id);
        switch (n.op) {
        case Op::y:
            return declare_ac(id, "ya", "*instance->quantities[1]->ac_value");
        case Op::x:
            return declare_ac(id, "xa", "*instance->quantities[0]->ac_value");
        case Op::z:
            return declare_ac(id, "za", "*instance->quantities[2]->ac_value");
        case Op::neg:
            return declare_ac(id, t, "ac_minus(" + ac(n.a) + ")");
        case Op::add:
        case Op::sub: {
            const bool da = depends(n.a);
            const bool db = depends(n.b);
            if (da && db) {
                const std::string a = ac(n.a);
                const std::string b = ac(n.b);
                return declare_ac(id, t,
                                  std::string(n.op == Op::add ? "ac_add(" : "ac_sub(") + a + ", " +
                                      b + ")");
            }
            // With one dependent side the sum is that side's small-signal value, so the node
            // becomes another name for it and no line is written: V(out) + 3 is just "ya". A
            // difference whose right side alone varies still needs its sign turned.
            if (da) {
                return keep(-2 - id, ac(n.a));
            }
            if (n.op == Op::add) {
                return keep(-2 - id, ac(n.b));
            }
            return declare_ac(id, t, "ac_minus(" + ac(n.b) + ")");
        }
        case Op::mul: {
            const bool da = depends(n.a);
            const bool db = depends(n.b);
            // The product of two varying terms has no linear form. Past this test at least one
            // factor is a plain real number, and the helper chosen depends on which side that is.
            if (da && db) {
                nonlinear(n, "a product of two terms");
            }
            if (da) {
                const std::string a = ac(n.a);
                return declare_ac(id, t, "ac_real_mul(" + a + ", " + real(n.b) + ")");
            }
            const std::string a = real(n.a);
            return declare_ac(id, t, "real_ac_mul(" + a + ", " + ac(n.b) + ")");
        }
        case Op::div: {
            // The divisor has to be real; the numerator is the part that is carried as a complex
            // value.
            if (depends(n.b)) {
                nonlinear(n, "a division by terms");
            }
            const std::string a = ac(n.a);
            return declare_ac(id, t, "ac_real_div(" + a + ", " + real(n.b) + ")");
        }
        case Op::pow:
            nonlinear(n, "pow() of terms");
        case Op::atan2:
            nonlinear(n, "atan2() of terms");
        case Op::fn:
            nonlinear(n, std::string(fn_name(static_cast<Fn>(n.index))) + "() of terms");
        case Op::select: {
            // The condition is a real value even here: the branch is picked from the quantities'
            // real values, and only the two results are complex.
            const std::string c = real(n.a);
            hoist_shared({n.b, depends(n.b)}, {n.c, depends(n.c)}, true);
            line("ac_complex " + t + ";");
            open("if (" + c + ") {");
            // A branch that does not vary, such as a clamp to a constant, contributes zero, while
            // the other keeps its linear form.
            line(t + " = " + ac_or_zero(n.b) + ";");
            close("} else {");
            ++indent_;
            scopes_.emplace_back();
            line(t + " = " + ac_or_zero(n.c) + ";");
            close();
            return keep(-2 - id, t);
        }
        default:
            break;
        }
        // Reached for nodes without a small-signal part, such as a constant residual. The zero is
        // returned inline and nothing is declared.
        return "real2complex(0.0)";
    }

    // ---- Shared parts of two branches ---------------------------------------

    // The values that computing `id` (as a small-signal value when `lifted`)
    // would declare: keys id for real values, -2 - id for AC ones.
    void reach(NodeId id, bool lifted, std::set<NodeId> &out) {
        // Constants, boolean literals and dz make no declaration of their own, so they are not
        // worth collecting.
        const Node n = g_[id];
        if (n.op == Op::constant || n.op == Op::boolean || n.op == Op::dz) {
            return;
        }
        const NodeId key = lifted ? -2 - id : id;
        // Stops at a value that already has a visible name, since using it declares nothing
        // further, and at one collected before, which keeps shared subgraphs from being walked
        // again.
        if (cached(key) != nullptr || !out.insert(key).second) {
            return;
        }
        // A real value needs all its operands as real values, including both branches of a nested
        // select. That is how something used deep inside one side is matched with the other side.
        if (!lifted) {
            for (const NodeId k : {n.a, n.b, n.c}) {
                if (k >= 0) {
                    reach(k, false, out);
                }
            }
            return;
        }
        // Follows the same split as ac(): the condition is real, branches without a small-signal
        // part are left out, and a divisor is collected as a real value even when the numerator is
        // complex.
        switch (n.op) {
        case Op::select:
            reach(n.a, false, out);
            for (const NodeId k : {n.b, n.c}) {
                if (depends(k)) {
                    reach(k, true, out);
                }
            }
            break;
        case Op::neg:
        case Op::add:
        case Op::sub:
        case Op::mul:
        case Op::div:
            for (const NodeId k : {n.a, n.b}) {
                if (k >= 0) {
                    reach(k, depends(k) && !(n.op == Op::div && k == n.b), out);
                }
            }
            break;
        default:
            break;
        }
    }

    // Declares before a branch what both of its sides would declare, in the
    // graph's order (operands before their uses), so that a chain of
    // conditions computes each value once rather than once per path.
    // In AC (`small_signal`) a side that does not depend on the quantities
    // is zero and computes nothing.
    void hoist_shared(std::pair<NodeId, bool> a, std::pair<NodeId, bool> b, bool small_signal) {
        // Collects what each side needs and keeps the intersection. In c1 ? A : (c2 ? A + 1 : B),
        // A is found on both sides and declared before the outer if, while B stays in the inner
        // else.
        std::set<NodeId> in_a, in_b;
        if (a.second || !small_signal) {
            reach(a.first, a.second, in_a);
        }
        if (b.second || !small_signal) {
            reach(b.first, b.second, in_b);
        }
        std::vector<std::pair<NodeId, NodeId>> shared; // (node, key)
        for (const NodeId k : in_a) {
            if (in_b.count(k) != 0) {
                // Turns an AC key back into its node id: key -9 gives -2 - (-9) = 7.
                shared.emplace_back(k >= 0 ? k : -2 - k, k);
            }
        }
        // Sorting by node id puts operands first, because a node is created after the nodes it
        // refers to. Sorting by key alone would reverse the AC values, whose keys fall as the ids
        // rise.
        std::sort(shared.begin(), shared.end());
        for (const auto &[node, key] : shared) {
            if (cached(key) == nullptr) {
                if (key >= 0) {
                    // Called for the declarations it appends; the returned name is not needed
                    // here.
                    real(node);
                } else {
                    ac(node);
                }
            }
        }
    }

    // ---- The functions -----------------------------------------------------

    void iteration();
    void iteration_ac();

    Model &m_;
    Graph &g_;
    std::string out_;
    int indent_ = 0;
    std::vector<std::map<NodeId, std::string>> scopes_;
    std::map<NodeId, bool> depends_;
};

// Emits the real-valued function. The residual comes first, and its names stay visible to the
// Jacobian that follows; since equal nodes share one id, a subexpression found in both is computed
// once. Deriving adds nodes to the model's graph but writes no text.
void Unit::iteration() {
    const NodeId r = m_.residual;
    const NodeId jy = derive(g_, r, Op::y);
    const NodeId jx = derive(g_, r, Op::x);
    const NodeId jz = derive(g_, r, Op::z);
    const NodeId dz = g_.leaf(Op::dz);
    // The chain rule: the transfer's output also moves with the input, so the total derivative is
    // jx + jz * dz. With jx = 0 and jz the negation of 1, the builders reduce this to the negation
    // of dz, emitted as "-dz".
    const NodeId loc2 = g_.add(jx, g_.mul(jz, dz));
    open("void ams__each_iter(model_instance *instance, int jacobian) {");
    line("ams__compute_explicit(instance);");
    // The argument is evaluated before line() appends anything, so the declarations made by
    // real(r) land above the Solve_State line and below the explicit update. Quantity values are
    // therefore read after that update.
    line("Solve_State(1, " + real(r) + ");");
    // A call that wants the residual alone returns here, so what only the Jacobian needs is
    // declared below this point.
    open("if (jacobian == 0) {");
    line("return;");
    close();
    // Terms 1 and 2 are the numbers reserved in the text of ams__elab_orva_3: 1 for the output, 2
    // for the input connection.
    line("fas_add_mat_term_index(1, " + real(jy) + ");");
    // This declaration has to stand before the text for loc2 is built, because real() answers "dz"
    // without declaring it.
    line("const double dz = get_fnz_deriv(instance->quantities[2]->ztf);");
    keep(dz, "dz");
    line("fas_add_mat_term_index(2, " + real(loc2) + ");");
    close();
}

// Emits the complex-valued function from the AC residual. The scope of the previous function is
// closed, so every name is declared afresh here. ac(r) runs before the derivatives are taken,
// which means a nonlinear residual is reported at that point.
void Unit::iteration_ac() {
    const NodeId r = m_.residual_ac;
    open("void ams__each_iter_AC(model_instance *instance, int jacobian) {");
    line("ams__ac_compute_explicit(instance);");
    line("Solve_State_Complex(1, " + ac(r) + ");");
    open("if (jacobian == 0) {");
    line("return;");
    close();
    const NodeId jy = derive(g_, r, Op::y);
    const NodeId jx = derive(g_, r, Op::x);
    const NodeId jz = derive(g_, r, Op::z);
    line("fas_add_mat_term_index_cmplx(1, real2complex(" + real(jy) + "));");
    line("quantity_record *zq = instance->quantities[2];");
    // The transfer's derivative is complex here and cannot be a real graph node such as dz. The
    // sum jx + jz * h is therefore put together as text below, dropping zeros and ones by hand.
    line("const ac_complex h = sim_ztf_get_ac_orva_numden(zq->ztf, zq->ac_transfer);");
    std::string v;
    if (g_.is_zero(jz)) {
        v = "real2complex(" + real(jx) + ")";
    } else {
        // The builders move negations outwards, so a factor of minus one arrives as the negation
        // of 1. Taking the sign off first gives "ac_minus(h)" instead of a multiplication; with jx
        // = 0 that is the whole term.
        const bool negated = g_[jz].op == Op::neg;
        const NodeId factor = negated ? g_[jz].a : jz;
        v = g_.is_one(factor) ? "h" : "real_ac_mul(" + real(factor) + ", h)";
        if (negated) {
            v = "ac_minus(" + v + ")";
        }
        if (!g_.is_zero(jx)) {
            v = "real_ac_add(" + real(jx) + ", " + v + ")";
        }
    }
    line("fas_add_mat_term_index_cmplx(2, " + v + ");");
    close();
}

// Assembles the file in order: heading comment, fixed prologue, the two generated functions, then
// the tables that refer to them. The function names in the fixed text must match those opened in
// iteration() and iteration_ac().
std::string Unit::run() {
    const std::string &name = m_.name;
    // The outermost scope, which stays open for the whole file. Both functions open their own on
    // top of it, so nothing is filed here.
    scopes_.emplace_back();
    out_ += "/* The " + name +
            " model, generated by korvelc from its Verilog-A module: edit the\n"
            " * module, not this file. One implicit equation per instance, F = 0 with F\n"
            " * the residual of the module's output statement; quantities 0 input port,\n"
            " * 1 output port, 2 the z-domain quantity of its zi_nd.";
    if (!m_.generics.empty()) {
        out_ += " Generics:";
        // Lists the generics by the index used in instance->generics[...], for example "Generics:
        // 0 gain, 1 offset."
        for (std::size_t i = 0; i < m_.generics.size(); ++i) {
            out_ += (i == 0 ? " " : ", ") + std::to_string(i) + " " + m_.generics[i].name;
        }
        out_ += ".";
    }
    out_ += " */\n";
    // The same text for every model. Its prototypes let the functions call each other in any
    // order, and the matrix terms it reserves are the ones the generated functions fill in.
    out_ += R"(#include <korvel/host_interface.h>

#if defined(_WIN32)
#define KORVELC_EXPORT __declspec(dllexport)
#else
#define KORVELC_EXPORT __attribute__((visibility("default")))
#endif

void elab_desent(model_instance *instance, int phase);
void ams__elab_orva_1(model_instance *instance);
void ams__elab_orva_2(model_instance *instance);
void ams__elab_orva_3(model_instance *instance);
void ams__compute_explicit(model_instance *instance);
void ams__ac_compute_explicit(model_instance *instance);
void ams__end_computed(model_instance *instance);
void ams__each_iter(model_instance *instance, int jacobian);
void ams__each_iter_AC(model_instance *instance, int jacobian);
ac_complex sim_ztf_get_ac_orva_numden(void *ztf, ac_complex start);

/* Block from the host's allocator, replaced by every phase-0 call. */
void *rg = 0;

/* ---- Elaboration ---------------------------------------------------------- */

void elab_desent(model_instance *instance, int phase) {
    if (phase == -1) {
        instance->quantities[0]->mode = -1;
        instance->quantities[1]->mode = 1;
        instance->implicit_state_count = 1;
    } else if (phase == 0) {
        rg = vams_calloc(1, 12);
        add_endComputed(instance, ams__end_computed, 3);
    }
}

void ams__elab_orva_1(model_instance *instance) {
    orva_ask_for_implicit_states(instance->implicit_state_count);
    initialize_ztf_quantities(instance);
    bb_RF_der();
    instance->object_index = index_objet_courant();
    Set_Deriv(2);
}

void ams__elab_orva_2(model_instance *instance) {
    quantity_record *output = instance->quantities[1];
    orva_exchange_quantity_idx(1, output, *output->value);
}

void ams__elab_orva_3(model_instance *instance) {
    (void)instance;
    fdr_reserve_mat_loc(1, KORVEL_KIND_STATE, 1, KORVEL_KIND_STATE, 1);
    fdr_reserve_mat_loc(2, KORVEL_KIND_STATE, 1, KORVEL_KIND_CONNECTION, 1);
}

/* ---- Explicit updates and the end-of-computation hook ---------------------- */

void ams__compute_explicit(model_instance *instance) {
    sim_update_qztf(instance->quantities[2]);
}

void ams__ac_compute_explicit(model_instance *instance) {
    ac_update_scalar_ztf_qty(instance->quantities[2]);
}

void ams__end_computed(model_instance *instance) {
    vhdl_update_fas_envir(instance->object_index);
    if (IS_AC_MODE()) {
        ams__ac_compute_explicit(instance);
    } else {
        ams__compute_explicit(instance);
    }
}

ac_complex sim_ztf_get_ac_orva_numden(void *ztf, ac_complex start) {
    ac_complex v = start;
    get_fnz_ac_deriv(ztf, &v.re, &v.im);
    return v;
}

/* ---- Iteration: DC and transient --------------------------------------------- */

)";
    iteration();
    out_ += "\n/* ---- Iteration: AC, the linear form ------------------------------------------ "
            "*/\n\n";
    iteration_ac();
    // The tables go last because they take the addresses of the functions above. The real function
    // is entry 0 of the iteration table and the AC one entry 1.
    out_ += R"(
/* ---- Binding record and tables --------------------------------------------- */

const elab_step_fn ams__elab_orva[5] = {ams__elab_orva_1, ams__elab_orva_2, ams__elab_orva_3, 0,
                                        0};
const each_iter_fn ams__each_iter_fct_t[3] = {ams__each_iter, ams__each_iter_AC, 0};

KORVELC_EXPORT extern const elab_funcs_record elab_funcs;
const elab_funcs_record elab_funcs = {elab_desent, {0, 0, 0}, ams__elab_orva, ams__each_iter_fct_t};
)";
    return out_;
}

} // namespace

// Takes the model by non-const reference because the derivative nodes are added to its graph and
// stay there.
std::string emit_c(Model &m) {
    return Unit(m).run();
}

} // namespace korvelc
