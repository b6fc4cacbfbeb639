// The steps of a sweep or Monte Carlo run shared among the ranks of a
// cluster: dealt round-robin (step k to rank k mod size), run there, and
// brought back to rank 0 as bytes, one round of `size` consecutive steps at
// a time, so that rank 0 prints them in step order as they come and holds
// at most one round in flight. The chunks of an unstepped run's AC sweeps
// travel the same way (ac_schedule.h). Errors travel with their kind
// (codec.h), so that rank 0 ends the run as a single process would.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/run/cluster.h"

namespace tolvan {

// What a rank other than 0 throws when the run ends because of an error
// that rank 0 reports.
class RunStopped : public std::runtime_error {
  public:
    RunStopped() : std::runtime_error("tolvan: the run was stopped by another rank") {}
};

// Collective: runs `body` on this rank (a body may do nothing on some
// ranks). When it threw on any rank, rank 0 throws the error (its own, else
// the lowest rank's) and the other ranks throw RunStopped; so no rank is
// left waiting in a later collective call.
void settle(const Cluster &cluster, const std::function<void()> &body);

// Runs `body`: in a cluster (not null) as settle() does, alone as it is.
void phase(const Cluster *cluster, const std::function<void()> &body);

class StepExchange {
  public:
    StepExchange(const Cluster &cluster, std::size_t steps);

    // The steps this rank runs, in order.
    const std::vector<std::size_t> &mine() const { return mine_; }

    // Called by every rank as each of its steps is done, in order, then by
    // finish(). Collective: `pack` gives this rank's step of the round
    // (rank 0 sends none: its steps are at hand). On rank 0, `take(k,
    // bytes)` gets each step of the round in order: `bytes` is null for
    // rank 0's own. An error from `pack` or `take`, on any rank, ends the
    // run on every rank (as settle() does) after this round.
    using Take = std::function<void(std::size_t step, const std::string *bytes)>;
    void round(const std::function<std::string()> &pack, const Take &take);
    // The rounds this rank has no step in.
    void finish(const Take &take);

  private:
    void exchange(const std::function<std::string()> *pack, const Take &take);

    const Cluster &cluster_;
    std::size_t steps_;
    std::size_t rounds_;
    std::size_t done_ = 0;
    std::vector<std::size_t> mine_;
};

} // namespace tolvan
