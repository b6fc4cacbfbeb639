#include "host/solve/triangular.h"

#include <algorithm>
#include <bit>
#include <cstdint>

namespace tolvan {

Triangular Triangular::of(int n, const std::vector<int> &outer, const std::vector<int> &inner) {
    const std::size_t size = static_cast<std::size_t>(n);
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

namespace {

bool zero_bits(const ac_complex &v) {
    return (std::bit_cast<std::uint64_t>(v.re) | std::bit_cast<std::uint64_t>(v.im)) == 0;
}

} // namespace

Triangular::Update Triangular::update(const std::complex<double> *values,
                                      const std::complex<double> *residual, std::complex<double> *d,
                                      ac_complex *x, const numeric::Tolerance &tolerance,
                                      bool matrix_test) const {
    using Scalar = std::complex<double>;
    using numeric::finite;
    using numeric::within;
    Update u{true, true, true, matrix_test};
    const std::size_t n = order.size();
    // The tolerance and the arrays in registers (the stores below could
    // alias them for the compiler).
    const numeric::Tolerance tol = tolerance;
    const bool squares = tol.abstol > numeric::square_low && tol.abstol < numeric::square_high;
    const double abstol2 = tol.abstol * tol.abstol;
    const int *const rows = order.data(), *const diagonals = diagonal.data();
    const int *const starts = start.data(), *const off_slots = slots.data();
    const int *const off_columns = columns.data();
    // Up to `in_place`, every old x was zero and x holds the new one; from
    // it on, x is updated after the pass.
    std::size_t in_place = n;
    std::size_t i = 0;
    for (; i < n; ++i) {
        const auto row = static_cast<std::size_t>(rows[i]);
        const Scalar old = numeric::value(x[row]);
        if (in_place == n && !zero_bits(x[row])) {
            in_place = i;
        }
        if (u.residual_small) {
            u.residual_small = within(residual[row], tol.at(old));
        }
        const Scalar diag = values[diagonals[i]];
        // A unit diagonal (a transfer's row) is neither zero nor infinite.
        const bool unit = diag.real() == 1.0 && diag.imag() == 0.0;
        if (!unit && (diag == Scalar(0) || !finite(diag))) {
            break;
        }
        const int first = starts[i], last = starts[i + 1];
        // Where substitution succeeds every product is finite, and
        // multiply() gives the bits of operator*.
        Scalar sum = -residual[row];
        Scalar product; // the last, which the matrix test adds again
        for (int k = first; k < last; ++k) {
            product = numeric::multiply(values[off_slots[k]], d[off_columns[k]]);
            sum -= product;
        }
        // numeric::divide's quotient by 1 (signed zeros included).
        sum = unit ? Scalar(sum.real() + sum.imag() * diag.imag(),
                            sum.imag() - sum.real() * diag.imag())
                   : numeric::divide(sum, diag);
        if (!finite(sum)) {
            break;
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
                    r += numeric::multiply(values[off_slots[k]], d[off_columns[k]]);
                }
            }
            u.matrix_small = (squares && numeric::norm2(r) <= abstol2) || tol.holds(r, updated);
        }
    }
    if (i < n) {
        for (std::size_t j = 0; j < std::min(i, in_place); ++j) {
            x[rows[j]] = ac_complex{0.0, 0.0};
        }
        return Update{};
    }
    for (std::size_t j = in_place; j < n; ++j) {
        const auto row = static_cast<std::size_t>(rows[j]);
        numeric::store(x[row], numeric::value(x[row]) + d[row]);
    }
    return u;
}

} // namespace tolvan
