// An unstepped run's AC sweeps shared among the ranks of a cluster, each of
// which runs the same analyses in the same order: chunk k on rank k mod
// size, on that rank's threads, each brought back to rank 0 one round of
// `size` chunks at a time (StepExchange), as the steps of a sweep are, and
// merged there in order. A sweep is cut into `size` times a few chunks per
// thread of rank 0, the same cut on every rank.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <vector>

#include "host/analysis/ac_sweep.h"
#include "host/run/cluster.h"
#include "host/run/rank_exchange.h"

namespace tolvan {

class ClusterAcSchedule : public AcSchedule {
  public:
    // Collective: every rank learns rank 0's `threads`.
    ClusterAcSchedule(const Cluster &cluster, unsigned threads);

    // Collective. An error on any rank, before the sweep starts or in a
    // chunk, ends it on all of them at the same round, as settle() does.
    void run(AcSweep &sweep) override;

  private:
    // Rank 0's view of each chunk in order: null for its own (at hand).
    using Take = std::function<void(std::size_t chunk, AcChunk *received)>;

    // The number of chunks a sweep of `points` is cut into.
    std::size_t parts(std::size_t points) const;
    // Starts a sweep of `chunks` chunks once every rank is ready (`error`:
    // what kept this one from getting ready); this rank's chunks, in order.
    std::vector<std::size_t> start(std::size_t chunks, std::exception_ptr error);
    // Each of this rank's chunks as it is done, in order.
    void deliver(AcChunk &chunk, const Take &take);
    // Once this rank's chunks are done, or with the error that kept it from
    // doing the rest: the rounds still due, then `error` rethrown if any.
    void finish(std::exception_ptr error, const Take &take);
    // `take` for the bytes that arrive.
    static StepExchange::Take unpacking(const Take &take);

    const Cluster &cluster_;
    unsigned threads_ = 1;
    std::optional<StepExchange> exchange_;
    std::size_t delivered_ = 0; // of this rank's chunks
    bool ended_ = false;        // a round ended the sweep on every rank
};

} // namespace tolvan
