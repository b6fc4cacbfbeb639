/*
 * Turns step records, AC chunks and exceptions into byte strings that travel between ranks, and
 * back again. The bytes carry no field names, so each put_ function and its get_ partner must
 * handle the same fields in the same order, and a change to one needs the same change in the
 * other. Reads are checked against the bytes that remain, and a shortfall throws. The step and
 * chunk unpackers also refuse bytes left over at the end.
 */
#include "host/run/codec.h"

#include <cstring>
#include <new>
#include <stdexcept>

#include "host/text/errors.h"

namespace tolvan {

// The lowest byte goes first whatever the machine's own byte order: 0x0102 is written as 02, 01
// and six zeros.
void ByteWriter::u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) {
        byte(static_cast<unsigned char>(v >> (8 * i)));
    }
}

// The bit pattern travels, not a decimal form, so infinities, NaNs and negative zero survive
// unchanged.
void ByteWriter::f64(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    u64(bits);
}

// The length goes first, so the text may hold any bytes, zeros included.
void ByteWriter::text(std::string_view s) {
    u64(s.size());
    bytes_.append(s);
}

unsigned char ByteReader::byte() {
    // Must come before front(), which is undefined on an empty view.
    need(1);
    const auto b = static_cast<unsigned char>(rest_.front());
    rest_.remove_prefix(1);
    return b;
}

std::uint64_t ByteReader::u64() {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) {
        // The byte is widened before the shift, since shifting a 32-bit int by 32 or more is
        // undefined.
        v |= std::uint64_t(byte()) << (8 * i);
    }
    return v;
}

