/*
 * Stores the expression graph and computes its values. make() is where nodes come into being: it
 * returns the existing id for an equal node and appends one otherwise, so ids are positions that
 * stay valid while the graph grows. The simplifying builders work on top of it and may hand back
 * an operand instead of a new node. evaluate() walks the finished graph at a given point and
 * computes a shared node once.
 */
#include "graph.h"

#include <bit>
#include <cmath>

namespace korvelc {

const char *fn_name(Fn f) {
    // Indexed by the numeric value of Fn, so the entries must keep the order of that enum; the
    // same goes for the table of C names below.
    static const char *const names[] = {"exp",  "ln",   "log",  "sqrt", "sin",   "cos", "tan",
                                        "tanh", "atan", "sinh", "cosh", "floor", "ceil"};
    return names[static_cast<int>(f)];
}

const char *fn_c_name(Fn f) {
    // Two entries differ in meaning from the source spelling: ln is C's log, and log is C's log10.
    static const char *const names[] = {"exp",  "log",  "log10", "sqrt", "sin",   "cos", "tan",
                                        "tanh", "atan", "sinh",  "cosh", "floor", "ceil"};
    return names[static_cast<int>(f)];
}

bool is_boolean(Op op) {
    switch (op) {
    case Op::boolean:
    case Op::lt:
    case Op::le:
    case Op::gt:
    case Op::ge:
    case Op::eq:
    case Op::ne:
    case Op::land:
    case Op::lor:
    case Op::lnot:
        return true;
    default:
        return false;
    }
}

// The location is not part of the key, so a repeated expression keeps the place where it was first
// written. push_back may move the nodes, so a Node reference taken earlier must not be used after
// a call to this.
NodeId Graph::make(Op op, NodeId a, NodeId b, NodeId c, int index, double value, Location where) {
    // The value is compared by its bits. That keeps 0.0 and -0.0 as separate nodes and gives NaN a
    // proper place in the ordered map, which comparing doubles would not.
    const Key key{static_cast<int>(op), index, std::bit_cast<std::uint64_t>(value), a, b, c};
    const auto found = index_.find(key);
    if (found != index_.end()) {
        return found->second;
    }
    Node n;
    n.op = op;
    n.index = index;
    n.value = value;
    n.a = a;
    n.b = b;
    n.c = c;
    n.where = where;
    nodes_.push_back(n);
    const NodeId id = static_cast<NodeId>(nodes_.size() - 1);
    index_.emplace(key, id);
    return id;
}

NodeId Graph::constant(double v, Location where) {
    return make(Op::constant, -1, -1, -1, 0, v, where);
}

bool Graph::is_zero(NodeId id) const {
    const Node &n = (*this)[id];
    // Accepts positive zero only; -0.0 is kept as an ordinary value because its sign can matter.
    return n.op == Op::constant && n.value == 0.0 && !std::signbit(n.value);
}

bool Graph::is_one(NodeId id) const {
    const Node &n = (*this)[id];
    return n.op == Op::constant && n.value == 1.0;
}

// Drops zero operands and does no arithmetic: adding the constants 2 and 3 still makes an add
// node.
NodeId Graph::add(NodeId a, NodeId b) {
    if (is_zero(a)) {
        return b;
    }
    if (is_zero(b)) {
        return a;
    }
    return make(Op::add, a, b);
}

NodeId Graph::sub(NodeId a, NodeId b) {
    if (is_zero(b)) {
        return a;
    }
    if (is_zero(a)) {
        return neg(b);
    }
    return make(Op::sub, a, b);
}

NodeId Graph::neg(NodeId a) {
    // Zero is its own negation here, which keeps a -0 out of the derivatives.
    if (is_zero(a)) {
        return a;
    }
    if ((*this)[a].op == Op::neg) {
        return (*this)[a].a;
    }
    return make(Op::neg, a);
}

NodeId Graph::mul(NodeId a, NodeId b) {
    // The zero wins whatever the other factor is, even one that would be infinite or NaN when
    // computed.
    if (is_zero(a) || is_zero(b)) {
        return constant(0.0);
    }
    if (is_one(a)) {
        return b;
    }
    if (is_one(b)) {
        return a;
    }
    // Each step strips one negation and recurses, so the signs gather outside and cancel: (-u) *
    // (-v) becomes -(u * (-v)), then -(-(u * v)), then u * v.
    if ((*this)[a].op == Op::neg) {
        return neg(mul((*this)[a].a, b));
    }
    if ((*this)[b].op == Op::neg) {
        return neg(mul(a, (*this)[b].a));
    }
    return make(Op::mul, a, b);
}

NodeId Graph::div(NodeId a, NodeId b) {
    if (is_zero(a)) {
        return a;
    }
    if (is_one(b)) {
        return a;
    }
    // Only a negated numerator moves its sign out; a negated divisor stays as it is.
    if ((*this)[a].op == Op::neg) {
        return neg(div((*this)[a].a, b));
    }
    return make(Op::div, a, b);
}

NodeId Graph::select(NodeId c, NodeId a, NodeId b) {
    // A condition known at build time picks its branch at once, and the other one is not referred
    // to.
    if ((*this)[c].op == Op::boolean) {
        return (*this)[c].index != 0 ? a : b;
    }
    // Equal expressions share an id, so comparing ids is enough. Two branches whose derivatives
    // are both 0 collapse to 0 and the condition disappears.
    if (a == b) {
        return a;
    }
    return make(Op::select, c, a, b);
}

namespace {

double apply(Fn f, double v) {
    switch (f) {
    case Fn::exp:
        return std::exp(v);
    case Fn::ln:
        return std::log(v);
    case Fn::log:
        return std::log10(v);
    case Fn::sqrt:
        return std::sqrt(v);
    case Fn::sin:
        return std::sin(v);
    case Fn::cos:
        return std::cos(v);
    case Fn::tan:
        return std::tan(v);
    case Fn::tanh:
        return std::tanh(v);
    case Fn::atan:
        return std::atan(v);
    case Fn::sinh:
        return std::sinh(v);
    case Fn::cosh:
        return std::cosh(v);
    case Fn::floor:
        return std::floor(v);
    case Fn::ceil:
        return std::ceil(v);
    }
    return 0.0;
}

// Computes a node by recursion, asking for operands only when the operator needs them. Truth
// values are 1.0 and 0.0, and any value other than zero, NaN included, counts as true.
double eval(const Graph &g, NodeId id, const Point &p, std::vector<double> &memo,
            std::vector<char> &done) {
    const auto at = static_cast<std::size_t>(id);
    // A separate flag marks finished nodes, since every double, NaN too, is a possible result and
    // none could stand for "not yet computed".
    if (done[at]) {
        return memo[at];
    }
    const Node &n = g[id];
    auto arg = [&](NodeId k) { return eval(g, k, p, memo, done); };
    double v = 0.0;
    switch (n.op) {
    case Op::constant:
        v = n.value;
        break;
    case Op::param:
        // at() throws std::out_of_range when the point has fewer parameters than the graph refers
        // to.
        v = p.params.at(static_cast<std::size_t>(n.index));
        break;
    case Op::y:
        v = p.y;
        break;
    case Op::x:
        v = p.x;
        break;
    case Op::z:
        v = p.z;
        break;
    case Op::dz:
        v = p.dz;
        break;
    case Op::boolean:
        v = n.index;
        break;
    case Op::neg:
        v = -arg(n.a);
        break;
    case Op::add:
        v = arg(n.a) + arg(n.b);
        break;
    case Op::sub:
        v = arg(n.a) - arg(n.b);
        break;
    case Op::mul:
        v = arg(n.a) * arg(n.b);
        break;
    case Op::div:
        v = arg(n.a) / arg(n.b);
        break;
    case Op::pow:
        v = std::pow(arg(n.a), arg(n.b));
        break;
    case Op::fn:
        v = apply(static_cast<Fn>(n.index), arg(n.a));
        break;
    case Op::atan2:
        v = std::atan2(arg(n.a), arg(n.b));
        break;
    case Op::select:
        // Only the chosen branch is evaluated; && and || below likewise skip a right side that
        // cannot change the result.
        v = arg(n.a) != 0.0 ? arg(n.b) : arg(n.c);
        break;
    case Op::lt:
        v = arg(n.a) < arg(n.b);
        break;
    case Op::le:
        v = arg(n.a) <= arg(n.b);
        break;
    case Op::gt:
        v = arg(n.a) > arg(n.b);
        break;
    case Op::ge:
        v = arg(n.a) >= arg(n.b);
        break;
    case Op::eq:
        v = arg(n.a) == arg(n.b);
        break;
    case Op::ne:
        v = arg(n.a) != arg(n.b);
        break;
    case Op::land:
        v = arg(n.a) != 0.0 && arg(n.b) != 0.0;
        break;
    case Op::lor:
        v = arg(n.a) != 0.0 || arg(n.b) != 0.0;
        break;
    case Op::lnot:
        v = arg(n.a) == 0.0;
        break;
    }
    memo[at] = v;
    done[at] = 1;
    return v;
}

} // namespace

double evaluate(const Graph &g, NodeId id, const Point &p) {
    // The memo is valid for one point only, so every call starts with new tables, one slot per
    // node.
    std::vector<double> memo(g.size());
    std::vector<char> done(g.size());
    return eval(g, id, p, memo, done);
}

} // namespace korvelc
