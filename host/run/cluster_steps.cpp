/*
 * Runs this rank's share of the steps and passes each finished one through a StepExchange. A step
 * from another rank is packed there, unpacked into the same index of rank 0's list and then
 * printed like a local one.
 */
#include "host/run/cluster_steps.h"

#include <algorithm>
#include <thread>

#include "host/run/cluster.h"
#include "host/run/codec.h"
#include "host/run/local_steps.h"
#include "host/run/rank_exchange.h"

namespace tolvan {

namespace {

// A step's record from another rank, into its place at rank 0.
void take_record(Step &step, StepRecord record) {
    step.out.str(std::move(record.out));
    step.diagnostics.str(std::move(record.diagnostics));
    step.failure = std::move(record.failure);
    step.measures = std::move(record.measures);
    step.results = std::move(record.results);
    step.error = record.error;
}

// A step of this rank as it travels; this rank keeps nothing of it.
std::string send_record(Step &step) {
    // The results are moved into the record, the rest copied.
    StepRecord record{step.out.str(), step.diagnostics.str(),  step.failure,
                      step.measures,  std::move(step.results), step.error};
    // A moved-from result can still count as present, so the step is emptied explicitly.
    step.results = {};
    return pack_step(record);
}

} // namespace

void run_steps_across(const Cluster &cluster, Steps &steps, const ParsedNetlist &source,
                      const RunOptions &options, ModuleSet &modules,
                      const std::function<void(std::size_t step)> &print) {
    StepExchange exchange(cluster, steps.size());
    auto take = [&](std::size_t k, const std::string *bytes) {
        // Null bytes mark rank 0's own step, whose data is already in place.
        if (bytes != nullptr) {
            take_record(*steps[k], unpack_step(*bytes));
        }
        print(k);
    };
    // With 64 hardware threads and 4 ranks on the machine, each gets 16. The lower bound of 1 also
    // covers an unknown thread count, reported as 0.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency() /
                                            static_cast<unsigned>(cluster.local_size()));
    run_steps(steps, exchange.mine(), source, options, modules, cores,
              [&](std::size_t k) { exchange.round([&] { return send_record(*steps[k]); }, take); });
    // Completes the rounds still due after this rank's own steps are done.
    exchange.finish(take);
}

} // namespace tolvan
