// The shared expression graph: every value the model computes is a node,
// built once (equal nodes are one node), so the residual and its partial
// derivatives share their common parts. The simplifying builders drop
// structural zeros and ones, so that a derivative that is zero by the
// shape of the expression is the literal 0 and never a computed -0.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "diagnostic.h"

namespace korvelc {

enum class Op {
    constant, // value
    param,    // index: a generic
    y,        // V(out), the output quantity
    x,        // V(in), the input port
    z,        // the transfer's output
    dz,       // dz/dx as the host serves it (Jacobian only)
    boolean,  // index: 0 or 1 (analysis("ac"))
    neg,
    add,
    sub,
    mul,
    div,
    pow,
    fn, // index: a Fn, one argument
    atan2,
    select, // a ? b : c, a boolean
    lt,
    le,
    gt,
    ge,
    eq,
    ne,
    land,
    lor,
    lnot,
};

enum class Fn { exp, ln, log, sqrt, sin, cos, tan, tanh, atan, sinh, cosh, floor, ceil };

const char *fn_name(Fn f);   // as written in Verilog-A
const char *fn_c_name(Fn f); // the C library's

using NodeId = int;

struct Node {
    Op op = Op::constant;
    int index = 0;
    double value = 0.0;
    NodeId a = -1, b = -1, c = -1;
    Location where; // where the node was first written
};

bool is_boolean(Op op);

class Graph {
  public:
    const Node &operator[](NodeId id) const { return nodes_[static_cast<std::size_t>(id)]; }
    std::size_t size() const { return nodes_.size(); }

    // As written: only equal nodes are merged.
    NodeId make(Op op, NodeId a = -1, NodeId b = -1, NodeId c = -1, int index = 0,
                double value = 0.0, Location where = {});
    NodeId constant(double v, Location where = {});
    NodeId boolean(bool v) { return make(Op::boolean, -1, -1, -1, v ? 1 : 0); }
    NodeId leaf(Op op) { return make(op); }

    bool is_zero(NodeId id) const;
    bool is_one(NodeId id) const;

    // Simplifying builders for derivatives: structural zeros and ones drop
    // out, and a negation moves outwards (-(a*b) for (-a)*b, the same value).
    NodeId add(NodeId a, NodeId b);
    NodeId sub(NodeId a, NodeId b);
    NodeId neg(NodeId a);
    NodeId mul(NodeId a, NodeId b);
    NodeId div(NodeId a, NodeId b);
    NodeId select(NodeId c, NodeId a, NodeId b);

  private:
    using Key = std::tuple<int, int, std::uint64_t, NodeId, NodeId, NodeId>;
    std::vector<Node> nodes_;
    std::map<Key, NodeId> index_;
};

// The values a graph is evaluated at, for tests and constant checks.
struct Point {
    std::vector<double> params;
    double y = 0.0, x = 0.0, z = 0.0, dz = 0.0;
};

double evaluate(const Graph &g, NodeId id, const Point &p);

} // namespace korvelc
