// Work items when the system gives fewer threads than asked for: a thread
// that cannot be started leaves its items to the others, and the result is
// the one thread gives.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "host/os/work_split.h"

namespace tolvan {
namespace {

struct Outcome {
    std::vector<std::size_t> merged;
    std::vector<int> runs;
    unsigned spawned = 0;
    std::vector<unsigned> started;
    bool operator==(const Outcome &) const = default;
};

// 30 items on `threads`, of which `spawn` starts up to `spawnable` and then
// fails as pthread_create does when the system has no more (EAGAIN).
Outcome run(unsigned threads, unsigned spawnable, bool start_first) {
    const std::size_t count = 30;
    Outcome o;
    o.runs.assign(count, 0);
    std::vector<int> starts(threads, 0);
    WorkItems work;
    work.count = count;
    work.threads = threads;
    work.start_first = start_first;
    work.start = [&](unsigned w) { ++starts[w]; };
    work.run = [&](unsigned, std::size_t item) { ++o.runs[item]; };
    work.merge = [&](std::size_t item) { o.merged.push_back(item); };
    work.spawn = [&](std::function<void()> body) {
        if (o.spawned == spawnable) {
            throw std::system_error(EAGAIN, std::generic_category(), "thread");
        }
        ++o.spawned;
        return std::thread(std::move(body));
    };
    run_items(work);
    for (unsigned w = 1; w < threads; ++w) {
        if (starts[w] > 0) {
            o.started.push_back(w);
        }
    }
    return o;
}

TEST(ThreadsCapped, AThreadThatCannotStartMeansFewerThreadsNotAFailure) {
    const Outcome alone = run(1, 0, false);
    std::vector<std::size_t> in_order(30);
    for (std::size_t i = 0; i < in_order.size(); ++i) {
        in_order[i] = i;
    }
    ASSERT_EQ(alone.merged, in_order);
    ASSERT_EQ(alone.runs, std::vector<int>(30, 1));
    const struct { unsigned threads, spawnable; } cases[] = {{8, 0}, {8, 1}, {8, 3}, {100000, 2}};
    for (const auto &c : cases) {
        for (const bool start_first : {false, true}) {
            const std::string what = std::to_string(c.threads) + " asked, " +
                                     std::to_string(c.spawnable) + " given" +
                                     (start_first ? ", starts first" : "");
            // Never waits for a start that never comes (start_first), and
            // only the threads started ran a start.
            const Outcome o = run(c.threads, c.spawnable, start_first);
            EXPECT_EQ(o.merged, alone.merged) << what;
            EXPECT_EQ(o.runs, alone.runs) << what;
            EXPECT_EQ(o.spawned, c.spawnable) << what;
            if (start_first) {
                std::vector<unsigned> first(c.spawnable);
                for (unsigned w = 0; w < c.spawnable; ++w) {
                    first[w] = w + 1;
                }
                EXPECT_EQ(o.started, first) << what;
            }
        }
    }
}

} // namespace
} // namespace tolvan
