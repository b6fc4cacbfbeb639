// The steps of a sweep or Monte Carlo run on this process's threads (-j).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/circuit/model_library.h"
#include "host/run/simulator.h"
#include "host/run/step.h"

namespace tolvan {

// The number of threads that -j asks for, of `cores` by default.
unsigned job_count(const RunOptions &options, unsigned cores = std::thread::hardware_concurrency());

// Runs the steps of `order` (run_swept_step) as work items, each with a host
// of its own, and hands each to `deliver` in that order on the calling
// thread: the output is the same for every number of threads. The threads
// left over, when there are fewer steps than threads, go to each step's AC
// sweeps. An error that ends the run (a netlist that a step's values make
// wrong) is kept in its step, drops the steps after it, and is thrown once
// it is delivered.
void run_steps(Steps &steps, const std::vector<std::size_t> &order, const ParsedNetlist &source,
               const RunOptions &options, ModuleSet &modules, unsigned cores,
               const std::function<void(std::size_t step)> &deliver);

} // namespace tolvan
