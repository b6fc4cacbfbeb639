/*
 * Keeps the ranks of a cluster in step while each does its own work, and brings results and errors
 * to rank 0. Every rank makes the same sequence of collective calls whatever happens locally: an
 * error is caught, the ranks agree whether one occurred, and only then does each of them throw.
 * StepExchange applies this round by round, counting rounds in `done_`, which must advance alike
 * on all ranks.
 */
#include "host/run/rank_exchange.h"

#include <algorithm>

#include "host/run/codec.h"

namespace tolvan {

namespace {

// The bytes of one round from a rank: none (no step this round), a step
// record, or an error that kept the rank from making one.
enum class Parcel : unsigned char { None, Step, Error };

} // namespace

void settle(const Cluster &cluster, const std::function<void()> &body) {
    std::exception_ptr error;
    try {
        body();
    } catch (...) {
        error = std::current_exception();
    }
    // Ranks without an error must ask too, since the answer decides whether all of them enter the
    // gather below.
    if (!cluster.any(error != nullptr)) {
        return;
    }
    const std::vector<std::string> errors = cluster.gather(error ? pack_error(error) : "");
    if (!cluster.root()) {
        throw RunStopped();
    }
    if (error) {
        std::rethrow_exception(error);
    }
    for (const std::string &bytes : errors) {
        if (!bytes.empty()) {
            std::rethrow_exception(unpack_error(bytes));
        }
    }
    throw RunStopped();
}

void phase(const Cluster *cluster, const std::function<void()> &body) {
    cluster != nullptr ? settle(*cluster, body) : body();
}

// The division rounds up so that a short last round counts: 7 steps on 3 ranks make (7 + 2) / 3 =
// 3 rounds, and rank 1 gets steps 1 and 4.
StepExchange::StepExchange(const Cluster &cluster, std::size_t steps)
    : cluster_(cluster), steps_(steps),
      rounds_((steps + static_cast<std::size_t>(cluster.size()) - 1) /
              static_cast<std::size_t>(cluster.size())) {
    for (std::size_t k = static_cast<std::size_t>(cluster.rank()); k < steps;
         k += static_cast<std::size_t>(cluster.size())) {
        mine_.push_back(k);
    }
}

void StepExchange::round(const std::function<std::string()> &pack, const Take &take) {
    exchange(&pack, take);
}

void StepExchange::finish(const Take &take) {
    // In that example ranks 1 and 2 have two steps each and join the third round here with an
    // empty parcel.
    while (done_ < rounds_) {
        exchange(nullptr, take);
    }
}

void StepExchange::exchange(const std::function<std::string()> *pack, const Take &take) {
    const auto size = static_cast<std::size_t>(cluster_.size());
    std::exception_ptr error;
    ByteWriter parcel;
    if (pack == nullptr || cluster_.root()) {
        parcel.byte(static_cast<unsigned char>(Parcel::None));
    } else {
        try {
            std::string step = (*pack)();
            parcel.byte(static_cast<unsigned char>(Parcel::Step));
            parcel.text(step);
        } catch (...) {
            error = std::current_exception();
            // A fresh writer drops whatever was already written, so the kind byte stays first.
            parcel = ByteWriter();
            parcel.byte(static_cast<unsigned char>(Parcel::Error));
            parcel.text(pack_error(error));
        }
    }
    const std::vector<std::string> parcels = cluster_.gather(parcel.take());
    if (cluster_.root()) {
        try {
            // The second condition ends a short last round: with `done_` 2, size 3 and 7 steps,
            // only step 6 is taken.
            for (std::size_t r = 0; r < size && done_ * size + r < steps_; ++r) {
                const std::size_t k = done_ * size + r;
                if (r == 0) {
                    take(k, nullptr);
                    continue;
                }
                ByteReader reader(parcels[r]);
                const auto kind = static_cast<Parcel>(reader.byte());
                if (kind == Parcel::Error) {
                    std::rethrow_exception(unpack_error(reader.text()));
                }
                if (kind != Parcel::Step) {
                    throw std::runtime_error("tolvan: rank " + std::to_string(r) +
                                             " sent no results for step " + std::to_string(k + 1));
                }
                const std::string step = reader.text();
                take(k, &step);
            }
        } catch (...) {
            error = std::current_exception();
        }
    }
    ++done_;
    // An error from `take` or from reading a parcel is known to rank 0 alone until this call.
    if (cluster_.any(error != nullptr)) {
        if (cluster_.root() && error) {
            std::rethrow_exception(error);
        }
        throw RunStopped();
    }
}

} // namespace tolvan
