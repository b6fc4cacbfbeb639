/*
 * Differentiates an expression graph symbolically, adding the derivative's nodes to the same
 * graph. The call operator answers from memo_ or asks rule, and rule calls back into it for the
 * operands, so the recursion runs through the memo. The memo is keyed by node alone, which ties a
 * Deriver to one leaf; derive makes a new one for each call.
 */
#include "derive.h"

namespace korvelc {

NodeId Deriver::operator()(NodeId id) {
    const auto found = memo_.find(id);
    if (found != memo_.end()) {
        return found->second;
    }
    // Without the memo, repeated squaring (a = x*x, b = a*a, ...) would double the work at each
    // level, as both operands are the same node.
    const NodeId d = rule(id);
    memo_.emplace(id, d);
    return d;
}

NodeId Deriver::rule(NodeId id) {
    // A copy, so it stays valid while nodes are added to the graph below.
    const Node n = g_[id];
    Graph &g = g_;
    const NodeId zero = g.constant(0.0);
    const NodeId one = g.constant(1.0);
    switch (n.op) {
    case Op::y:
    case Op::x:
    case Op::z:
        return n.op == leaf_ ? one : zero;
    case Op::constant:
    case Op::param:
    case Op::dz:
    case Op::boolean:
        // Op::dz counts as a constant even when the leaf is Op::z.
        return zero;
    case Op::neg:
        return g.neg((*this)(n.a));
    case Op::add:
        return g.add((*this)(n.a), (*this)(n.b));
    case Op::sub:
        return g.sub((*this)(n.a), (*this)(n.b));
    case Op::mul:
        return g.add(g.mul((*this)(n.a), n.b), g.mul(n.a, (*this)(n.b)));
    case Op::div: {
        const NodeId da = (*this)(n.a);
        const NodeId db = (*this)(n.b);
        if (g.is_zero(db)) {
            return g.div(da, n.b);
        }
        // (da - (a/b)·db) / b
        return g.div(g.sub(da, g.mul(id, db)), n.b);
    }
    case Op::pow: {
        const NodeId da = (*this)(n.a);
        const NodeId db = (*this)(n.b);
        // A constant exponent avoids ln a, which has no real value for a negative base: a^2 at a =
        // -3 gives 2 · (-3) · da = -6 da.
        if (g.is_zero(db)) {
            // b · a^(b-1) · da
            const NodeId lower = g.make(Op::pow, n.a, g.make(Op::sub, n.b, one));
            return g.mul(g.mul(n.b, lower), da);
        }
        // a^b · (db · ln a + b · da / a)
        const NodeId ln_a = g.make(Op::fn, n.a, -1, -1, static_cast<int>(Fn::ln));
        // Reuses id as a^b. The logarithm limits this form to a positive base.
        return g.mul(id, g.add(g.mul(db, ln_a), g.div(g.mul(n.b, da), n.a)));
    }
    case Op::atan2: {
        // atan2(a, b): (b·da - a·db) / (a² + b²)
        const NodeId da = (*this)(n.a);
        const NodeId db = (*this)(n.b);
        const NodeId num = g.sub(g.mul(n.b, da), g.mul(n.a, db));
        return g.div(num, g.make(Op::add, g.make(Op::mul, n.a, n.a), g.make(Op::mul, n.b, n.b)));
    }
    case Op::fn: {
        const NodeId du = (*this)(n.a);
        // A constant argument ends here, before a factor such as 1 / (2 · sqrt(u)) is built, which
        // has no finite value at u = 0.
        if (g.is_zero(du)) {
            return zero;
        }
        const NodeId u = n.a;
        auto call = [&](Fn f) { return g.make(Op::fn, u, -1, -1, static_cast<int>(f)); };
        switch (static_cast<Fn>(n.index)) {
        case Fn::exp:
            return g.mul(id, du);
        case Fn::ln:
            return g.div(du, u);
        case Fn::log:
            return g.div(du, g.make(Op::mul, u, g.constant(2.302585092994045684)));
        case Fn::sqrt:
            // id is already sqrt(u), so the root is not built again: at u = 9 this is du / 6. exp,
            // tan and tanh reuse their own value likewise.
            return g.div(du, g.make(Op::mul, g.constant(2.0), id));
        case Fn::sin:
            return g.mul(call(Fn::cos), du);
        case Fn::cos:
            return g.neg(g.mul(call(Fn::sin), du));
        case Fn::tan:
            return g.mul(g.make(Op::add, one, g.make(Op::mul, id, id)), du);
        case Fn::tanh:
            return g.mul(g.make(Op::sub, one, g.make(Op::mul, id, id)), du);
        case Fn::atan:
            return g.div(du, g.make(Op::add, one, g.make(Op::mul, u, u)));
        case Fn::sinh:
            return g.mul(call(Fn::cosh), du);
        case Fn::cosh:
            return g.mul(call(Fn::sinh), du);
        case Fn::floor:
        case Fn::ceil:
            // Flat between the steps; the jumps themselves contribute nothing.
            return zero;
        }
        return zero;
    }
    case Op::select:
        // The condition is kept as it is and picks the derivative of the branch that gives the
        // value; a jump where it flips is not represented.
        return g.select(n.a, (*this)(n.b), (*this)(n.c));
    default:
        return zero; // comparisons and logic: no value to differentiate
    }
}

NodeId derive(Graph &g, NodeId id, Op leaf) {
    return Deriver(g, leaf)(id);
}

} // namespace korvelc
