// The steps of a sweep or Monte Carlo run shared among the ranks of a
// cluster (rank_exchange.h), gathered to rank 0.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "host/circuit/model_library.h"
#include "host/run/simulator.h"
#include "host/run/step.h"

namespace tolvan {

class Cluster;

// Collective. Each rank runs its own steps on its threads, its share of
// this machine's cores by default; rank 0 takes the others' results as they
// arrive and hands every step to `print` in step order, as a single process
// does. The other ranks keep nothing of the steps they sent.
void run_steps_across(const Cluster &cluster, Steps &steps, const ParsedNetlist &source,
                      const RunOptions &options, ModuleSet &modules,
                      const std::function<void(std::size_t step)> &print);

} // namespace tolvan
