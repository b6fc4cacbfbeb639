// A pattern without loops (no cycle among its off-diagonal entries, each
// diagonal present) is triangular in a topological order of its unknowns:
// each update is then one forward substitution, and KLU is not used.
// Private to solve/.
#pragma once

#include <cstddef>
#include <vector>

#include "host/solve/numeric.h"

namespace tolvan {

struct Triangular {
    // Per unknown in topological order: the unknown, its diagonal's slot,
    // and where its off-diagonal entries' slots and columns start in
    // `slots` and `columns` (columns ascending). All empty when the pattern
    // has a loop.
    std::vector<int> order, diagonal, start, slots, columns;

    bool empty() const { return order.empty(); }

    // The order of the pattern in compressed columns (`outer`, `inner`, n
    // columns) by Kahn's algorithm (column c drives row r through each
    // off-diagonal entry), then the rows' entries in it; empty when the
    // pattern has a loop or lacks a diagonal.
    static Triangular of(int n, const std::vector<int> &outer, const std::vector<int> &inner);

    // Solves the triangular matrix of `values` for `x`, which holds the
    // right-hand side: x[u] = (x[u] - sum of A[u][c] x[c]) / A[u][u], in
    // topological order. False, with `x` partly overwritten, on a diagonal
    // that is zero or not finite or on an update that is not finite: KLU
    // then solves the point, so its diagnosis and messages are those of
    // every other matrix.
    template <typename Scalar>
    bool substitute(const Scalar *values, Scalar *x) const {
        for (std::size_t i = 0; i < order.size(); ++i) {
            const Scalar d = values[diagonal[i]];
            if (d == Scalar(0) || !numeric::finite(d)) {
                return false;
            }
            Scalar sum = x[order[i]];
            for (int k = start[i]; k < start[i + 1]; ++k) {
                sum -= values[slots[static_cast<std::size_t>(k)]] *
                       x[columns[static_cast<std::size_t>(k)]];
            }
            sum = numeric::divide(sum, d);
            if (!numeric::finite(sum)) {
                return false;
            }
            x[order[i]] = sum;
        }
        return true;
    }

    // What update() found.
    struct Update {
        bool substituted = false;    // false: x is as it was, KLU solves
        bool residual_small = false; // F within tolerance at the old x
        bool update_small = false;   // d within tolerance at the new x
        bool matrix_small = false;   // F + J d within tolerance at the new x (when asked)
    };

    // Newton's complex update in one pass in topological order: d from
    // J d = -F by substitution (as substitute() on -F) into `d`, x += d, and
    // the tests of the residual at the old x, of d at the new x and, with
    // `matrix_test`, of the matrix's residual F + J d at the new x. The
    // arithmetic and the answers are those of the separate walks; each
    // test stops once it fails. Where substitution fails, x is left as it
    // was: an x that is exactly zero (each AC point's start) is updated in
    // the pass and zeroed again, any other in a second walk after it.
    Update update(const std::complex<double> *values, const std::complex<double> *residual,
                  std::complex<double> *d, ac_complex *x, const numeric::Tolerance &tolerance,
                  bool matrix_test) const;
};

} // namespace tolvan
