// Symbolic forward-mode derivatives on the graph: the partial derivative of
// a node with respect to one leaf (y, x or z) is another node of the same
// graph, built with the simplifying builders.
#pragma once

#include <map>

#include "graph.h"

namespace korvelc {

class Deriver {
  public:
    Deriver(Graph &g, Op leaf) : g_(g), leaf_(leaf) {}
    NodeId operator()(NodeId id);

  private:
    NodeId rule(NodeId id);
    Graph &g_;
    Op leaf_;
    std::map<NodeId, NodeId> memo_;
};

NodeId derive(Graph &g, NodeId id, Op leaf);

} // namespace korvelc
