/*
 * Gives the analyses their common ground: which nodes' values are kept and how they map to printed
 * columns, the starting values of a solve, the position text of errors, and the checks around a
 * Newton solve. An analysis stores its values in kept-node order, and the printed columns refer to
 * them by position, so the two must agree on that order. The tests that can refuse a circuit or a
 * value throw AnalysisError with the card or point in the text. The solve wrappers run the
 * optional Jacobian check first and then hand over to the solver that this object shares with its
 * host.
 */
#include "host/analysis/analyses.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "host/solve/jacobian_check.h"
#include "host/text/errors.h"
#include "host/text/numbers.h"

namespace tolvan {

const char *form_name(PrintItem::Form form) {
    switch (form) {
    case PrintItem::Form::V:
        return "v";
    case PrintItem::Form::Vm:
        return "vm";
    case PrintItem::Form::Vp:
        return "vp";
    case PrintItem::Form::Vdb:
        return "vdb";
    case PrintItem::Form::Vr:
        return "vr";
    case PrintItem::Form::Vi:
        return "vi";
    }
    // Reached only by a value outside the enumerators, as every case above returns.
    return "?";
}

// Printed nodes come first, so a position in print_nodes is also a position in one point's values.
// With print_nodes {4, 7} and measured_nodes {7}, a point stores three values, for nodes 4, 7 and
// 7: duplicates are kept.
std::vector<int> kept_nodes(const Netlist &netlist) {
    std::vector<int> kept = netlist.print_nodes;
    kept.insert(kept.end(), netlist.measured_nodes.begin(), netlist.measured_nodes.end());
    return kept;
}

PrintedColumns printed_columns(const Netlist &netlist, AnalysisCard::Kind kind) {
    auto name_of = [&netlist](int node) {
        return netlist.nodes[static_cast<std::size_t>(node)].name;
    };
    PrintedColumns printed;
    printed.nodes.reserve(netlist.print_nodes.size());
    for (int node : netlist.print_nodes) {
        printed.nodes.push_back(name_of(node));
    }
    if (kind != AnalysisCard::Kind::Op) {
        printed.measured.reserve(netlist.measured_nodes.size());
        for (int node : netlist.measured_nodes) {
            printed.measured.push_back(name_of(node));
        }
    }
    const std::vector<PrintItem> &items = netlist.print_items[static_cast<int>(kind)];
    printed.items.reserve(items.empty() ? netlist.print_nodes.size() : items.size());
    // With no print items for this kind of analysis, each printed node gets one plain V column, in
    // print_nodes order.
    if (items.empty()) {
        for (std::size_t i = 0; i < netlist.print_nodes.size(); ++i) {
            printed.items.push_back({PrintItem::Form::V, i});
        }
        return printed;
    }
    // Columns hold positions in print_nodes, not node numbers: with print_nodes {4, 7}, an item on
    // node 7 against node 4 becomes position 1 with reference 0.
    for (const PrintItem &item : items) {
        const auto found =
            std::find(netlist.print_nodes.begin(), netlist.print_nodes.end(), item.node);
        if (found == netlist.print_nodes.end()) {
            throw std::logic_error("tolvan: .print: node '" + name_of(item.node) +
                                   "' has no values: it is not among the printed nodes");
        }
        if (item.form != PrintItem::Form::V && kind != AnalysisCard::Kind::Ac) {
            throw std::logic_error("tolvan: .print: " + std::string(form_name(item.form)) + "(" +
                                   name_of(item.node) + ") is for AC only");
        }
        // Node 0 as reference is not looked up, so it need not be printed; it has its own marker
        // because position 0 is a real column.
        std::size_t reference = PrintedColumns::ground;
        if (item.reference != 0) {
            const auto other =
                std::find(netlist.print_nodes.begin(), netlist.print_nodes.end(), item.reference);
            if (other == netlist.print_nodes.end()) {
                throw std::logic_error("tolvan: .print: node '" + name_of(item.reference) +
                                       "' has no values: it is not among the printed nodes");
            }
            reference = static_cast<std::size_t>(other - netlist.print_nodes.begin());
        }
        printed.items.push_back(
            {item.form, static_cast<std::size_t>(found - netlist.print_nodes.begin()), reference});
    }
    return printed;
}

Analyses::Analyses(Host &host, AnalysisOptions options)
    : host_(host), circuit_(host.circuit()), options_(options), solver_(host, options.solver) {}

// Only the solver is built from `like`; the options are the caller's, so a sweep's worker can
// switch off the Jacobian check and progress for its copy.
Analyses::Analyses(Host &host, AnalysisOptions options, const Analyses &like)
    : host_(host), circuit_(host.circuit()), options_(options),
      solver_(host, options.solver, like.solver_) {}

// Overwrites only the unknowns that a nodeset names; the others keep what they held, so this must
// run before the solve that starts from them.
void Analyses::start_from_nodesets() {
    for (const auto &[node, value] : host_.netlist().nodesets) {
        // A node without an unknown has a negative index and is skipped.
        if (const int u = circuit_.node_unknown(node); u >= 0) {
            circuit_.unknowns()[static_cast<std::size_t>(u)] = value;
        }
    }
}

std::string Analyses::where(const AnalysisCard &card, const std::string &point) const {
    const char *name = card.kind == AnalysisCard::Kind::Op     ? ".op"
                       : card.kind == AnalysisCard::Kind::Tran ? ".tran"
                       : card.kind == AnalysisCard::Kind::Dc   ? ".dc"
                                                               : ".ac";
    return host_.netlist().where(card.line, std::string(name) + point);
}

// Returns the first instance in circuit order whose pole at z = 1 lies on no loop, or null if
// there is none.
const Instance *Analyses::open_integrator() const {
    std::vector<std::vector<int>> loops;
    bool found_loops = false;
    for (const Instance &instance : circuit_) {
        if (!instance.transfer.pole_at_one()) {
            continue;
        }
        // The loops are found once, and only if some transfer has such a pole.
        if (!found_loops) {
            loops = circuit_.loops();
            found_loops = true;
        }
        const InstanceCard &card = circuit_.card(instance);
        // One and the same loop must hold both the input and the output node. The binary searches
        // need each loop's node numbers in ascending order.
        const bool closed = std::any_of(loops.begin(), loops.end(), [&](const std::vector<int> &l) {
            return std::binary_search(l.begin(), l.end(), card.input_node) &&
                   std::binary_search(l.begin(), l.end(), card.output_node);
        });
        if (!closed) {
            return &instance;
        }
    }
    return nullptr;
}

// A transfer with a pole at z = 1 has its DC state only where a loop fixes
// it: in an open one nothing does.
void Analyses::require_dc_operating_point(const AnalysisCard &card, const char *name) const {
    if (const Instance *open = open_integrator()) {
        const std::string hint =
            card.kind == AnalysisCard::Kind::Ac ? "" : "; uic starts the transient from rest";
        // The error is placed at the instance's line, and the analysis card's line is named within
        // the text.
        throw AnalysisError(host_.netlist().where(
            circuit_.card(*open).line, open->name +
                                           ": H(z) has a pole at z = 1 and no loop "
                                           "closes it, so " +
                                           name + " has no DC operating point (" +
                                           host_.netlist().line_name(card.line) + ")" + hint));
    }
}

void Analyses::require_finite(const PointName &at, int node, std::complex<double> value) const {
    if (std::isfinite(value.real()) && std::isfinite(value.imag())) {
        return;
    }
    // Both parts are tested in every mode, but the imaginary one is shown only in AC.
    const std::string text = host_.mode() == Mode::Ac ? "(" + format_double(value.real()) + ", " +
                                                            format_double(value.imag()) + ")"
                                                      : format_double(value.real());
    throw AnalysisError(at.str() + ": the value of node " +
                        host_.netlist().nodes[static_cast<std::size_t>(node)].name +
                        " is not finite (" + text + ")");
}

int Analyses::solve_real(const PointName &at, bool check) {
    // The check comes before the solve, so it sees the unknowns as the caller left them; check_out
    // must be set whenever check_jacobian is.
    if (check && options_.check_jacobian) {
        check_jacobian(host_, at.str(), options_.jacobian_tolerance, *options_.check_out);
    }
    return solver_.solve_real(at);
}

int Analyses::solve_complex(const PointName &at, bool check, AcConfirmation &confirmation) {
    if (check && options_.check_jacobian) {
        check_jacobian(host_, at.str(), options_.jacobian_tolerance, *options_.check_out);
    }
    NewtonSolver::Agreement agreement = NewtonSolver::Agreement::Unknown;
    // by_model() is read before this point's agreement is recorded, so the outcome here can affect
    // only the points that follow.
    const int iterations = solver_.solve_complex(at, confirmation.by_model(), agreement);
    confirmation.saw(agreement);
    return iterations;
}

} // namespace tolvan
