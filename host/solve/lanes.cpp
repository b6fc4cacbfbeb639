#include "host/solve/lanes.h"

#include <algorithm>

#include "host/os/huge_pages.h"

namespace tolvan {

using numeric::finite;
using numeric::store;
using numeric::value;
using numeric::within;

Lanes::Lanes(Newton &newton)
    : newton_(newton), host_(newton.host()), circuit_(newton.circuit()), sink_(newton.sink()) {}

Lanes::Lanes(Newton &newton, const Lanes &like)
    : newton_(newton), host_(newton.host()), circuit_(newton.circuit()), sink_(newton.sink()),
      reads_start_(like.reads_start_), reads_(like.reads_) {}

void Lanes::release() {
    std::vector<Lane>().swap(lanes_);
    std::vector<ac_complex>().swap(lane_x_);
    std::vector<std::complex<double>>().swap(lane_residual_);
    std::vector<std::complex<double>>().swap(lane_rhs_);
    std::vector<std::complex<double>>().swap(lane_values_);
}

ac_complex Lanes::node_ac(std::size_t point, int node) const {
    const int u = circuit_.node_unknown(node);
    return u >= 0 ? lane_x_[static_cast<std::size_t>(u) * lane_count_ + point]
                  : circuit_.node_ac(node);
}

void Lanes::build_reads() {
    const std::size_t n = circuit_.unknown_count();
    const auto x = reinterpret_cast<std::uintptr_t>(circuit_.unknowns_ac().data());
    const std::uintptr_t end = x + n * sizeof(ac_complex);
    reads_start_.reserve(circuit_.instance_count() + circuit_.elements().size() + 1);
    reads_start_.push_back(0);
    for (const Instance &instance : circuit_) {
        for (int q = 0; q < instance.quantity_count; ++q) {
            const auto p = reinterpret_cast<std::uintptr_t>(instance.quantity(q).ac_value);
            if (p >= x && p < end) {
                reads_.push_back(static_cast<std::uint32_t>((p - x) / sizeof(ac_complex)));
            }
        }
        reads_start_.push_back(static_cast<std::uint32_t>(reads_.size()));
    }
    for (const Element &element : circuit_.elements()) {
        for (int u : element.input_unknowns) {
            if (u >= 0) {
                reads_.push_back(static_cast<std::uint32_t>(u));
            }
        }
        reads_.push_back(static_cast<std::uint32_t>(element.unknown));
        reads_start_.push_back(static_cast<std::uint32_t>(reads_.size()));
    }
    reads_.shrink_to_fit();
}

// Makes lane `k` the one that the next call answers for; `reader` is the
// instance or element (numbered instances first) about to read.
void Lanes::enter(std::size_t k, const AcPoint &point, std::size_t reader, bool assemble) {
    host_.set_omega(point.omega);
    host_.set_reports(point.reports != nullptr ? point.reports : outer_reports_);
    circuit_.direct_residuals_ac(lane_residual_.data() + k, lane_count_);
    sink_.direct_complex(assemble ? lane_values_.data() + k : nullptr);
    ac_complex *x = circuit_.unknowns_ac().data();
    for (std::uint32_t r = reads_start_[reader]; r < reads_start_[reader + 1]; ++r) {
        x[reads_[r]] = lane_x_[reads_[r] * lane_count_ + k];
    }
}

// Lane `k` failed with `error`: it stops, and so does every lane after it,
// whose point is dropped.
void Lanes::fail(std::span<AcPoint> points, std::size_t k, std::exception_ptr error) {
    points[k].error = std::move(error);
    lanes_[k].phase = Lane::Phase::Stopped;
    for (std::size_t j = k + 1; j < points.size(); ++j) {
        lanes_[j].phase = Lane::Phase::Stopped;
        points[j].error = nullptr;
        points[j].dropped = true;
    }
}

void Lanes::solve(std::span<AcPoint> points) {
    const std::size_t n = circuit_.unknown_count();
    const std::size_t count = points.size();
    outer_reports_ = host_.reports_target();
    start(points);
    struct Restore { // the circuit's own residuals and reports again
        Lanes &lanes;
        ~Restore() {
            lanes.sink_.direct_complex(nullptr);
            lanes.sink_.set_stride(1);
            lanes.circuit_.direct_residuals_ac(nullptr);
            lanes.host_.set_reports(lanes.outer_reports_);
        }
    } restore{*this};
    sink_.set_stride(count);
    std::vector<std::size_t> running;
    for (;;) {
        running.clear();
        for (std::size_t k = 0; k < count; ++k) {
            if (lanes_[k].running()) {
                running.push_back(k);
            }
        }
        if (running.empty()) {
            break;
        }
        pass(points, running);
        settle(points, running);
    }
    run_hooks(points);
    for (std::size_t k = count; k-- > 0;) {
        if (lanes_[k].phase == Lane::Phase::Done) {
            std::span<ac_complex> x = circuit_.unknowns_ac();
            for (std::size_t u = 0; u < n; ++u) {
                x[u] = lane_x_[u * count + k];
            }
            break;
        }
    }
}

// Every lane from x = 0, about to assemble (done at once without unknowns).
void Lanes::start(std::span<AcPoint> points) {
    const std::size_t n = circuit_.unknown_count();
    const std::size_t count = points.size();
    newton_.keep_complex();
    if (reads_start_.empty()) {
        build_reads();
    }
    lane_count_ = count;
    lanes_.assign(count, Lane{});
    resize_on_huge_pages(lane_x_, n * count);
    std::fill(lane_x_.begin(), lane_x_.end(), ac_complex{0.0, 0.0});
    resize_on_huge_pages(lane_residual_, n * count);
    resize_on_huge_pages(lane_rhs_, n * count);
    resize_on_huge_pages(lane_values_, newton_.pattern().nonzeros() * count);
    for (std::size_t k = 0; k < count; ++k) {
        lanes_[k].phase = n == 0 ? Lane::Phase::Done : Lane::Phase::Assemble;
        points[k].iterations = 0;
        points[k].error = nullptr;
        points[k].dropped = false;
        points[k].agreement = NewtonSolver::Agreement::Unknown;
    }
}

// One pass of the running lanes: every instance called for each lane in
// turn, then each lane's elements.
void Lanes::pass(std::span<AcPoint> points, const std::vector<std::size_t> &running) {
    bool assembling = false;
    for (std::size_t k : running) {
        assembling = assembling || lanes_[k].phase == Lane::Phase::Assemble;
    }
    clear_lanes(running, assembling);
    const std::size_t reports = host_.report_count();
    {
        // What enter sets for each running lane, worked out once per pass
        // (again after a lane fails, which stops the lanes after it).
        struct Call {
            std::size_t k;
            int jacobian;
            double omega;
            std::ostream *reports;
            std::complex<double> *residuals, *values;
        };
        std::vector<Call> calls;
        calls.reserve(running.size());
        const auto list_calls = [&] {
            calls.clear();
            for (std::size_t k : running) {
                if (lanes_[k].running()) {
                    const bool assemble = lanes_[k].phase == Lane::Phase::Assemble;
                    calls.push_back(Call{
                        k, assemble ? 1 : 0, points[k].omega,
                        points[k].reports != nullptr ? points[k].reports : outer_reports_,
                        lane_residual_.data() + k, assemble ? lane_values_.data() + k : nullptr});
                }
            }
        };
        list_calls();
        const Host::Attach attach(host_, &sink_);
        ac_complex *x = circuit_.unknowns_ac().data();
        const std::size_t count = lane_count_;
        std::size_t i = 0;
        for (Instance &instance : circuit_) {
            const std::uint32_t *reads = reads_.data() + reads_start_[i];
            const std::uint32_t *reads_end = reads_.data() + reads_start_[i + 1];
            for (const Call &call : calls) {
                host_.set_omega(call.omega);
                host_.set_reports(call.reports);
                circuit_.direct_residuals_ac(call.residuals, count);
                sink_.direct_complex(call.values);
                for (const std::uint32_t *r = reads; r != reads_end; ++r) {
                    x[*r] = lane_x_[*r * count + call.k];
                }
                try {
                    host_.iterate(instance, call.jacobian);
                } catch (...) {
                    host_.clear_fault();
                    fail(points, call.k, std::current_exception());
                    list_calls(); // the lanes after it stopped too
                    break;
                }
            }
            ++i;
        }
    }
    const std::size_t instances = circuit_.instance_count();
    for (std::size_t k : running) {
        if (!lanes_[k].running()) {
            continue;
        }
        try {
            load_elements(points[k], k, instances);
        } catch (...) {
            fail(points, k, std::current_exception());
        }
    }
    reported_ = host_.report_count() != reports;
}

// The converged points' hooks, instance by instance.
void Lanes::run_hooks(std::span<AcPoint> points) {
    std::size_t i = 0;
    for (Instance &instance : circuit_) {
        if (instance.hook != 0) {
            for (std::size_t k = 0; k < points.size(); ++k) {
                if (lanes_[k].phase != Lane::Phase::Done) {
                    continue;
                }
                enter(k, points[k], i, false);
                try {
                    host_.run_hook(instance);
                } catch (...) {
                    host_.clear_fault();
                    fail(points, k, std::current_exception());
                }
            }
        }
        ++i;
    }
}

// Before a pass: zero residuals for the running lanes, and zero matrix
// entries for those that assemble.
void Lanes::clear_lanes(const std::vector<std::size_t> &running, bool assembling) {
    const std::size_t n = circuit_.unknown_count(), count = lane_count_;
    if (running.size() == count) {
        std::fill_n(lane_residual_.begin(), n * count, std::complex<double>(0.0, 0.0));
    } else {
        for (std::size_t u = 0; u < n; ++u) {
            for (std::size_t k : running) {
                lane_residual_[u * count + k] = std::complex<double>(0.0, 0.0);
            }
        }
    }
    if (assembling) {
        const std::size_t nonzeros = newton_.pattern().nonzeros();
        if (running.size() == count &&
            std::all_of(running.begin(), running.end(),
                        [&](std::size_t k) { return lanes_[k].phase == Lane::Phase::Assemble; })) {
            // Every lane assembles (the common pass): the whole block at once.
            std::fill_n(lane_values_.begin(), nonzeros * count, std::complex<double>(0.0, 0.0));
            return;
        }
        for (std::size_t s = 0; s < nonzeros; ++s) {
            for (std::size_t k : running) {
                if (lanes_[k].phase == Lane::Phase::Assemble) {
                    lane_values_[s * count + k] = std::complex<double>(0.0, 0.0);
                }
            }
        }
    }
}

// The elements' rows of lane k after its pass: residuals, and the matrix
// entries when it assembles.
void Lanes::load_elements(const AcPoint &point, std::size_t k, std::size_t instances) {
    const bool assemble = lanes_[k].phase == Lane::Phase::Assemble;
    const Host::Attach attach(host_, &sink_);
    for (std::size_t e = 0; e < circuit_.elements().size(); ++e) {
        enter(k, point, instances + e, assemble);
        host_.load(circuit_.elements()[e], assemble ? 1 : 0);
    }
    sink_.direct_complex(nullptr);
}

// Each running lane after its pass, as Newton's iteration goes on after an
// evaluation or an assembly: done when its residual (and, after an
// assembly, its update) is within tolerance, else on to the next pass.
void Lanes::settle(std::span<AcPoint> points, const std::vector<std::size_t> &running) {
    const std::size_t n = circuit_.unknown_count(), count = lane_count_;
    std::vector<std::size_t> assembled;
    for (std::size_t k : running) {
        if (lanes_[k].running()) {
            lanes_[k].residual_small = true;
            if (lanes_[k].phase == Lane::Phase::Assemble) {
                assembled.push_back(k);
            }
        }
    }
    // Residuals within tolerance, every evaluated lane at once (an assembled
    // lane's, as it is updated).
    for (std::size_t u = 0; u < n; ++u) {
        for (std::size_t k : running) {
            const std::size_t at = u * count + k;
            if (lanes_[k].phase == Lane::Phase::Evaluate && lanes_[k].residual_small) {
                const double limit = newton_.tolerance(value(lane_x_[at]));
                lanes_[k].residual_small = within(lane_residual_[at], limit);
            }
        }
    }
    for (std::size_t k : running) {
        Lane &lane = lanes_[k];
        if (lane.phase == Lane::Phase::Evaluate) {
            if (lane.substituted && points[k].agreement == NewtonSolver::Agreement::Unknown) {
                // As Newton's: a model that reports is evaluated at
                // every point.
                points[k].agreement = lane.residual_small && !reported_
                                          ? NewtonSolver::Agreement::Agreed
                                          : NewtonSolver::Agreement::Disagreed;
            }
            if (lane.residual_small) {
                lane.phase = Lane::Phase::Done;
                points[k].iterations = lane.iteration;
            } else {
                lane.phase = Lane::Phase::Assemble;
            }
        }
    }
    if (assembled.empty()) {
        return;
    }
    update_lanes(points, assembled);
    for (std::size_t k : assembled) {
        Lane &lane = lanes_[k];
        if (lane.phase != Lane::Phase::Assemble) {
            continue; // failed
        }
        if (lane.residual_small && lane.update_small) {
            lane.phase = Lane::Phase::Done;
            points[k].iterations = lane.iteration;
        } else if (++lane.iteration > newton_.settings().max_iterations) {
            std::vector<std::complex<double>> residual(n);
            for (std::size_t u = 0; u < n; ++u) {
                residual[u] = lane_residual_[u * count + k];
            }
            fail(points, k,
                 std::make_exception_ptr(newton_.no_convergence(
                     *points[k].where, std::span<const std::complex<double>>(residual))));
        } else if (lane.solved) {
            lane.phase = Lane::Phase::Done;
            points[k].iterations = lane.iteration;
        } else {
            lane.phase = Lane::Phase::Evaluate;
        }
    }
}

// Newton's update for the assembled lanes: where the pattern allows, J d =
// -F by substitution with x += d and the tests in one pass for all of them
// at once, row by row (Triangular::Pass on each lane's entries); a lane
// that meets a zero or a value that is not finite drops out, its x as it
// was, to KLU, which solves such lanes one at a time in lane order, then
// whether the residual was within tolerance, and x += d. Each lane's d and
// x are those it computes alone.
void Lanes::update_lanes(std::span<AcPoint> points, const std::vector<std::size_t> &assembled) {
    using Scalar = std::complex<double>;
    const std::size_t n = circuit_.unknown_count(), count = lane_count_;
    const Triangular &triangular = newton_.pattern().triangular();
    struct Substitution {
        Triangular::Pass<std::size_t> pass;
        bool failed = false;
    };
    std::vector<Substitution> substitutions;
    if (!triangular.empty()) {
        substitutions.reserve(assembled.size());
        for (std::size_t k : assembled) {
            substitutions.push_back(
                Substitution{{triangular, lane_values_.data() + k, lane_residual_.data() + k,
                              lane_rhs_.data() + k, lane_x_.data() + k,
                              newton_.tolerance_settings(), !points[k].confirm, count}});
        }
        for (std::size_t i = 0; i < triangular.order.size(); ++i) {
            for (Substitution &s : substitutions) {
                if (!s.failed && !s.pass.step(i)) {
                    s.pass.undo(i);
                    s.failed = true;
                }
            }
        }
    }
    for (std::size_t j = 0; j < assembled.size(); ++j) {
        const std::size_t k = assembled[j];
        Lane &lane = lanes_[k];
        if (lane.phase != Lane::Phase::Assemble) {
            continue; // stopped by a lane before it
        }
        lane.substituted = !substitutions.empty() && !substitutions[j].failed;
        lane.solved = false;
        if (lane.substituted) {
            const Triangular::Update update = substitutions[j].pass.finish();
            lane.residual_small = update.residual_small;
            lane.update_small = update.update_small;
            // As Newton's: a lane updated by substitution whose point need
            // not be confirmed by the model is solved when its matrix's
            // residual is within tolerance.
            lane.solved = !points[k].confirm && !(lane.residual_small && lane.update_small) &&
                          update.matrix_small;
            continue;
        }
        solve_lane(points, k);
        if (lane.phase != Lane::Phase::Assemble) {
            continue; // failed
        }
        lane.update_small = true;
        for (std::size_t u = 0; u < n; ++u) {
            const std::size_t at = u * count + k;
            if (lane.residual_small) {
                const double limit = newton_.tolerance(value(lane_x_[at]));
                lane.residual_small = within(lane_residual_[at], limit);
            }
            const Scalar d = lane_rhs_[at];
            if (!finite(d)) {
                fail(points, k,
                     std::make_exception_ptr(newton_.update_not_finite(*points[k].where, u)));
                break;
            }
            const Scalar updated = value(lane_x_[at]) + d;
            if (lane.update_small) {
                const double limit = newton_.tolerance(updated);
                lane.update_small = within(d, limit);
            }
            store(lane_x_[at], updated);
        }
    }
}

// Lane k's update by KLU: its matrix and right-hand side made contiguous,
// factorized and solved; a failure stops the lane.
void Lanes::solve_lane(std::span<AcPoint> points, std::size_t k) {
    const std::size_t n = circuit_.unknown_count(), count = lane_count_;
    std::vector<std::complex<double>> &entries = newton_.complex_entries();
    std::vector<std::complex<double>> &rhs = newton_.complex_rhs();
    Pattern &pattern = newton_.pattern();
    try {
        for (std::size_t s = 0; s < pattern.nonzeros(); ++s) {
            entries[s] = lane_values_[s * count + k];
        }
        pattern.columns();
        ComplexMatrix matrix = pattern.view<ComplexMatrix>(entries.data());
        klu_numeric *numeric = newton_.factors().factorize(*points[k].where, matrix);
        for (std::size_t u = 0; u < n; ++u) {
            rhs[u] = -lane_residual_[u * count + k];
        }
        newton_.factors().solve(numeric, static_cast<int>(n), rhs.data());
        for (std::size_t u = 0; u < n; ++u) {
            lane_rhs_[u * count + k] = rhs[u];
        }
    } catch (...) {
        fail(points, k, std::current_exception());
    }
}

} // namespace tolvan
