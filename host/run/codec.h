// What the ranks of a cluster send one another, as bytes and back: errors
// with their kind, a step's outcome, an AC chunk. Numbers are little-endian
// whatever the machine, so that ranks of either byte order read one
// another, and a double travels as its 64 bits.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/analysis/ac_sweep.h"
#include "host/analysis/analyses.h"
#include "host/output/output.h"

namespace tolvan {

class ByteWriter {
  public:
    void byte(unsigned char b) { bytes_.push_back(static_cast<char>(b)); }
    void u64(std::uint64_t v);
    void f64(double v);
    // Its size, then its bytes.
    void text(std::string_view s);
    // Its size, then each element as `put` writes it.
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

// Reads what ByteWriter wrote; reading past the end throws
// std::runtime_error.
class ByteReader {
  public:
    explicit ByteReader(std::string_view bytes) : rest_(bytes) {}
    unsigned char byte();
    std::uint64_t u64();
    double f64();
    std::string text();
    // A count of elements of at least `least` bytes each: more than the
    // bytes left could hold is refused.
    std::uint64_t count(std::size_t least);
    bool at_end() const { return rest_.empty(); }

  private:
    void need(std::uint64_t size) const;
    [[noreturn]] static void broken();
    std::string_view rest_;
};

// An exception as bytes and back: InputError, AnalysisError, HostFault,
// JacobianMismatch, std::bad_alloc and any other std::exception (as a
// std::runtime_error with its message) come back as the same kind.
std::string pack_error(std::exception_ptr error);
std::exception_ptr unpack_error(std::string_view bytes);

// One step's outcome as it travels.
struct StepRecord {
    std::string out, diagnostics; // its buffered output
    std::string failure;          // empty: every analysis ran
    std::vector<std::optional<double>> measures;
    Results results;
    std::exception_ptr error; // an error that ends the run
};

// The record's bytes. Numbers keep their bits. Reading bytes that are not a
// record throws std::runtime_error.
std::string pack_step(const StepRecord &step);
StepRecord unpack_step(std::string_view bytes);

// One AC chunk's bytes (results bit for bit, the model's reports, its
// error) and back. Reading bytes that are not a chunk throws
// std::runtime_error.
std::string pack_ac_chunk(const AcChunk &chunk);
AcChunk unpack_ac_chunk(std::string_view bytes);

} // namespace tolvan