double ByteReader::f64() {
    const std::uint64_t bits = u64();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

std::string ByteReader::text() {
    const std::uint64_t size = u64();
    // Checked before anything is copied, so a damaged length cannot shorten the text silently or
    // move the view past its end.
    need(size);
    std::string s(rest_.substr(0, size));
    rest_.remove_prefix(size);
    return s;
}

// Reads an element count and refuses one that the remaining bytes cannot hold. `least` is a lower
// bound on the bytes per element and must not be zero. With 40 bytes left and `least` 8, a count
// of 5 passes and 6 throws. Dividing, rather than multiplying the count, keeps a huge value from
// overflowing.
std::uint64_t ByteReader::count(std::size_t least) {
    const std::uint64_t n = u64();
    if (n > rest_.size() / least) {
        broken();
    }
    return n;
}

void ByteReader::need(std::uint64_t size) const {
    if (rest_.size() < size) {
        broken();
    }
}

void ByteReader::broken() {
    throw std::runtime_error("tolvan: results arrived from another rank cut short");
}

namespace {

// The numeric values travel in the bytes, so all ranks must agree on the order. A new kind needs a
// handler in pack_error and a case in unpack_error.
enum class ErrorKind : unsigned char { Input, Analysis, Host, Jacobian, Memory, Other };

void put_doubles(ByteWriter &w, const SpillVector<double> &values) {
    w.sequence(values, [&](double v) { w.f64(v); });
}

SpillVector<double> get_doubles(ByteReader &r) {
    SpillVector<double> values;
    for (std::uint64_t n = r.count(8); n > 0; --n) {
        values.push_back(r.f64());
    }
    return values;
}

void put_iterations(ByteWriter &w, const std::vector<int> &iterations) {
    // Widening to a signed 64-bit value first preserves the sign: -1 travels as all one bits and
    // get_iterations turns it back into -1.
    w.sequence(iterations, [&](int v) { w.u64(static_cast<std::uint64_t>(std::int64_t(v))); });
}

std::vector<int> get_iterations(ByteReader &r) {
    std::vector<int> iterations;
    for (std::uint64_t n = r.count(8); n > 0; --n) {
        iterations.push_back(static_cast<int>(static_cast<std::int64_t>(r.u64())));
    }
    return iterations;
}

void put_columns(ByteWriter &w, const PrintedColumns &columns) {
    w.sequence(columns.nodes, [&](const std::string &name) { w.text(name); });
    w.sequence(columns.items, [&](const PrintedColumns::Item &item) {
        w.byte(static_cast<unsigned char>(item.form));
        w.u64(item.column);
        w.u64(item.reference);
    });
    w.sequence(columns.measured, [&](const std::string &name) { w.text(name); });
}

PrintedColumns get_columns(ByteReader &r) {
    PrintedColumns columns;
    // An empty name still takes the 8 bytes of its length, hence the bound.
    for (std::uint64_t n = r.count(8); n > 0; --n) {
        columns.nodes.push_back(r.text());
    }
    for (std::uint64_t n = r.count(9); n > 0; --n) {
        const unsigned char form = r.byte();
        const std::uint64_t column = r.u64();
        const std::uint64_t reference = r.u64();
        // The node names have been read by now, so both indices can be checked against them: with
        // 3 nodes, 0 to 2 pass and 3 throws. `ground` is the one reference allowed outside that
        // range. The form is checked before it is cast to the enum.
        if (form > static_cast<unsigned char>(PrintItem::Form::Vi) ||
            column >= columns.nodes.size() ||
            (reference != PrintedColumns::ground && reference >= columns.nodes.size())) {
            throw std::runtime_error("tolvan: results from another rank print a column they "
                                     "do not hold");
        }
        columns.items.push_back(
            {static_cast<PrintItem::Form>(form), column, static_cast<std::size_t>(reference)});
    }
    for (std::uint64_t n = r.count(8); n > 0; --n) {
        columns.measured.push_back(r.text());
    }
    return columns;
}

void put_op(ByteWriter &w, const OpResult &op) {
    w.sequence(op.values, [&](double v) { w.f64(v); });
    w.u64(static_cast<std::uint64_t>(std::int64_t(op.iterations)));
    put_columns(w, op.columns);
}

OpResult get_op(ByteReader &r) {
    OpResult op;
    for (std::uint64_t n = r.count(8); n > 0; --n) {
        op.values.push_back(r.f64());
    }
    op.iterations = static_cast<int>(static_cast<std::int64_t>(r.u64()));
    op.columns = get_columns(r);
    return op;
}

void put_tran(ByteWriter &w, const TranResult &tran) {
    put_doubles(w, tran.times);
    put_doubles(w, tran.values);
    put_iterations(w, tran.iterations);
    put_columns(w, tran.columns);
}

TranResult get_tran(ByteReader &r) {
    TranResult tran;
    tran.times = get_doubles(r);
    tran.values = get_doubles(r);
    tran.iterations = get_iterations(r);
    tran.columns = get_columns(r);
    return tran;
}

void put_dc(ByteWriter &w, const DcResult &dc) {
    w.sequence(dc.sources, [&](const std::string &name) { w.text(name); });
    // Each flag takes one byte, which is the bound get_dc passes to count().
    w.sequence(dc.parameters, [&](bool parameter) { w.byte(parameter ? 1 : 0); });
    put_doubles(w, dc.sweep);
    put_doubles(w, dc.outer);
    put_doubles(w, dc.values);
    put_iterations(w, dc.iterations);
    put_columns(w, dc.columns);
}

DcResult get_dc(ByteReader &r) {
    DcResult dc;
    for (std::uint64_t n = r.count(8); n > 0; --n) {
        dc.sources.push_back(r.text());
    }
    for (std::uint64_t n = r.count(1); n > 0; --n) {
        dc.parameters.push_back(r.byte() != 0);
    }
    dc.sweep = get_doubles(r);
    dc.outer = get_doubles(r);
    dc.values = get_doubles(r);
    dc.iterations = get_iterations(r);
    dc.columns = get_columns(r);
    return dc;
}

void put_ac(ByteWriter &w, const AcResult &ac) {
    put_doubles(w, ac.frequencies);
    w.sequence(ac.values, [&](std::complex<double> v) {
        w.f64(v.real());
        w.f64(v.imag());
    });
    put_iterations(w, ac.iterations);
    put_columns(w, ac.columns);
}

AcResult get_ac(ByteReader &r) {
    AcResult ac;
    ac.frequencies = get_doubles(r);
    // One value is two doubles, 16 bytes.
    for (std::uint64_t n = r.count(16); n > 0; --n) {
        // The real part is read in its own statement, in the order put_ac wrote the pair.
        const double re = r.f64();
        ac.values.push_back({re, r.f64()});
    }
    ac.iterations = get_iterations(r);
    ac.columns = get_columns(r);
    return ac;
}

// A missing measure still writes a zero value after its flag, so every entry takes 9 bytes, as
// get_measures expects. The flag alone tells a missing measure from one that is really 0.
void put_measures(ByteWriter &w, const std::vector<std::optional<double>> &measures) {
    w.sequence(measures, [&](const std::optional<double> &m) {
        w.byte(m ? 1 : 0);
        w.f64(m ? *m : 0.0);
    });
}

std::vector<std::optional<double>> get_measures(ByteReader &r) {
    std::vector<std::optional<double>> measures;
    for (std::uint64_t n = r.count(9); n > 0; --n) {
        const bool taken = r.byte() != 0;
        const double value = r.f64();
        measures.push_back(taken ? std::optional<double>(value) : std::nullopt);
    }
    return measures;
}

void put_error(ByteWriter &w, const std::exception_ptr &error) {
    w.byte(error ? 1 : 0);
    if (error) {
        // The packed error is nested as a text, so its length separates it from whatever follows
        // and unpack_error sees only its own bytes.
        w.text(pack_error(error));
    }
}

std::exception_ptr get_error(ByteReader &r) {
    return r.byte() != 0 ? unpack_error(r.text()) : nullptr;
}

} // namespace

// Finds the type of an exception by rethrowing it and seeing which handler catches it. `error`
// must not be null, which put_error checks beforehand. The handler for std::exception stands after
// the specific ones, as it would otherwise take std::bad_alloc and lose its kind. Something not
// derived from std::exception keeps the default kind and message.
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
        // unpack_error builds a plain std::bad_alloc, which takes no message.
        message.clear();
    } catch (const std::exception &e) {
        // The kind stays Other, so the receiver gets a std::runtime_error with this text and the
        // original type is lost.
        message = e.what();
    } catch (...) {
    }
    ByteWriter w;
    w.byte(static_cast<unsigned char>(kind));
    w.text(message);
    return w.take();
}

