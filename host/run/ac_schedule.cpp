#include "host/run/ac_schedule.h"

#include <algorithm>
#include <string>

#include "host/run/codec.h"

namespace tolvan {

ClusterAcSchedule::ClusterAcSchedule(const Cluster &cluster, unsigned threads) : cluster_(cluster) {
    std::string text = std::to_string(threads);
    cluster_.broadcast(text);
    threads_ = static_cast<unsigned>(std::max(1ul, std::stoul(text)));
}

std::size_t ClusterAcSchedule::parts(std::size_t points) const {
    const auto ranks = static_cast<std::size_t>(cluster_.size());
    // A few chunks per thread, so that a rank's threads share its work
    // evenly; and small enough that a round in flight stays small.
    const std::size_t largest = std::size_t{1} << 16;
    const std::size_t each = threads_ == 1 ? 1 : std::size_t{4} * threads_;
    return ranks * std::max(each, (points + ranks * largest - 1) / (ranks * largest));
}

std::vector<std::size_t> ClusterAcSchedule::start(std::size_t chunks, std::exception_ptr error) {
    exchange_.reset();
    settle(cluster_, [&] {
        if (error) {
            std::rethrow_exception(error);
        }
    });
    exchange_.emplace(cluster_, chunks);
    delivered_ = 0;
    ended_ = false;
    return exchange_->mine();
}

StepExchange::Take ClusterAcSchedule::unpacking(const Take &take) {
    return [&take](std::size_t k, const std::string *bytes) {
        if (bytes == nullptr) {
            take(k, nullptr);
            return;
        }
        AcChunk chunk = unpack_ac_chunk(*bytes);
        take(k, &chunk);
    };
}

void ClusterAcSchedule::deliver(AcChunk &chunk, const Take &take) {
    try {
        exchange_->round([&] { return pack_ac_chunk(chunk); }, unpacking(take));
    } catch (...) {
        ended_ = true;
        throw;
    }
    ++delivered_;
}

void ClusterAcSchedule::finish(std::exception_ptr error, const Take &take) {
    if (!ended_) {
        try {
            if (error && delivered_ < exchange_->mine().size()) {
                // The error takes the place of this rank's next chunk, and
                // ends the sweep there on every rank.
                exchange_->round([&]() -> std::string { std::rethrow_exception(error); },
                                 [&](std::size_t k, const std::string *bytes) {
                                     if (bytes == nullptr) {
                                         std::rethrow_exception(error);
                                     }
                                     unpacking(take)(k, bytes);
                                 });
            }
            exchange_->finish(unpacking(take));
        } catch (...) {
            ended_ = true;
            throw;
        }
    }
    if (error) {
        std::rethrow_exception(error);
    }
}

void ClusterAcSchedule::run(AcSweep &sweep) {
    // Every rank cuts the same chunks; an error on one of them before the
    // sweep starts ends it on all.
    std::vector<ItemRange> chunks;
    std::exception_ptr unready;
    try {
        sweep.start();
        // Cut alike on every rank, whatever its own threads.
        chunks = split_items(sweep.points().size(), parts(sweep.points().size()));
    } catch (...) {
        unready = std::current_exception();
    }
    std::vector<ItemRange> mine;
    for (std::size_t k : start(chunks.size(), unready)) {
        mine.push_back(chunks[k]);
    }
    // Rank 0 takes each chunk as it comes, in order; its own is the one it
    // delivers (already in the result when its calling thread solved it),
    // and none once its chunks are merged.
    AcChunk *own = nullptr;
    bool own_here = false;
    AcChunk none;
    const Take take = [&](std::size_t, AcChunk *received) {
        AcChunk &chunk = received != nullptr ? *received : own != nullptr ? *own : none;
        if (received != nullptr) {
            sweep.count_received(chunk);
        }
        if (received != nullptr || !own_here) {
            sweep.append(chunk);
        }
        if (chunk.error) {
            std::rethrow_exception(chunk.error);
        }
    };
    std::exception_ptr error;
    try {
        sweep.run(mine, sweep.lanes(), cluster_.root(), [&](AcChunk &chunk, bool here) {
            own = &chunk;
            own_here = here;
            deliver(chunk, take);
            own = nullptr;
            own_here = false;
        });
    } catch (...) {
        error = std::current_exception();
    }
    own = nullptr;
    own_here = false;
    finish(error, take);
}

} // namespace tolvan
