#include "host/run/rank_exchange.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "host/text/errors.h"

namespace tolvan {

namespace {

// Numbers as little-endian bytes, so that ranks on machines of either byte
// order read one another; a double travels as its 64 bits.
class Writer {
  public:
    void byte(unsigned char b) { bytes_.push_back(static_cast<char>(b)); }
    void u64(std::uint64_t v) {
        for (int i = 0; i < 8; ++i) {
            byte(static_cast<unsigned char>(v >> (8 * i)));
        }
    }
    void f64(double v) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        u64(bits);
    }
    void text(std::string_view s) {
        u64(s.size());
        bytes_.append(s);
    }
    template <typename Sequence, typename Put>
    void sequence(const Sequence &values, Put put) {
        u64(values.size());
        for (std::size_t i = 0; i < values.size(); ++i) {
            put(values[i]);
        }
    }
    std::string take() { return std::move(bytes_); }

  private:
    std::string bytes_;
};

class Reader {
  public:
    explicit Reader(std::string_view bytes) : rest_(bytes) {}
    unsigned char byte() {
        need(1);
        const auto b = static_cast<unsigned char>(rest_.front());
        rest_.remove_prefix(1);
        return b;
    }
    std::uint64_t u64() {
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) {
            v |= std::uint64_t(byte()) << (8 * i);
        }
        return v;
    }
    double f64() {
        const std::uint64_t bits = u64();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    std::string text() {
        const std::uint64_t size = u64();
        need(size);
        std::string s(rest_.substr(0, size));
        rest_.remove_prefix(size);
        return s;
    }
    // A count of elements of at least `least` bytes each.
    std::uint64_t count(std::size_t least) {
        const std::uint64_t n = u64();
        if (n > rest_.size() / least) {
            broken();
        }
        return n;
    }
    bool at_end() const { return rest_.empty(); }

  private:
    void need(std::uint64_t size) const {
        if (rest_.size() < size) {
            broken();
        }
    }
    [[noreturn]] static void broken() {
        throw std::runtime_error("tolvan: results arrived from another rank cut short");
    }
    std::string_view rest_;
};

enum class ErrorKind : unsigned char { Input, Analysis, Host, Jacobian, Memory, Other };

void put_doubles(Writer &w, const SpillVector<double> &values) {
    w.sequence(values, [&](double v) { w.f64(v); });
}

SpillVector<double> get_doubles(Reader &r) {
    SpillVector<double> values;
    for (std::uint64_t n = r.count(8); n > 0; --n) {
        values.push_back(r.f64());
    }
    return values;
}

void put_iterations(Writer &w, const std::vector<int> &iterations) {
    w.sequence(iterations, [&](int v) { w.u64(static_cast<std::uint64_t>(std::int64_t(v))); });
}

std::vector<int> get_iterations(Reader &r) {
    std::vector<int> iterations;
    for (std::uint64_t n = r.count(8); n > 0; --n) {
        iterations.push_back(static_cast<int>(static_cast<std::int64_t>(r.u64())));
    }
    return iterations;
}

void put_ac(Writer &w, const AcResult &ac) {
    put_doubles(w, ac.frequencies);
    w.sequence(ac.values, [&](std::complex<double> v) {
        w.f64(v.real());
        w.f64(v.imag());
    });
    put_iterations(w, ac.iterations);
}

AcResult get_ac(Reader &r) {
    AcResult ac;
    ac.frequencies = get_doubles(r);
    for (std::uint64_t n = r.count(16); n > 0; --n) {
        const double re = r.f64();
        ac.values.push_back({re, r.f64()});
    }
    ac.iterations = get_iterations(r);
    return ac;
}

void put_error(Writer &w, const std::exception_ptr &error) {
    w.byte(error ? 1 : 0);
    if (error) {
        w.text(pack_error(error));
    }
}

std::exception_ptr get_error(Reader &r) {
    return r.byte() != 0 ? unpack_error(r.text()) : nullptr;
}

// The bytes of one round from a rank: none (no step this round), a step
// record, or an error that kept the rank from making one.
enum class Parcel : unsigned char { None, Step, Error };

} // namespace

