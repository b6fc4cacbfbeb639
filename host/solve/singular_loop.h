// Why a matrix has no single solution. The matrix is block triangular over
// the circuit's loops, so a loop whose own block is singular (a loop with
// no delay and a gain of 1 around it) is why; the finder names it. Private
// to solve/.
#pragma once

#include <string>

#include "host/circuit/circuit.h"
#include "host/solve/pattern.h"

namespace tolvan {

// The message for a singular `matrix` (its columns valid): the first of the
// circuit's loops whose block is singular, or, when none is, "singular
// matrix (detail)".
std::string explain_singular(const Circuit &circuit, const RealMatrix &matrix,
                             const std::string &detail);
std::string explain_singular(const Circuit &circuit, const ComplexMatrix &matrix,
                             const std::string &detail);

} // namespace tolvan
