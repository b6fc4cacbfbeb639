// Several AC points solved together, in lanes: each lane is one point, and
// lane k's value of entry i (an unknown, a residual, a matrix entry) is at
// i * lanes + k, so that an instance's entries of every lane lie together.
// Before each call into the model for a lane, the unknowns that the
// instance's quantities point at are set to that lane's values, its
// residuals and matrix entries go to the lane's, and the host answers for
// the lane's frequency. Each lane's arithmetic is that of Newton on its
// point alone. Private to solve/.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>
#include <vector>

#include "host/solve/newton.h"
#include "host/solve/solver.h"

namespace tolvan {

class Lanes {
  public:
    using AcPoint = NewtonSolver::AcPoint;

    explicit Lanes(Newton &newton);
    // With the reads of `like`, whose circuit the newton's copies.
    Lanes(Newton &newton, const Lanes &like);
    Lanes(const Lanes &) = delete;
    Lanes &operator=(const Lanes &) = delete;

    // As NewtonSolver::solve_complex_together.
    void solve(std::span<AcPoint> points);
    // A point's value at a node, once solve has run.
    ac_complex node_ac(std::size_t point, int node) const;
    // Frees the lanes' arrays (before a real solve).
    void release();

  private:
    struct Lane {
        enum class Phase { Assemble, Evaluate, Done, Stopped };
        int iteration = 1;
        Phase phase = Phase::Assemble;
        bool residual_small = false, update_small = false, substituted = false;
        bool solved = false; // by its last update, as its matrix shows
        bool running() const { return phase == Phase::Assemble || phase == Phase::Evaluate; }
    };

    void build_reads();
    void start(std::span<AcPoint> points);
    void pass(std::span<AcPoint> points, const std::vector<std::size_t> &running);
    void run_hooks(std::span<AcPoint> points);
    // Inline in the passes: it runs before every call into the model.
    [[gnu::always_inline]] inline void enter(std::size_t k, const AcPoint &point,
                                             std::size_t reader, bool assemble);
    void fail(std::span<AcPoint> points, std::size_t k, std::exception_ptr error);
    void clear_lanes(const std::vector<std::size_t> &running, bool assembling);
    void load_elements(const AcPoint &point, std::size_t k, std::size_t instances);
    void settle(std::span<AcPoint> points, const std::vector<std::size_t> &running);
    void update_lanes(std::span<AcPoint> points, const std::vector<std::size_t> &assembled);
    void solve_lane(std::span<AcPoint> points, std::size_t k);

    Newton &newton_;
    Host &host_;
    Circuit &circuit_;
    MatrixSink &sink_;
    std::vector<Lane> lanes_;
    std::size_t lane_count_ = 0;
    std::ostream *outer_reports_ = nullptr; // where reports went before solve()
    bool reported_ = false;                 // the model reported in the last pass
    std::vector<ac_complex> lane_x_;
    std::vector<std::complex<double>> lane_residual_, lane_rhs_, lane_values_;
    // Per instance, then per element: the unknowns it reads (an instance's
    // are those its quantities point at; an element's, its inputs' and its
    // own), from reads_start_[i] to reads_start_[i + 1].
    std::vector<std::uint32_t> reads_start_;
    std::vector<std::uint32_t> reads_;
};

} // namespace tolvan