std::string pack_error(std::exception_ptr error) {
    ErrorKind kind = ErrorKind::Other;
    std::string message = "tolvan: an unknown error";
    try {
        std::rethrow_exception(error);
    } catch (const InputError &e) {
        kind = ErrorKind::Input;
        message = e.what();
    } catch (const AnalysisError &e) {
        kind = ErrorKind::Analysis;
        message = e.what();
    } catch (const HostFault &e) {
        kind = ErrorKind::Host;
        message = e.what();
    } catch (const JacobianMismatch &e) {
        kind = ErrorKind::Jacobian;
        message = e.what();
    } catch (const std::bad_alloc &) {
        kind = ErrorKind::Memory;
        message.clear();
    } catch (const std::exception &e) {
        message = e.what();
    } catch (...) {
    }
    Writer w;
    w.byte(static_cast<unsigned char>(kind));
    w.text(message);
    return w.take();
}

std::exception_ptr unpack_error(std::string_view bytes) {
    Reader r(bytes);
    const auto kind = static_cast<ErrorKind>(r.byte());
    const std::string message = r.text();
    switch (kind) {
    case ErrorKind::Input:
        return std::make_exception_ptr(InputError(message));
    case ErrorKind::Analysis:
        return std::make_exception_ptr(AnalysisError(message));
    case ErrorKind::Host:
        return std::make_exception_ptr(HostFault(message));
    case ErrorKind::Jacobian:
        return std::make_exception_ptr(JacobianMismatch(message));
    case ErrorKind::Memory:
        return std::make_exception_ptr(std::bad_alloc());
    case ErrorKind::Other:
        return std::make_exception_ptr(std::runtime_error(message));
    }
    throw std::runtime_error("tolvan: an error of an unknown kind arrived from another rank");
}

void settle(const Cluster &cluster, const std::function<void()> &body) {
    std::exception_ptr error;
    try {
        body();
    } catch (...) {
        error = std::current_exception();
    }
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

std::string pack_step(const StepRecord &step) {
    Writer w;
    w.text(step.out);
    w.text(step.diagnostics);
    w.text(step.failure);
    w.sequence(step.measures, [&](const std::optional<double> &m) {
        w.byte(m ? 1 : 0);
        w.f64(m ? *m : 0.0);
    });
    const Results &results = step.results;
    w.byte(static_cast<unsigned char>((results.op ? 1 : 0) | (results.tran ? 2 : 0) |
                                      (results.ac ? 4 : 0)));
    if (results.op) {
        w.sequence(results.op->values, [&](double v) { w.f64(v); });
        w.u64(static_cast<std::uint64_t>(std::int64_t(results.op->iterations)));
    }
    if (results.tran) {
        put_doubles(w, results.tran->times);
        put_doubles(w, results.tran->values);
        put_iterations(w, results.tran->iterations);
    }
    if (results.ac) {
        put_ac(w, *results.ac);
    }
    put_error(w, step.error);
    return w.take();
}

StepRecord unpack_step(std::string_view bytes) {
    Reader r(bytes);
    StepRecord step;
    step.out = r.text();
    step.diagnostics = r.text();
    step.failure = r.text();
    for (std::uint64_t n = r.count(9); n > 0; --n) {
        const bool taken = r.byte() != 0;
        const double value = r.f64();
        step.measures.push_back(taken ? std::optional<double>(value) : std::nullopt);
    }
    const unsigned char present = r.byte();
    if ((present & 1) != 0) {
        OpResult &op = step.results.op.emplace();
        for (std::uint64_t n = r.count(8); n > 0; --n) {
            op.values.push_back(r.f64());
        }
        op.iterations = static_cast<int>(static_cast<std::int64_t>(r.u64()));
    }
    if ((present & 2) != 0) {
        TranResult &tran = step.results.tran.emplace();
        tran.times = get_doubles(r);
        tran.values = get_doubles(r);
        tran.iterations = get_iterations(r);
    }
    if ((present & 4) != 0) {
        step.results.ac = get_ac(r);
    }
    step.error = get_error(r);
    if (!r.at_end()) {
        throw std::runtime_error("tolvan: a step's results from another rank hold more than a "
                                 "step");
    }
    return step;
}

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
    while (done_ < rounds_) {
        exchange(nullptr, take);
    }
}

