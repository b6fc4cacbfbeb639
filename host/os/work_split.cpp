#include "host/os/work_split.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace tolvan {

std::vector<ItemRange> split_items(std::size_t count, std::size_t parts) {
    parts = std::min(parts, count);
    std::vector<ItemRange> ranges;
    std::size_t begin = 0;
    for (std::size_t p = 0; p < parts; ++p) {
        const std::size_t size = count / parts + (p < count % parts ? 1 : 0);
        ranges.push_back({begin, begin + size});
        begin += size;
    }
    return ranges;
}

namespace {

// The state of one run_items that its threads share.
struct Shared {
    explicit Shared(std::size_t count) : back(count), failed(count), errors(count) {}

    // The next item from the front or the back, or none when every item is
    // taken or dropped.
    std::optional<std::size_t> claim(bool from_front) {
        const std::lock_guard<std::mutex> guard(lock);
        back = std::max(front, std::min(back, failed.load() + 1));
        if (stop || front == back) {
            return std::nullopt;
        }
        return from_front ? front++ : --back;
    }

    bool left() {
        const std::lock_guard<std::mutex> guard(lock);
        return !stop && front < std::min(back, failed.load() + 1);
    }

    void fail(std::size_t item) {
        std::size_t seen = failed.load();
        while (item < seen && !failed.compare_exchange_weak(seen, item)) {
        }
    }

    // The threads a start_first run still waits for.
    void started() {
        {
            const std::lock_guard<std::mutex> guard(lock);
            --starting;
        }
        all_started.notify_one();
    }
    // `count` threads that were to start could not be.
    void not_started(std::size_t count) {
        const std::lock_guard<std::mutex> guard(lock);
        starting -= count;
    }
    void wait_for_starts() {
        std::unique_lock<std::mutex> guard(lock);
        all_started.wait(guard, [this] { return starting == 0; });
    }

    std::mutex lock;
    std::size_t starting = 0;
    std::condition_variable all_started;
    std::size_t front = 0;
    std::size_t back;                       // items [front, back) are still to be taken
    std::atomic<std::size_t> failed;        // the first item that failed, or count
    std::atomic<bool> stop{false};          // the run ends: every item is dropped
    std::vector<std::exception_ptr> errors; // per item, written by its thread
};

// The item a thread runs, within the item that started run_items (on the
// calling thread or the one it was started from), if any.
struct Context {
    const Shared *shared;
    std::size_t item;
    const Context *parent;
};

thread_local const Context *current = nullptr;

void run_one(const WorkItems &work, Shared &shared, unsigned worker, std::size_t item,
             const Context *parent) {
    const Context context{&shared, item, parent};
    const Context *saved = current;
    current = &context;
    try {
        work.run(worker, item);
    } catch (...) {
        shared.errors[item] = std::current_exception();
        shared.fail(item);
    }
    current = saved;
}

} // namespace

bool abandoned() {
    for (const Context *c = current; c != nullptr; c = c->parent) {
        if (c->shared->stop || c->item > c->shared->failed) {
            return true;
        }
    }
    return false;
}

void run_items(const WorkItems &work) {
    if (work.count == 0) {
        return;
    }
    Shared shared(work.count);
    const Context *parent = current;
    // The calling thread takes the first item before any other thread
    // starts, so that its items begin at the front.
    std::optional<std::size_t> item = shared.claim(true);
    const unsigned threads =
        static_cast<unsigned>(std::clamp<std::size_t>(work.threads, 1, work.count));
    std::vector<std::thread> pool;
    struct Join { // every thread ends before the work goes, even on an error
        Shared &shared;
        std::vector<std::thread> &pool;
        ~Join() {
            shared.stop = true;
            for (std::thread &t : pool) {
                t.join();
            }
        }
    } join{shared, pool};
    const bool first = work.start_first && work.start;
    shared.starting = first ? threads - 1 : 0;
    for (unsigned w = 1; w < threads; ++w) {
        auto body = [&work, &shared, parent, w, first] {
            current = parent;
            if (first) {
                work.start(w);
                shared.started();
            } else if (work.start && shared.left()) {
                work.start(w);
            }
            while (const std::optional<std::size_t> next = shared.claim(false)) {
                run_one(work, shared, w, *next, parent);
            }
            if (work.finish) {
                work.finish(w);
            }
        };
        try {
            pool.push_back(work.spawn ? work.spawn(body) : std::thread(body));
        } catch (const std::system_error &) {
            if (first) {
                shared.not_started(threads - w);
            }
            break;
        }
    }
    shared.wait_for_starts();
    std::size_t next = 0; // the first item not merged
    for (; item; item = shared.claim(true)) {
        run_one(work, shared, 0, *item, parent);
        work.merge(*item);
        next = *item + 1;
        if (shared.errors[*item]) {
            // Every item after it is dropped; `join` waits for the threads
            // as the error leaves.
            std::rethrow_exception(shared.errors[*item]);
        }
    }
    // The calling thread's items are done: the others' merge once every
    // thread is, up to the first that failed.
    for (std::thread &t : pool) {
        t.join();
    }
    pool.clear();
    for (std::size_t i = next; i < work.count && i <= shared.failed; ++i) {
        work.merge(i);
        if (shared.errors[i]) {
            std::rethrow_exception(shared.errors[i]);
        }
    }
}

} // namespace tolvan
