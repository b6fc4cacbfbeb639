// A pattern without loops (no cycle among its off-diagonal entries, each
// diagonal present) is triangular in a topological order of its unknowns:
// each update is then one forward substitution, and KLU is not used.
// Private to solve/.
#pragma once

#include <algorithm>
#include <bit>
#include <complex>
#include <cstddef>
#include <cstdint>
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

    // Newton's real update in the same pass: d from J d = -F as substitute()
    // on -F into `d`, x += d, and the tests of the residual at the old x and
    // of d at the new x (no matrix test: a real point is confirmed by its
    // next assembly). x is updated in the pass, each row's old value kept in
    // `before` (entry i for the i-th row in order), so that where
    // substitution fails x is put back bit for bit and KLU solves.
    Update update(const double *values, const double *residual, double *d, double *x,
                  double *before, const numeric::Tolerance &tolerance) const;

    // update() row by row, for points solved side by side in lanes: entry u
    // of each array at u * stride (Stride: a std::size_t, or a constant).
    // step(i) takes the i-th row in order, false where substitution fails
    // there; then finish() after the last row, or undo(i) after a failure.
    template <typename Stride>
    struct Pass {
        Pass(const Triangular &t, const std::complex<double> *values,
             const std::complex<double> *residual, std::complex<double> *d, ac_complex *x,
             const numeric::Tolerance &tolerance, bool matrix_test, Stride stride)
            : values(values), residual(residual), d(d), x(x), tol(tolerance),
              squares(tol.abstol > numeric::square_low && tol.abstol < numeric::square_high),
              abstol2(tol.abstol * tol.abstol), stride(stride), n(t.order.size()),
              rows(t.order.data()), diagonals(t.diagonal.data()), starts(t.start.data()),
              off_slots(t.slots.data()),
              off_columns(t.columns.data()), u{true, true, true, matrix_test}, in_place(n) {}

        [[gnu::always_inline]] inline bool step(std::size_t i);
        Update finish();
        Update undo(std::size_t i);

        const std::complex<double> *values, *residual;
        std::complex<double> *d;
        ac_complex *x;
        const numeric::Tolerance tol; // a copy, which the stores cannot alias
        const bool squares;
        const double abstol2;
        const Stride stride;
        // The pattern's arrays, read through no vector on every row.
        const std::size_t n;
        const int *const rows, *const diagonals, *const starts, *const off_slots,
                                                                    *const off_columns;
        Update u;
        // Up to `in_place`, every old x was zero and x holds the new one;
        // from it on, x is updated by finish().
        std::size_t in_place;

      private:
        std::size_t at(int i) const { return static_cast<std::size_t>(i) * stride; }
    };
};

template <typename Stride>
bool Triangular::Pass<Stride>::step(std::size_t i) {
    using Scalar = std::complex<double>;
    using numeric::finite;
    using numeric::within;
    const std::size_t row = at(rows[i]);
    const Scalar old = numeric::value(x[row]);
    if (in_place == n &&
        (std::bit_cast<std::uint64_t>(x[row].re) | std::bit_cast<std::uint64_t>(x[row].im)) != 0) {
        in_place = i;
    }
    if (u.residual_small) {
        u.residual_small = within(residual[row], tol.at(old));
    }
    const Scalar diag = values[at(diagonals[i])];
    // A unit diagonal (a transfer's row) is neither zero nor infinite.
    const bool unit = diag.real() == 1.0 && diag.imag() == 0.0;
    if (!unit && (diag == Scalar(0) || !finite(diag))) {
        return false;
    }
    const int first = starts[i], last = starts[i + 1];
    // Where substitution succeeds every product is finite, and multiply()
    // gives the bits of operator*.
    Scalar sum = -residual[row];
    Scalar product; // the last, which the matrix test adds again
    for (int k = first; k < last; ++k) {
        product = numeric::multiply(values[at(off_slots[k])], d[at(off_columns[k])]);
        sum -= product;
    }
    // numeric::divide's quotient by 1 (signed zeros included).
    sum = unit
              ? Scalar(sum.real() + sum.imag() * diag.imag(), sum.imag() - sum.real() * diag.imag())
              : numeric::divide(sum, diag);
    if (!finite(sum)) {
        return false;
    }
    d[row] = sum;
    const Scalar updated = old + sum;
    if (u.update_small) {
        u.update_small = within(sum, tol.at(updated));
    }
    if (in_place == n) {
        numeric::store(x[row], updated);
    }
    if (u.matrix_small) {
        // A product that is not finite makes r so with either form.
        Scalar r = residual[row] + numeric::multiply(diag, sum);
        if (last - first == 1) {
            r += product;
        } else {
            for (int k = first; k < last; ++k) {
                r += numeric::multiply(values[at(off_slots[k])], d[at(off_columns[k])]);
            }
        }
        u.matrix_small = (squares && numeric::norm2(r) <= abstol2) || tol.holds(r, updated);
    }
    return true;
}

template <typename Stride>
Triangular::Update Triangular::Pass<Stride>::finish() {
    for (std::size_t j = in_place; j < n; ++j) {
        const std::size_t row = at(rows[j]);
        numeric::store(x[row], numeric::value(x[row]) + d[row]);
    }
    return u;
}

template <typename Stride>
Triangular::Update Triangular::Pass<Stride>::undo(std::size_t i) {
    for (std::size_t j = 0; j < std::min(i, in_place); ++j) {
        x[at(rows[j])] = ac_complex{0.0, 0.0};
    }
    return Update{};
}

} // namespace tolvan