std::exception_ptr unpack_error(std::string_view bytes) {
    ByteReader r(bytes);
    const auto kind = static_cast<ErrorKind>(r.byte());
    const std::string message = r.text();
    // The byte may match no enumerator; such a value passes every case and reaches the throw
    // below. A known kind is returned as a pointer, not thrown here.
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

std::string pack_step(const StepRecord &step) {
    ByteWriter w;
    w.text(step.out);
    w.text(step.diagnostics);
    w.text(step.failure);
    put_measures(w, step.measures);
    const Results &results = step.results;
    // One bit per result tells the reader which blocks follow: op and ac alone give 1 + 4 = 5. The
    // blocks come in the order of their bits.
    w.byte(static_cast<unsigned char>((results.op ? 1 : 0) | (results.tran ? 2 : 0) |
                                      (results.ac ? 4 : 0) | (results.dc ? 8 : 0)));
    if (results.op) {
        put_op(w, *results.op);
    }
    if (results.tran) {
        put_tran(w, *results.tran);
    }
    if (results.ac) {
        put_ac(w, *results.ac);
    }
    if (results.dc) {
        put_dc(w, *results.dc);
    }
    put_error(w, step.error);
    return w.take();
}

StepRecord unpack_step(std::string_view bytes) {
    ByteReader r(bytes);
    StepRecord step;
    step.out = r.text();
    step.diagnostics = r.text();
    step.failure = r.text();
    step.measures = get_measures(r);
    // Must be read before the blocks: a 5 here means get_op and then get_ac, with nothing between
    // them.
    const unsigned char present = r.byte();
    if ((present & 1) != 0) {
        step.results.op = get_op(r);
    }
    if ((present & 2) != 0) {
        step.results.tran = get_tran(r);
    }
    if ((present & 4) != 0) {
        step.results.ac = get_ac(r);
    }
    if ((present & 8) != 0) {
        step.results.dc = get_dc(r);
    }
    step.error = get_error(r);
    // Bytes left over mean that writer and reader disagree about the layout, so the values already
    // read cannot be relied on.
    if (!r.at_end()) {
        throw std::runtime_error("tolvan: a step's results from another rank hold more than a "
                                 "step");
    }
    return step;
}

// The result and diagnostics are packed even when the chunk has an error, so the receiver can
// merge what the chunk holds before it rethrows.
std::string pack_ac_chunk(const AcChunk &chunk) {
    ByteWriter w;
    put_ac(w, chunk.result);
    w.text(chunk.diagnostics);
    put_error(w, chunk.error);
    return w.take();
}

AcChunk unpack_ac_chunk(std::string_view bytes) {
    ByteReader r(bytes);
    AcChunk chunk;
    chunk.result = get_ac(r);
    chunk.diagnostics = r.text();
    chunk.error = get_error(r);
    if (!r.at_end()) {
        throw std::runtime_error("tolvan: an AC chunk from another rank holds more than a chunk");
    }
    return chunk;
}

} // namespace tolvan
