#include "host/analysis/ac_sweep.h"

#include <algorithm>
#include <complex>
#include <memory>
#include <sstream>

#include "host/text/errors.h"
#include "host/text/numbers.h"

namespace tolvan {

namespace {

// A local sweep's chunks when there are groups enough, unless its threads
// need more: each chunk that waits to merge may hold a temporary file.
const std::size_t most_chunks = 256;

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

// A stream's buffer replaced for as long as this lives.
struct Redirect {
    std::ostream &stream;
    std::streambuf *saved;
    Redirect(std::ostream &s, std::streambuf *to) : stream(s), saved(s.rdbuf(to)) {}
    ~Redirect() { stream.rdbuf(saved); }
    Redirect(const Redirect &) = delete;
    Redirect &operator=(const Redirect &) = delete;
};

} // namespace

// A thread's own host: a copy of the analyses' host, or, for a circuit the
// host cannot copy, one elaborated again; or the error that kept it from
// being made.
struct AcSweep::Worker {
    std::ostringstream diagnostics;
    std::unique_ptr<Host> host;
    std::unique_ptr<Analyses> analyses;
    std::exception_ptr error; // making the host failed

    explicit Worker(Analyses &first);
};

AcSweep::Worker::Worker(Analyses &first) {
    try {
        bool copied = true;
        try {
            host = std::make_unique<Host>(first.host_, diagnostics);
        } catch (const HostFault &) {
            copied = false;
            // A circuit the host cannot copy is elaborated again.
            host = first.options_.make_host(diagnostics);
            // What the model reported while this copy of the circuit
            // was elaborated, the first host reported already.
            diagnostics.str("");
            Circuit &circuit = host->circuit();
            std::copy(first.circuit_.unknowns().begin(), first.circuit_.unknowns().end(),
                      circuit.unknowns().begin());
            // The quantities the model reads in AC hold the operating
            // point's values.
            auto instance = circuit.begin();
            for (const Instance &from : first.circuit_) {
                (instance++)->z = from.z;
            }
            for (std::size_t e = 0; e < first.circuit_.elements().size(); ++e) {
                circuit.elements()[e].ac_gain = first.circuit_.elements()[e].ac_gain;
            }
        }
        host->set_mode(Mode::Ac);
        host->circuit().sources().set_ac();
        AnalysisOptions options = first.options_;
        options.check_jacobian = false; // at the first point, which is this host's
        options.confirm_every_point =
            first.options_.check_jacobian || first.options_.confirm_every_point;
        options.progress = nullptr;
        options.make_host = nullptr;
        options.ac_schedule = nullptr;
        analyses = copied ? std::make_unique<Analyses>(*host, options, first)
                          : std::make_unique<Analyses>(*host, options);
    } catch (...) {
        error = std::current_exception();
    }
}

AcSweep::AcSweep(Analyses &analyses, const AnalysisCard &card) : analyses_(analyses), card_(card) {}

void AcSweep::start() {
    points_ = analyses_.ac_start(card_);
}

unsigned AcSweep::jobs() const {
    return analyses_.options_.make_host ? std::max(1u, analyses_.options_.jobs) : 1;
}

unsigned AcSweep::lanes() const {
    return std::max(1u, analyses_.options_.lanes);
}

void AcSweep::run(const std::vector<ItemRange> &chunks, unsigned lanes, bool receives,
                  const Merge &merge) {
    const auto threads = static_cast<unsigned>(
        std::min<std::size_t>(jobs(), std::max<std::size_t>(chunks.size(), 1)));
    std::vector<std::unique_ptr<Worker>> workers(threads);
    struct Chunk {
        bool here = false; // run on this host, straight into the result
        AcChunk outcome;
    };
    std::vector<Chunk> done(chunks.size());
    // A sweep whose values spill past one result's memory spills the chunks
    // that wait to merge too; a smaller one keeps them in memory, as its
    // result.
    std::size_t values = 0;
    for (const ItemRange &range : chunks) {
        values += range.size();
    }
    values *= kept_nodes(analyses_.host_.netlist()).size();
    const bool spills = values > SpillVector<double>::default_memory;
    const std::size_t share = std::max<std::size_t>(
        512, SpillVector<double>::default_memory / (8 * std::max<std::size_t>(1, chunks.size())));
    progress_.emplace(".ac", receives ? analyses_.options_.progress : nullptr);
    WorkItems work;
    work.count = chunks.size();
    work.threads = threads;
    // Each other thread copies this host, as the operating point and the
    // sweep's start left it, before this one goes on.
    work.start_first = true;
    work.start = [&](unsigned w) { workers[w] = std::make_unique<Worker>(analyses_); };
    work.finish = [&](unsigned w) { workers[w].reset(); };
    work.run = [&](unsigned w, std::size_t i) {
        Chunk &chunk = done[i];
        const ItemRange range = chunks[i];
        try {
            if (!(w == 0 && receives) && spills) {
                // The chunks that wait to merge share a quarter of one
                // result's memory, in their heads and their blocks; the rest
                // of their results go to temporary files.
                chunk.outcome.result.frequencies = SpillVector<double>::with_memory(share, share);
                chunk.outcome.result.values =
                    SpillVector<std::complex<double>>::with_memory(share, share);
            }
            if (w == 0 && receives) {
                chunk.here = true;
                solve_here(range, lanes);
            } else if (w == 0) {
                solve_reported(range, lanes, chunk.outcome);
            } else {
                solve_on(*workers[w], range, lanes, chunk.outcome);
            }
        } catch (...) {
            chunk.outcome.error = std::current_exception();
            throw;
        }
    };
    work.merge = [&](std::size_t i) {
        merge(done[i].outcome, done[i].here);
        done[i] = Chunk{};
    };
    run_items(work);
}

void AcSweep::solve_here(ItemRange range, unsigned lanes) {
    analyses_.ac_points(card_, points_, range, lanes, result_, [&](double f) {
        progress_->update(++points_done_, points_.size(), "f = " + format_brief(f) + " Hz");
    });
}

void AcSweep::solve_reported(ItemRange range, unsigned lanes, AcChunk &chunk) {
    // This host reports to a stream that nobody reads here: the chunk
    // carries what it reports to the process that prints.
    std::ostringstream reports;
    const Redirect redirect(analyses_.host_.diagnostics(), reports.rdbuf());
    const Keep keep{reports, chunk.diagnostics};
    analyses_.ac_points(card_, points_, range, lanes, chunk.result,
                        [&](double) { ++points_done_; });
}

void AcSweep::solve_on(Worker &worker, ItemRange range, unsigned lanes, AcChunk &chunk) {
    if (worker.error) {
        std::rethrow_exception(worker.error);
    }
    const Keep keep{worker.diagnostics, chunk.diagnostics};
    worker.analyses->ac_points(card_, points_, range, lanes, chunk.result,
                               [&](double) { ++points_done_; });
}

void AcSweep::append(AcChunk &chunk) {
    analyses_.host_.diagnostics() << chunk.diagnostics;
    for (std::size_t i = 0; i < chunk.result.frequencies.size(); ++i) {
        result_.frequencies.push_back(chunk.result.frequencies[i]);
    }
    for (std::size_t i = 0; i < chunk.result.values.size(); ++i) {
        result_.values.push_back(chunk.result.values[i]);
    }
    result_.iterations.insert(result_.iterations.end(), chunk.result.iterations.begin(),
                              chunk.result.iterations.end());
}

void AcSweep::count_received(const AcChunk &chunk) {
    if (const std::size_t n = chunk.result.frequencies.size(); n > 0) {
        points_done_ += n;
        const double f = chunk.result.frequencies[n - 1];
        progress_->update(points_done_, points_.size(), "f = " + format_brief(f) + " Hz");
    }
}

void LocalAcSchedule::run(AcSweep &sweep) {
    sweep.start();
    const std::size_t points = sweep.points().size();
    // Every point's count ends in this process's result: room for them at
    // once, not grown by doubling.
    sweep.result().iterations.reserve(points);
    // Threads take contiguous chunks of the points, whole groups of points
    // solved together: at least a few per thread, so that they share the
    // work evenly, and no more than most_chunks beyond that, so that what
    // the chunks hold until they merge does not grow with the sweep.
    const auto threads = static_cast<unsigned>(
        std::min<std::size_t>(sweep.jobs(), std::max<std::size_t>(points, 1)));
    const auto lanes = static_cast<unsigned>(
        std::clamp<std::size_t>(points / threads, 1, static_cast<std::size_t>(sweep.lanes())));
    const std::size_t groups = (points + lanes - 1) / lanes;
    const std::size_t parts =
        threads == 1 ? 1 : std::max(std::size_t{4} * threads, std::min(groups, most_chunks));
    const std::vector<ItemRange> chunks = split_points(points, parts, lanes);
    sweep.run(chunks, lanes, true, [&sweep](AcChunk &chunk, bool here) {
        if (!here) {
            sweep.append(chunk);
        }
    });
}

} // namespace tolvan
