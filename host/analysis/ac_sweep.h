// An AC sweep's points in contiguous chunks on this process's threads: each
// thread but the caller's with a host of its own (a copy of the analyses'
// host, as the operating point and the sweep's start left it), the chunks'
// results merged in chunk order. Where the chunks come from is a schedule's
// choice (AcSchedule): this process's threads alone (the default), or the
// ranks of a cluster, which the run layer provides.
#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/analysis/analyses.h"
#include "host/os/progress.h"
#include "host/os/work_split.h"

namespace tolvan {

// One contiguous chunk of an AC sweep's points as it travels between
// threads or processes: the results of its points, what the model reported
// while it ran them, and the error that ended it (null: every point ran).
struct AcChunk {
    AcResult result;
    std::string diagnostics;
    std::exception_ptr error;
};

// One AC sweep under way on the analyses' host: what a schedule deals out.
class AcSweep {
  public:
    AcSweep(Analyses &analyses, const AnalysisCard &card);

    // Linearises the elements and sets AC mode: the sweep's frequencies
    // (points()) are known from here on.
    void start();
    const std::vector<double> &points() const { return points_; }
    // The threads its chunks may run on (one without AnalysisOptions::
    // make_host), and the points a host solves together at most.
    unsigned jobs() const;
    unsigned lanes() const;

    // Runs `chunks` (ranges of points) as work items on up to jobs()
    // threads, `lanes` points together, and hands each to `merge` on the
    // calling thread in order (then it is let go). `receives`: the results
    // end on this process, and the calling thread's chunks go straight into
    // result() (`here`: merge must not append them again) with a progress
    // line; otherwise every chunk carries what the model reported. An
    // error ends the work at its chunk (run_items), after that chunk merged.
    using Merge = std::function<void(AcChunk &chunk, bool here)>;
    void run(const std::vector<ItemRange> &chunks, unsigned lanes, bool receives,
             const Merge &merge);
    // A chunk's results appended to result(), what the model reported to
    // the host's diagnostics.
    void append(AcChunk &chunk);
    // A chunk that another process solved: counted on the progress line.
    void count_received(const AcChunk &chunk);

    AcResult &result() { return result_; }

  private:
    struct Worker;

    // A chunk on the analyses' host straight into result(), with the
    // progress line; on it, what the model reports kept in `chunk`; on a
    // worker's host.
    void solve_here(ItemRange range, unsigned lanes);
    void solve_reported(ItemRange range, unsigned lanes, AcChunk &chunk);
    void solve_on(Worker &worker, ItemRange range, unsigned lanes, AcChunk &chunk);

    Analyses &analyses_;
    const AnalysisCard &card_;
    std::vector<double> points_;
    AcResult result_;
    std::atomic<std::size_t> points_done_{0};
    std::optional<Progress> progress_;
};

// Where an AC sweep's chunks are solved and how they come together.
class AcSchedule {
  public:
    virtual ~AcSchedule() = default;
    // Starts `sweep`, cuts its points into chunks, runs this process's on
    // its threads (AcSweep::run) and merges them into its result in point
    // order: the first failure in point order ends the sweep, whoever saw
    // it, and is thrown.
    virtual void run(AcSweep &sweep) = 0;
};

// This process's threads alone: contiguous chunks, a group of points solved
// together each and at least a few per thread, so that they share the work
// evenly.
class LocalAcSchedule : public AcSchedule {
  public:
    void run(AcSweep &sweep) override;
};

} // namespace tolvan
