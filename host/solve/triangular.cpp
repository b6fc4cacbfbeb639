/*
 * Finds an order in which the unknowns can be solved one after another, and computes Newton's
 * update by forward substitution along it. Triangular::of sorts the pattern topologically, then
 * lists the off-diagonal entries again by row in solving order, as indices into the matrix's
 * stored values. The update functions walk those rows, the complex one through Pass and the real
 * one written out, and stop at a row that cannot be solved. An empty result from Triangular::of
 * means that substitution does not apply.
 */
#include "host/solve/triangular.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace tolvan {

Triangular Triangular::of(int n, const std::vector<int> &outer, const std::vector<int> &inner) {
    const std::size_t size = static_cast<std::size_t>(n);
    // pending[r] counts the off-diagonal entries of row r, the unknowns to be solved before r. If
    // row 0 reads unknown 2 and row 1 reads unknown 0, pending is (1, 1, 0).
    std::vector<int> diagonal(size, -1), pending(size, 0);
    for (int c = 0; c < n; ++c) {
        for (int k = outer[static_cast<std::size_t>(c)]; k < outer[static_cast<std::size_t>(c) + 1];
             ++k) {
            const int r = inner[static_cast<std::size_t>(k)];
            if (r == c) {
                diagonal[static_cast<std::size_t>(c)] = k;
            } else {
                ++pending[static_cast<std::size_t>(r)];
            }
        }
    }
    if (std::find(diagonal.begin(), diagonal.end(), -1) != diagonal.end()) {
        return {}; // structurally singular: KLU reports it
    }
    std::vector<int> order;
    order.reserve(size);
    for (int u = 0; u < n; ++u) {
        if (pending[static_cast<std::size_t>(u)] == 0) {
            order.push_back(u);
        }
    }
    // The order doubles as the queue: taking c releases the rows in its column, and a row joins
    // when its last dependency is gone. From pending (1, 1, 0), unknown 2 releases 0, which
    // releases 1, so the order is 2, 0, 1. Unknowns on a loop, or fed by one, never reach zero and
    // leave the order short.
    for (std::size_t head = 0; head < order.size(); ++head) {
        const std::size_t c = static_cast<std::size_t>(order[head]);
        for (int k = outer[c]; k < outer[c + 1]; ++k) {
            const int r = inner[static_cast<std::size_t>(k)];
            if (static_cast<std::size_t>(r) != c && --pending[static_cast<std::size_t>(r)] == 0) {
                order.push_back(r);
            }
        }
    }
    if (order.size() < size) {
        return {}; // a loop: KLU solves
    }
    // With the order complete the counts have all reached zero, so their array is reused. For the
    // order 2, 0, 1 the ranks are (1, 2, 0).
    std::vector<int> &rank = pending; // each unknown's place in the order
    for (std::size_t i = 0; i < size; ++i) {
        rank[static_cast<std::size_t>(order[i])] = static_cast<int>(i);
    }
    Triangular t;
    t.start.assign(size + 1, 0);
    for (std::size_t c = 0; c < size; ++c) {
        for (int k = outer[c]; k < outer[c + 1]; ++k) {
            const std::size_t r = static_cast<std::size_t>(inner[static_cast<std::size_t>(k)]);
            if (r != c) {
                // Counted one place up, then summed into beginnings: for the order 2, 0, 1 above,
                // start becomes (0, 0, 1, 2), since the first row solved has no off-diagonal
                // entry.
                ++t.start[static_cast<std::size_t>(rank[r]) + 1];
            }
        }
    }
    for (std::size_t i = 0; i < size; ++i) {
        t.start[i + 1] += t.start[i];
    }
    t.slots.resize(static_cast<std::size_t>(t.start.back()));
    t.columns.resize(t.slots.size());
    std::vector<int> next(t.start.begin(), t.start.end() - 1);
    for (std::size_t c = 0; c < size; ++c) {
        for (int k = outer[c]; k < outer[c + 1]; ++k) {
            const std::size_t r = static_cast<std::size_t>(inner[static_cast<std::size_t>(k)]);
            if (r != c) {
                const std::size_t p =
                    static_cast<std::size_t>(next[static_cast<std::size_t>(rank[r])]++);
                // k is a position among the stored values, so new values need no new order. The
                // column is kept as the unknown's own number, not its rank, because d is indexed
                // by unknown.
                t.slots[p] = k;
                t.columns[p] = static_cast<int>(c);
            }
        }
    }
    t.diagonal.resize(size);
    for (std::size_t i = 0; i < size; ++i) {
        t.diagonal[i] = diagonal[static_cast<std::size_t>(order[i])];
    }
    t.order = std::move(order);
    return t;
}

Triangular::Update Triangular::update(const std::complex<double> *values,
                                      const std::complex<double> *residual, std::complex<double> *d,
                                      ac_complex *x, const numeric::Tolerance &tolerance,
                                      bool matrix_test) const {
    // A pass of width one, fixed at compile time. When step(i) returns false, undo receives i, the
    // number of rows stepped before it.
    Pass<std::integral_constant<std::size_t, 1>> pass(*this, values, residual, d, x, tolerance,
                                                      matrix_test, {});
    const std::size_t n = order.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (!pass.step(i)) {
            return pass.undo(i);
        }
    }
    return pass.finish();
}

Triangular::Update Triangular::update(const double *values, const double *residual, double *d,
                                      double *x, double *before,
                                      const numeric::Tolerance &tolerance) const {
    // The tolerance and the arrays in registers (the stores below could
    // alias them for the compiler).
    const numeric::Tolerance tol = tolerance;
    const int *const rows = order.data(), *const diagonals = diagonal.data();
    const int *const starts = start.data(), *const off_slots = slots.data();
    const int *const off_columns = columns.data();
    const std::size_t n = order.size();
    // The tests as Newton's walks make them, without a branch per row.
    bool residual_small = true, update_small = true;
    std::size_t i = 0;
    for (; i < n; ++i) {
        const auto row = static_cast<std::size_t>(rows[i]);
        // Read before x changes: the residual is judged at the old value, the update further down
        // at the new one.
        const double old = x[row];
        residual_small &= std::abs(residual[row]) <= tol.at(old);
        const double diag = values[diagonals[i]];
        // A unit diagonal passes on the first comparison; zero, an infinity or a NaN ends the walk
        // before anything of this row is stored.
        if (diag != 1.0 && (diag == 0.0 || !std::isfinite(diag))) {
            break;
        }
        // Row i of J d = -F, where the order guarantees that each d read here is already computed.
        // With residual -6, one off-diagonal value 1 times d = 4, and diagonal 2, the sum is 6 - 4
        // = 2 and the update 1.
        double sum = -residual[row];
        for (int k = starts[i]; k < starts[i + 1]; ++k) {
            sum -= values[off_slots[k]] * d[off_columns[k]];
        }
        sum = numeric::divide(sum, diag);
        if (!std::isfinite(sum)) {
            break;
        }
        d[row] = sum;
        // Saved by place in the order, not by row, so the rows to restore are exactly the first i
        // places.
        before[i] = old;
        const double updated = old + sum;
        update_small &= std::abs(sum) <= tol.at(updated);
        x[row] = updated;
    }
    if (i < n) {
        // Puts back the saved values instead of subtracting d, which could round to something
        // else. The entries of d written so far stay.
        for (std::size_t j = 0; j < i; ++j) {
            x[rows[j]] = before[j];
        }
        return Update{};
    }
    return Update{true, residual_small, update_small, false};
}

} // namespace tolvan
