/*
 * Spreads a list of steps over a bounded number of threads and splits the job count between steps
 * that run side by side and the threads each one may use itself.
 */
#include "host/run/local_steps.h"

#include <algorithm>
#include <exception>

#include "host/os/work_split.h"

namespace tolvan {

unsigned job_count(const RunOptions &options, unsigned cores) {
    return std::max(1u, options.jobs != 0 ? options.jobs : cores);
}

void run_steps(Steps &steps, const std::vector<std::size_t> &order, const ParsedNetlist &source,
               const RunOptions &options, ModuleSet &modules, unsigned cores,
               const std::function<void(std::size_t step)> &deliver) {
    const unsigned jobs = job_count(options, cores);
    // With 8 jobs and 3 steps, 3 threads take steps and each step gets 8 / 3 = 2 jobs.
    const unsigned step_threads =
        static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(jobs, order.size())));
    WorkItems work;
    work.count = order.size();
    work.threads = step_threads;
    work.run = [&](unsigned, std::size_t i) {
        Step &step = *steps[order[i]];
        try {
            run_swept_step(step, source, options, modules, jobs / step_threads);
        } catch (...) {
            // Kept for `deliver` to find, then rethrown so that run_items sees the failure.
            step.error = std::current_exception();
            throw;
        }
    };
    work.merge = [&](std::size_t i) { deliver(order[i]); };
    run_items(work);
}

} // namespace tolvan
