// The Jacobian's sparsity pattern, from the instances' reserved locations
// and the elements' rows: compressed columns (rows sorted, no repeats), the
// slot among the stored values that each location and each element entry
// adds into, and the triangular order when the pattern has no loop. Private
// to solve/.
#pragma once

#include <Eigen/SparseCore>
#include <complex>
#include <cstddef>
#include <vector>

#include "host/circuit/circuit.h"
#include "host/solve/triangular.h"

namespace tolvan {

// The matrices are views of the solver's arrays: one pattern, and the
// values of the kind being solved.
using RealMatrix = Eigen::Map<Eigen::SparseMatrix<double, Eigen::ColMajor, int>>;
using ComplexMatrix = Eigen::Map<Eigen::SparseMatrix<std::complex<double>, Eigen::ColMajor, int>>;

class Pattern {
  public:
    // Builds the pattern of a linked circuit: with `dc`, of its DC view
    // (with the transfers' DC unknowns, Circuit::set_dc_view).
    Pattern(const Circuit &circuit, bool dc);
    // The pattern of `like`, whose circuit `circuit` copies: the same
    // locations and unknowns, so the same columns, slots and order.
    Pattern(const Circuit &circuit, const Pattern &like);
    Pattern(const Pattern &) = delete;
    Pattern &operator=(const Pattern &) = delete;

    // Stored values in the pattern.
    std::size_t nonzeros() const { return nonzeros_; }
    // Where an entry lies among them (-1: no unknown in its column): each
    // reserved location's, at its place in the circuit's pool (an
    // instance's from its first_location on; they never move once the
    // pattern is built), and entry `entry` of element `element`'s row
    // (ElementRows).
    const int *location_slots() const { return slots_.data(); }
    int slot(std::size_t element, std::size_t entry) const {
        return element_slots_[element][entry];
    }
    // The slot of an instance's transfer row's entry at its input (a
    // pattern of the circuit's DC view; -1: no unknown drives the input).
    int transfer_slot(const Instance &instance) const {
        return transfer_slots_[static_cast<std::size_t>(instance.z_unknown) -
                               circuit_.first_transfer_unknown()];
    }
    const Triangular &triangular() const { return triangular_; }

    // A pattern without loops keeps its compressed columns only while KLU
    // needs them: this builds them again when they were let go (the same
    // pattern, so the same slots).
    void columns();
    // The matrix of `values`; its columns are valid after columns().
    template <typename Matrix, typename Scalar>
    Matrix view(Scalar *values) {
        const auto n = static_cast<Eigen::Index>(circuit_.unknown_count(dc_));
        return Matrix(n, n, static_cast<Eigen::Index>(nonzeros_), outer_.data(), inner_.data(),
                      values);
    }

  private:
    // Every entry of the pattern, as (row, column), to `add`.
    template <typename Add>
    void each_entry(Add add) const;
    void build_csc(int n);

    const Circuit &circuit_;
    bool dc_;
    // The compressed columns, which KLU reads in place and the
    // singular-matrix diagnosis reads entries through.
    std::vector<int> outer_, inner_;
    std::size_t nonzeros_ = 0;
    // Each reserved location's slot, at the location's place in the
    // circuit's pool: an instance's are at its first_location onwards.
    std::vector<int> slots_;
    // Per element: the slot of its own unknown's entry, then one per input.
    std::vector<std::vector<int>> element_slots_;
    // Per transfer DC unknown, in the DC view: its row's slot at the input.
    std::vector<int> transfer_slots_;
    Triangular triangular_;
};

} // namespace tolvan
