// Work items on threads: the ranges they are cut into, the order they merge
// in, which failure wins and how the items after it stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/os/work_split.h"
#include "tests/support/expect_error.h"

namespace tolvan {
namespace {

TEST(WorkItemsOnThreads, SplitGivesContiguousRangesOfNearEqualSize) {
    struct Case {
        std::size_t count, parts;
        std::vector<ItemRange> ranges;
    };
    const Case cases[] = {
        {10, 3, {{0, 4}, {4, 7}, {7, 10}}}, // the longer ones first
        {7, 1, {{0, 7}}},
        {2, 5, {{0, 1}, {1, 2}}}, // never an empty range
        {0, 4, {}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(split_items(c.count, c.parts), c.ranges) << c.count << " in " << c.parts;
    }
}

// Every item runs once; they merge in order on the calling thread, whose
// own items are a prefix; each other thread starts and finishes on itself.
TEST(WorkItemsOnThreads, ItemsMergeInOrderAndTheCallersArePrefix) {
    const std::size_t count = 40;
    std::vector<int> runs(count, 0);
    std::vector<unsigned> worker(count, 99);
    std::vector<std::thread::id> item_thread(count);
    std::vector<std::thread::id> started(4), finished(4);
    std::vector<std::size_t> merged;
    const std::thread::id caller = std::this_thread::get_id();
    bool merged_on_caller = true;
    WorkItems work;
    work.count = count;
    work.threads = 4;
    work.start = [&](unsigned w) { started[w] = std::this_thread::get_id(); };
    work.finish = [&](unsigned w) { finished[w] = std::this_thread::get_id(); };
    work.run = [&](unsigned w, std::size_t item) {
        ++runs[item];
        worker[item] = w;
        item_thread[item] = std::this_thread::get_id();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    };
    work.merge = [&](std::size_t item) {
        merged.push_back(item);
        merged_on_caller = merged_on_caller && std::this_thread::get_id() == caller;
    };
    run_items(work);
    std::vector<std::size_t> in_order;
    for (std::size_t i = 0; i < count; ++i) {
        in_order.push_back(i);
        EXPECT_EQ(runs[i], 1) << i;
    }
    EXPECT_EQ(merged, in_order);
    EXPECT_TRUE(merged_on_caller);
    EXPECT_EQ(worker[0], 0u);
    std::size_t prefix = 0;
    while (prefix < count && worker[prefix] == 0) {
        ++prefix;
    }
    for (std::size_t i = prefix; i < count; ++i) {
        EXPECT_NE(worker[i], 0u) << "item " << i << " of the caller's after others' items";
        EXPECT_EQ(item_thread[i], started[worker[i]]) << i;
        EXPECT_EQ(item_thread[i], finished[worker[i]]) << i;
    }
    EXPECT_LT(prefix, count) << "no item ran on another thread";
}

// With start_first, the calling thread runs nothing until every other
// thread has started, though a start is slow and the items are few enough
// that the fast threads could take them all.
TEST(WorkItemsOnThreads, StartFirstHoldsTheCallerUntilEveryThreadStarted) {
    const unsigned threads = 4;
    std::atomic<unsigned> started{0};
    std::vector<unsigned> started_before(threads, 99);
    WorkItems work;
    work.count = threads;
    work.threads = threads;
    work.start_first = true;
    work.start = [&](unsigned w) {
        if (w == threads - 1) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ++started;
    };
    work.run = [&](unsigned w, std::size_t) {
        if (w == 0) {
            started_before[w] = started;
        }
    };
    work.merge = [](std::size_t) {};
    run_items(work);
    EXPECT_EQ(started, threads - 1);
    EXPECT_EQ(started_before[0], threads - 1);
}

// Item 7 fails first in time, item 2 after it: item 2's error is thrown,
// items 0 to 2 merge, and the items after 2 that are under way see that
// they are abandoned and stop.
TEST(WorkItemsOnThreads, FirstFailureInItemOrderWinsAndStopsTheRest) {
    const std::size_t count = 8;
    std::atomic<bool> late_failed{false};
    std::vector<std::size_t> merged;
    std::atomic<int> stopped{0};
    const auto spin_until_abandoned = [&] {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!abandoned() && std::chrono::steady_clock::now() < limit) {
            std::this_thread::yield();
        }
        if (abandoned()) {
            ++stopped;
        }
    };
    WorkItems work;
    work.count = count;
    work.threads = 3;
    work.run = [&](unsigned, std::size_t item) {
        if (item == 7) {
            late_failed = true;
            throw std::runtime_error("item 7");
        }
        if (item == 2) {
            while (!late_failed) {
                std::this_thread::yield();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            throw std::runtime_error("item 2");
        }
        if (item > 2) {
            spin_until_abandoned();
        }
    };
    work.merge = [&](std::size_t item) { merged.push_back(item); };
    EXPECT_TRUE(
        tolvan_test::throws_message<std::runtime_error>([&] { run_items(work); }, "item 2"));
    EXPECT_EQ(merged, (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_GE(stopped, 1); // item 6, taken before item 2 failed
    EXPECT_FALSE(abandoned());
}

// Work that an item starts sees that item abandoned, on its own threads
// too: a dropped step stops its AC sweep's chunks.
TEST(WorkItemsOnThreads, InnerWorkOfAnAbandonedItemIsAbandoned) {
    std::atomic<int> inner_running{0}, inner_stopped{0};
    WorkItems outer;
    outer.count = 2;
    outer.threads = 2;
    outer.run = [&](unsigned, std::size_t item) {
        if (item == 0) {
            while (inner_running < 2) {
                std::this_thread::yield();
            }
            throw std::runtime_error("outer item 0");
        }
        WorkItems inner;
        inner.count = 2;
        inner.threads = 2;
        inner.run = [&](unsigned, std::size_t) {
            ++inner_running;
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!abandoned() && std::chrono::steady_clock::now() < limit) {
                std::this_thread::yield();
            }
            inner_stopped += abandoned() ? 1 : 0;
        };
        inner.merge = [](std::size_t) {};
        run_items(inner);
    };
    outer.merge = [](std::size_t) {};
    EXPECT_THROW(run_items(outer), std::runtime_error);
    EXPECT_EQ(inner_stopped, 2);
}

} // namespace
} // namespace tolvan
