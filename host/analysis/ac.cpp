// The AC sweep: every source at its AC magnitude and phase, every transfer
// at H(e^(j*omega*T)), one complex point per frequency.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <memory>
#include <sstream>

#include "host/analysis/analyses.h"
#include "host/os/progress.h"
#include "host/text/errors.h"
#include "host/text/numbers.h"

namespace tolvan {

namespace {

const double two_pi = 6.283185307179586476925286766559;
const std::size_t max_frequencies = 20000000;

// The sweep's points in about `parts` contiguous chunks, each a whole number
// of groups of `lanes` points (the last one may be shorter), so that a host
// solves every group but a sweep's last one with all its lanes full.
std::vector<ItemRange> split_points(std::size_t count, std::size_t parts, std::size_t lanes) {
    std::vector<ItemRange> chunks = split_items((count + lanes - 1) / lanes, parts);
    for (ItemRange &chunk : chunks) {
        chunk.begin = std::min(count, chunk.begin * lanes);
        chunk.end = std::min(count, chunk.end * lanes);
    }
    return chunks;
}

} // namespace

std::vector<double> frequencies(const AnalysisCard &card) {
    std::vector<double> f;
    const auto too_many = [] {
        return AnalysisError(".ac: more than " + std::to_string(max_frequencies) + " frequencies");
    };
    if (card.sweep == AnalysisCard::Sweep::List) {
        if (card.list.size() > max_frequencies) {
            throw too_many();
        }
        f = card.list;
    } else if (card.decade || card.sweep == AnalysisCard::Sweep::Oct) {
        // Points per decade or per octave, from fstart, on a log scale.
        const double base = card.decade ? 10.0 : 2.0;
        const double spans = card.decade ? std::log10(card.fstop / card.fstart)
                                         : std::log2(card.fstop / card.fstart);
        const double count = std::floor(spans * card.points + 1e-9);
        if (count + 1.0 > static_cast<double>(max_frequencies)) {
            throw too_many();
        }
        for (long i = 0; i <= static_cast<long>(count); ++i) {
            f.push_back(card.fstart * std::pow(base, static_cast<double>(i) / card.points));
        }
    } else if (card.points == 1) {
        f.push_back(card.fstart);
    } else {
        const double step = (card.fstop - card.fstart) / (card.points - 1);
        for (int i = 0; i < card.points; ++i) {
            f.push_back(i + 1 == card.points ? card.fstop : card.fstart + i * step);
        }
    }
    return f;
}

void Analyses::linearize_elements(const AnalysisCard &card) {
    bool behavioural = false;
    for (const Element &element : circuit_.elements()) {
        behavioural = behavioural || element.card->kind == ElementCard::Kind::Behavioural;
    }
    if (behavioural) {
        // B elements are linearised at the operating point.
        require_dc_operating_point(card, ".ac");
        host_.set_mode(Mode::Dc);
        host_.set_time(0.0);
        circuit_.sources().set_operating_point();
        solver_.solve_real(where(card, " operating point"));
        host_.run_hooks();
    }
    std::vector<double> inputs;
    for (Element &element : circuit_.elements()) {
        circuit_.element_inputs(element, inputs);
        element.derivatives(inputs, 0.0, element.ac_gain);
    }
}

std::vector<double> Analyses::ac_start(const AnalysisCard &card) {
    linearize_elements(card);
    solver_.begin_ac_sweep();
    host_.set_mode(Mode::Ac);
    circuit_.sources().set_ac();
    std::vector<double> sweep;
    try {
        sweep = frequencies(card);
    } catch (const AnalysisError &error) {
        throw AnalysisError(host_.netlist().where(card.line, error.what()));
    }
    // A frequency above an instance's Nyquist frequency 1/(2T) aliases: say
    // so once per instance.
    const double highest = sweep.empty() ? 0.0 : *std::max_element(sweep.begin(), sweep.end());
    for (const Instance &instance : circuit_) {
        const double nyquist = 0.5 / instance.transfer.period();
        if (highest > nyquist) {
            host_.diagnostics() << host_.netlist().where(
                                       card.line, "warning: .ac reaches " + format_brief(highest) +
                                                      " Hz, above " + instance.name +
                                                      "'s Nyquist frequency " +
                                                      format_brief(nyquist) + " Hz")
                                << "\n";
        }
    }
    return sweep;
}

// The sweep's points in contiguous chunks, run on this process's threads
// (and, with a share, on the other processes), merged in chunk order: the
// first failure in point order ends the sweep, whoever saw it.
AcResult Analyses::ac(const AnalysisCard &card) {
    AcShare *const share = options_.share;
    // Whether the chunks' results end here: without a share, always.
    const bool receives = share == nullptr || share->receives();
    const unsigned jobs = options_.make_host ? std::max(1u, options_.jobs) : 1;
    std::vector<double> sweep;
    std::vector<ItemRange> chunks;
    std::vector<std::size_t> mine; // the chunks this process computes, in order
    // The points a host solves together: at most as many as each thread has.
    unsigned lanes = std::max(1u, options_.lanes);
    if (share == nullptr) {
        sweep = ac_start(card);
        // Threads take contiguous chunks of the points: one group of points
        // solved together each, and at least a few per thread, so that they
        // share the work evenly.
        const auto threads = static_cast<unsigned>(
            std::min<std::size_t>(jobs, std::max<std::size_t>(sweep.size(), 1)));
        lanes = static_cast<unsigned>(
            std::clamp<std::size_t>(sweep.size() / threads, 1, static_cast<std::size_t>(lanes)));
        const std::size_t groups = (sweep.size() + lanes - 1) / lanes;
        chunks = split_points(sweep.size(),
                              threads == 1 ? 1 : std::max(std::size_t{4} * threads, groups), lanes);
        for (std::size_t c = 0; c < chunks.size(); ++c) {
            mine.push_back(c);
        }
    } else {
        // Every process cuts the same chunks; an error on one of them before
        // the sweep starts ends it on all.
        std::exception_ptr unready;
        try {
            sweep = ac_start(card);
            // Cut alike on every process, whatever its own threads.
            chunks = split_items(sweep.size(), share->parts(sweep.size()));
        } catch (...) {
            unready = std::current_exception();
        }
        mine = share->start(chunks.size(), unready);
    }
    const auto threads =
        static_cast<unsigned>(std::min<std::size_t>(jobs, std::max<std::size_t>(mine.size(), 1)));
    struct Worker {
        std::ostringstream diagnostics;
        std::unique_ptr<Host> host;
        std::unique_ptr<Analyses> analyses;
        std::exception_ptr error; // making the host failed
    };
    std::vector<std::unique_ptr<Worker>> workers(threads);
    struct Chunk {
        bool here = false; // run on this host, straight into the result
        AcChunk outcome;
    };
    std::vector<Chunk> done(mine.size()); // per chunk of this process
    AcResult result;
    std::atomic<std::size_t> points_done{0};
    Progress progress(".ac", receives ? options_.progress : nullptr);
    // What the model reported while a chunk ran belongs to it, up to its
    // error: taken from the stream its host reports to.
    struct Keep {
        std::ostringstream &from;
        std::string &into;
        ~Keep() {
            into = from.str();
            from.str("");
        }
    };
    WorkItems work;
    work.count = mine.size();
    work.threads = threads;
    // Each other thread copies this host, as the operating point and the
    // sweep's start left it, before this one goes on.
    work.start_first = true;
    work.start = [&](unsigned w) {
        auto worker = std::make_unique<Worker>();
        try {
            bool copied = true;
            try {
                worker->host = std::make_unique<Host>(host_, worker->diagnostics);
            } catch (const HostFault &) {
                copied = false;
                // A circuit the host cannot copy is elaborated again.
                worker->host = options_.make_host(worker->diagnostics);
                // What the model reported while this copy of the circuit
                // was elaborated, the first host reported already.
                worker->diagnostics.str("");
                Circuit &circuit = worker->host->circuit();
                std::copy(circuit_.unknowns().begin(), circuit_.unknowns().end(),
                          circuit.unknowns().begin());
                for (std::size_t e = 0; e < circuit_.elements().size(); ++e) {
                    circuit.elements()[e].ac_gain = circuit_.elements()[e].ac_gain;
                }
            }
            worker->host->set_mode(Mode::Ac);
            worker->host->circuit().sources().set_ac();
            AnalysisOptions options = options_;
            options.check_jacobian = false; // at the first point, which is this host's
            options.progress = nullptr;
            options.make_host = nullptr;
            options.share = nullptr;
            worker->analyses = copied ? std::make_unique<Analyses>(*worker->host, options, *this)
                                      : std::make_unique<Analyses>(*worker->host, options);
        } catch (...) {
            worker->error = std::current_exception();
        }
        workers[w] = std::move(worker);
    };
    work.finish = [&](unsigned w) { workers[w].reset(); };
    work.run = [&](unsigned w, std::size_t i) {
        Chunk &chunk = done[i];
        const ItemRange range = chunks[mine[i]];
        try {
            if (w == 0 && receives) {
                chunk.here = true;
                ac_points(card, sweep, range, lanes, result, [&](double f) {
                    progress.update(++points_done, sweep.size(), "f = " + format_brief(f) + " Hz");
                });
            } else if (w == 0) {
                // This host reports to a stream that nobody reads here: the
                // chunk carries what it reports to the process that prints.
                std::ostream &stream = host_.diagnostics();
                std::ostringstream reports;
                struct Restore {
                    std::ostream &stream;
                    std::streambuf *saved;
                    ~Restore() { stream.rdbuf(saved); }
                } restore{stream, stream.rdbuf(reports.rdbuf())};
                const Keep keep{reports, chunk.outcome.diagnostics};
                ac_points(card, sweep, range, lanes, chunk.outcome.result,
                          [&](double) { ++points_done; });
            } else {
                Worker &worker = *workers[w];
                if (worker.error) {
                    std::rethrow_exception(worker.error);
                }
                const Keep keep{worker.diagnostics, chunk.outcome.diagnostics};
                worker.analyses->ac_points(card, sweep, range, lanes, chunk.outcome.result,
                                           [&](double) { ++points_done; });
            }
        } catch (...) {
            chunk.outcome.error = std::current_exception();
            throw;
        }
    };
    auto append = [&](AcChunk &chunk) {
        host_.diagnostics() << chunk.diagnostics;
        for (std::size_t i = 0; i < chunk.result.frequencies.size(); ++i) {
            result.frequencies.push_back(chunk.result.frequencies[i]);
        }
        for (std::size_t i = 0; i < chunk.result.values.size(); ++i) {
            result.values.push_back(chunk.result.values[i]);
        }
        result.iterations.insert(result.iterations.end(), chunk.result.iterations.begin(),
                                 chunk.result.iterations.end());
    };
    // With a share, each chunk as it comes, in order, on the process that
    // receives them; this process's own is the one it delivers.
    std::size_t delivering = 0;
    const AcShare::Take take = [&](std::size_t, AcChunk *received) {
        AcChunk &chunk = received != nullptr ? *received : done[delivering].outcome;
        if (const std::size_t n = chunk.result.frequencies.size(); received != nullptr && n > 0) {
            points_done += n;
            const double f = chunk.result.frequencies[n - 1];
            progress.update(points_done, sweep.size(), "f = " + format_brief(f) + " Hz");
        }
        if (received != nullptr || !done[delivering].here) {
            append(chunk);
        }
        if (chunk.error) {
            std::rethrow_exception(chunk.error);
        }
    };
    work.merge = [&](std::size_t i) {
        Chunk &chunk = done[i];
        if (share != nullptr) {
            delivering = i;
            share->deliver(chunk.outcome, take);
        } else if (!chunk.here) {
            append(chunk.outcome);
        }
        chunk = Chunk{};
    };
    std::exception_ptr error;
    try {
        run_items(work);
    } catch (...) {
        if (share == nullptr) {
            throw;
        }
        error = std::current_exception();
    }
    if (share != nullptr) {
        share->finish(error, take);
    }
    host_.set_mode(Mode::None);
    result.columns = printed_columns(host_.netlist(), card.kind);
    return result;
}

void Analyses::require_no_pole(const PointName &at, double omega) {
    // Once per shape; the first instance in netlist order with a pole here
    // is named.
    bool pole = false;
    for (ZShape &shape : circuit_.shapes()) {
        pole = shape.pole_at(omega) || pole;
    }
    for (Instance &instance : circuit_) {
        if (!pole) {
            break;
        }
        if (instance.transfer.pole_at(omega)) {
            throw AnalysisError(at.str() + ": " + instance.name +
                                ": H(z) has a pole on the unit circle at this frequency");
        }
    }
}

void Analyses::ac_points(const AnalysisCard &card, const std::vector<double> &sweep,
                         ItemRange range, unsigned lanes, AcResult &result,
                         const std::function<void(double f)> &done) {
    const std::vector<int> &nodes = host_.netlist().print_nodes;
    // Room for the range's counts at once; a host that runs several ranges
    // into one result still grows it geometrically. (The values and the
    // frequencies grow in their own blocks.)
    const std::size_t points = range.end > range.begin ? range.end - range.begin : 0;
    std::vector<int> &iterations = result.iterations;
    if (iterations.capacity() < iterations.size() + points) {
        iterations.reserve(std::max(iterations.size() + points, 2 * iterations.capacity()));
    }
    // Points go one at a time when the trace shows the calls in order, and
    // where the Jacobian is checked first.
    const bool together = lanes > 1 && host_.trace() == nullptr;
    if (together) {
        for (ZShape &shape : circuit_.shapes()) {
            shape.keep_frequencies(lanes);
        }
    }
    if (range.begin > 0 && range.begin < range.end) {
        solver_.prepare_ac_pivots(two_pi * sweep[0]);
    }
    for (std::size_t i = range.begin; i < range.end && !abandoned();) {
        if (together && !(i == 0 && options_.check_jacobian)) {
            const std::size_t end = std::min<std::size_t>(range.end, i + lanes);
            ac_points_together(card, sweep, i, end, result, done);
            i = end;
            continue;
        }
        const double f = sweep[i];
        const double omega = two_pi * f;
        host_.set_omega(omega);
        const auto format_at = [&] { return where(card, " at f = " + format_double(f) + " Hz"); };
        const PointName at(format_at);
        require_no_pole(at, omega);
        // Every point starts from the same place, so that its result does
        // not depend on which points this host solved before it.
        std::fill(circuit_.unknowns_ac().begin(), circuit_.unknowns_ac().end(),
                  ac_complex{0.0, 0.0});
        result.iterations.push_back(solve_complex(at, i == 0));
        host_.run_hooks();
        for (int node : nodes) {
            const ac_complex v = circuit_.node_ac(node);
            require_finite(at, node, {v.re, v.im});
            result.values.emplace_back(v.re, v.im);
        }
        result.frequencies.push_back(f);
        done(f);
        ++i;
    }
}

void Analyses::ac_points_together(const AnalysisCard &card, const std::vector<double> &sweep,
                                  std::size_t begin, std::size_t end, AcResult &result,
                                  const std::function<void(double f)> &done) {
    const std::vector<int> &nodes = host_.netlist().print_nodes;
    const std::size_t count = end - begin;
    struct Point {
        std::function<std::string()> format;
        std::unique_ptr<PointName> at;
        std::ostringstream reports;
    };
    std::vector<Point> named(count);
    std::vector<NewtonSolver::AcPoint> points(count);
    // A point with a pole on the unit circle fails before it is solved:
    // the points before it are solved, then it throws.
    std::exception_ptr pole;
    std::size_t solved = count;
    for (std::size_t k = 0; k < count; ++k) {
        const double f = sweep[begin + k];
        named[k].format = [this, &card, f] {
            return where(card, " at f = " + format_double(f) + " Hz");
        };
        named[k].at = std::make_unique<PointName>(named[k].format);
        points[k].omega = two_pi * f;
        points[k].where = named[k].at.get();
        points[k].reports = &named[k].reports;
        try {
            require_no_pole(*named[k].at, points[k].omega);
        } catch (...) {
            pole = std::current_exception();
            solved = k;
            break;
        }
    }
    solver_.solve_complex_together(std::span(points).first(solved));
    // What each point reported, its results, in point order up to the first
    // that failed.
    for (std::size_t k = 0; k < solved; ++k) {
        host_.diagnostics() << named[k].reports.str();
        if (points[k].error) {
            std::rethrow_exception(points[k].error);
        }
        const double f = sweep[begin + k];
        result.iterations.push_back(points[k].iterations);
        for (int node : nodes) {
            const ac_complex v = solver_.node_ac(k, node);
            require_finite(*named[k].at, node, {v.re, v.im});
            result.values.emplace_back(v.re, v.im);
        }
        result.frequencies.push_back(f);
        done(f);
    }
    if (pole) {
        std::rethrow_exception(pole);
    }
}

} // namespace tolvan
