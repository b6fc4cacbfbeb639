// From the parsed module to the model: the checks of the subset, the
// generics and the transfer's names, and the residual as a graph node, once
// for DC and transient and once for AC (analysis("ac") true).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ast.h"
#include "graph.h"

namespace korvelc {

struct Generic {
    std::string name;
    double default_value = 0.0;
    std::optional<Bound> low, high;
    std::vector<double> excluded;
};

struct Model {
    std::string name;
    std::vector<Generic> generics;
    std::string numerator, denominator, period; // the transfer's parameter names
    Graph graph;
    NodeId residual = -1;    // DC and transient
    NodeId residual_ac = -1; // AC, before its linear form is taken
    Location output_where;   // the output statement
};

Model analyse(const Module &m);

} // namespace korvelc
