// Work as a list of independent items, shared out among threads and merged
// in item order, so that the result is the same however the items are
// shared out: the steps of a sweep, the chunks of an AC sweep's frequencies.
#pragma once

#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

namespace tolvan {

// Items [begin, end).
struct ItemRange {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t size() const { return end - begin; }
    bool operator==(const ItemRange &) const = default;
};

// [0, count) cut into min(parts, count) contiguous ranges, in order, whose
// sizes differ by at most one (the longer ones first). None when count is 0.
std::vector<ItemRange> split_items(std::size_t count, std::size_t parts);

struct WorkItems {
    std::size_t count = 0;
    // Threads to run them on, the calling thread among them; never more
    // than there are items.
    unsigned threads = 1;
    // Runs one item on `worker`: 0 is the calling thread, which takes items
    // from the front of the list in order; the others take them from the
    // back. So the calling thread's items are a prefix of the list, and
    // what it writes as it goes precedes every other thread's items.
    std::function<void(unsigned worker, std::size_t item)> run;
    // Called on each thread but the calling one before it takes its first
    // item, while there are items left (to make what its items need, such
    // as a host of its own); or null.
    std::function<void(unsigned worker)> start;
    // When set, every thread but the calling one runs `start` (whether
    // items are left or not), and the calling thread runs its first item
    // only once every `start` has returned: for a start that reads what the
    // calling thread's items change, such as a copy of its host.
    bool start_first = false;
    // Called on each thread but the calling one, once it takes no more
    // items (to let go, on its own thread, of what `start` made); or null.
    // Neither may throw.
    std::function<void(unsigned worker)> finish;
    // Called on the calling thread, in item order: its own items as each
    // is done, the others' once every thread has finished.
    std::function<void(std::size_t item)> merge;
    // Starts a thread that runs its argument; null: std::thread. One that
    // throws std::system_error (the system gives no more threads) leaves the
    // items to the threads already running: fewer threads, the same result.
    std::function<std::thread(std::function<void()>)> spawn;
};

// Runs every item. An item whose run throws ends the work at it: the items
// before it still run and merge, it merges, and its exception is rethrown;
// the items after it are dropped (`abandoned` tells those under way, so
// that they stop soon). The first failure in item order wins, whichever
// thread saw it first.
void run_items(const WorkItems &work);

// Whether an item of the work that run_items runs on this thread has been
// dropped since it started, because an item before it failed. False outside
// run_items.
bool abandoned();

} // namespace tolvan
