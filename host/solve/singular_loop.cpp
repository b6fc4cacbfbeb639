/*
 * Finds which of the circuit's loops makes a matrix singular and words the message for it. For
 * each loop in turn, explain gathers the unknowns, copies their rows and columns into a dense
 * block and computes its rank; full rank moves on to the next loop. The first deficient block is
 * reported in one of three wordings, chosen by in_network and by whether integrators close the
 * loop. Both explain_singular overloads use the one template, for real and complex values.
 */
#include "host/solve/singular_loop.h"

#include <Eigen/Dense>
#include <algorithm>
#include <vector>

namespace tolvan {

namespace {

// Whether a node of `loop` has its value from a row of the resistive
// network (a current balance or a floating source).
bool in_network(const Circuit &circuit, const std::vector<int> &loop) {
    const Netlist &netlist = circuit.netlist();
    for (int node : loop) {
        const Node &n = netlist.nodes[static_cast<std::size_t>(node)];
        // driver_index is used as an index into the elements only once the driver is known to be
        // an element.
        if (n.driver == Node::Driver::Element &&
            netlist.elements[static_cast<std::size_t>(n.driver_index)].kind ==
                ElementCard::Kind::Linear) {
            return true;
        }
    }
    for (const DeviceCard &d : netlist.devices) {
        if (std::find(loop.begin(), loop.end(), d.positive) != loop.end()) {
            return true; // a floating source's row, at its positive node
        }
    }
    return false;
}

template <typename Matrix>
std::string explain(const Circuit &circuit, const Matrix &matrix, const std::string &detail) {
    using Scalar = typename Matrix::Scalar;
    for (const std::vector<int> &loop : circuit.loops()) {
        std::vector<int> unknowns;
        for (int node : loop) {
            // A node without an unknown has no row in the matrix; a loop left with no unknowns at
            // all is passed over below by size == 0.
            if (circuit.node_unknown(node) >= 0) {
                unknowns.push_back(circuit.node_unknown(node));
            }
        }
        // In the DC view the loop's integrators' z are its unknowns too.
        std::string integrators;
        if (circuit.dc_view()) {
            for (const Instance &instance : circuit) {
                const int output = circuit.card(instance).output_node;
                // binary_search relies on the loop listing its nodes in ascending order.
                if (instance.z_unknown >= 0 &&
                    std::binary_search(loop.begin(), loop.end(), output)) {
                    unknowns.push_back(instance.z_unknown);
                    integrators += (integrators.empty() ? "" : ", ") + instance.name;
                }
            }
        }
        const Eigen::Index size = static_cast<Eigen::Index>(unknowns.size());
        Eigen::Matrix<Scalar, Eigen::Dynamic, Eigen::Dynamic> block(size, size);
        for (Eigen::Index r = 0; r < size; ++r) {
            for (Eigen::Index c = 0; c < size; ++c) {
                // coeff gives zero where the pattern has no entry, so the block is filled
                // completely. It looks the entry up in the compressed columns, which must
                // therefore be present.
                block(r, c) = matrix.coeff(unknowns[static_cast<std::size_t>(r)],
                                           unknowns[static_cast<std::size_t>(c)]);
            }
        }
        // The rank counts pivots above a threshold relative to the largest, so a block that is
        // singular but for rounding is caught too. Rows (1, -1) and (-1, 1) have rank 1 against
        // size 2 and end the search here.
        if (size == 0 || Eigen::FullPivLU<decltype(block)>(block).rank() == size) {
            continue;
        }
        std::string nodes;
        for (int node : loop) {
            nodes += (nodes.empty() ? "" : ", ") +
                     circuit.netlist().nodes[static_cast<std::size_t>(node)].name;
        }
        // Tested before the integrators: a loop that touches the network gets this wording even
        // when integrators were collected for it.
        if (in_network(circuit, loop)) {
            return "no single solution at node" + std::string(loop.size() > 1 ? "s " : " ") +
                   nodes +
                   ": the resistive network sets no voltage there (no path to ground or a "
                   "driven node, or a loop of voltage sources)";
        }
        const std::string through =
            "the loop through node" + std::string(loop.size() > 1 ? "s " : " ") + nodes;
        if (!integrators.empty()) {
            return through + ", closed through the pole at z = 1 of " + integrators +
                   ", has no single DC solution; uic starts the transient from rest";
        }
        return through + " has no delay in it and no single solution (its gain is 1)";
    }
    // Reached when no loop's block is deficient on its own, so the caller's detail is what remains
    // to report.
    return "singular matrix (" + detail + ")";
}

} // namespace

std::string explain_singular(const Circuit &circuit, const RealMatrix &matrix,
                             const std::string &detail) {
    return explain(circuit, matrix, detail);
}

std::string explain_singular(const Circuit &circuit, const ComplexMatrix &matrix,
                             const std::string &detail) {
    return explain(circuit, matrix, detail);
}

} // namespace tolvan