void StepExchange::exchange(const std::function<std::string()> *pack, const Take &take) {
    const auto size = static_cast<std::size_t>(cluster_.size());
    std::exception_ptr error;
    Writer parcel;
    if (pack == nullptr || cluster_.root()) {
        parcel.byte(static_cast<unsigned char>(Parcel::None));
    } else {
        try {
            std::string step = (*pack)();
            parcel.byte(static_cast<unsigned char>(Parcel::Step));
            parcel.text(step);
        } catch (...) {
            error = std::current_exception();
            parcel = Writer();
            parcel.byte(static_cast<unsigned char>(Parcel::Error));
            parcel.text(pack_error(error));
        }
    }
    const std::vector<std::string> parcels = cluster_.gather(parcel.take());
    if (cluster_.root()) {
        try {
            for (std::size_t r = 0; r < size && done_ * size + r < steps_; ++r) {
                const std::size_t k = done_ * size + r;
                if (r == 0) {
                    take(k, nullptr);
                    continue;
                }
                Reader reader(parcels[r]);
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
    if (cluster_.any(error != nullptr)) {
        if (cluster_.root() && error) {
            std::rethrow_exception(error);
        }
        throw RunStopped();
    }
}

std::string pack_ac_chunk(const AcChunk &chunk) {
    Writer w;
    put_ac(w, chunk.result);
    w.text(chunk.diagnostics);
    put_error(w, chunk.error);
    return w.take();
}

AcChunk unpack_ac_chunk(std::string_view bytes) {
    Reader r(bytes);
    AcChunk chunk;
    chunk.result = get_ac(r);
    chunk.diagnostics = r.text();
    chunk.error = get_error(r);
    if (!r.at_end()) {
        throw std::runtime_error("tolvan: an AC chunk from another rank holds more than a chunk");
    }
    return chunk;
}

AcExchange::AcExchange(const Cluster &cluster, unsigned threads) : cluster_(cluster) {
    std::string text = std::to_string(threads);
    cluster_.broadcast(text);
    threads_ = static_cast<unsigned>(std::max(1ul, std::stoul(text)));
}

std::size_t AcExchange::parts(std::size_t points) const {
    const auto ranks = static_cast<std::size_t>(cluster_.size());
    // A few chunks per thread, so that a rank's threads share its work
    // evenly; and small enough that a round in flight stays small.
    const std::size_t largest = std::size_t{1} << 16;
    const std::size_t each = threads_ == 1 ? 1 : std::size_t{4} * threads_;
    return ranks * std::max(each, (points + ranks * largest - 1) / (ranks * largest));
}

std::vector<std::size_t> AcExchange::start(std::size_t chunks, std::exception_ptr error) {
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

StepExchange::Take AcExchange::unpacking(const Take &take) {
    return [&take](std::size_t k, const std::string *bytes) {
        if (bytes == nullptr) {
            take(k, nullptr);
            return;
        }
        AcChunk chunk = unpack_ac_chunk(*bytes);
        take(k, &chunk);
    };
}

void AcExchange::deliver(AcChunk &chunk, const Take &take) {
    try {
        exchange_->round([&] { return pack_ac_chunk(chunk); }, unpacking(take));
    } catch (...) {
        ended_ = true;
        throw;
    }
    ++delivered_;
}

void AcExchange::finish(std::exception_ptr error, const Take &take) {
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

} // namespace tolvan
