// The Jacobian check: each instance's entries against central differences
// of its own residuals, its state and then its input node perturbed in
// turn, at the present point of the present analysis.
#pragma once

#include <ostream>
#include <string>

#include "host/circuit/model_calls.h"

namespace tolvan {

// Prints one line per instance with its largest relative mismatch to `out`;
// throws JacobianMismatch naming the first instance above `tolerance`.
// `where` names the analysis and its point.
void check_jacobian(Host &host, const std::string &where, double tolerance, std::ostream &out);

} // namespace tolvan
