// The bytes the ranks of a cluster exchange: every error kind, step records
// and AC chunks come back bit for bit (-0 is not 0, a NaN keeps its
// payload), and bytes that are not a whole record are refused.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/run/codec.h"
#include "host/text/errors.h"

using namespace tolvan;

namespace {

// A quiet NaN with further mantissa bits set. No NaN equals itself, so values like this are
// compared as bits, and a codec that wrote a default NaN in its place would be caught.
const double nan_payload = std::bit_cast<double>(std::uint64_t{0x7ff8'0000'dead'beefu});
const double negative_zero = -0.0;

// An error's kind and message, as the command line would tell them apart.
std::string describe(const std::exception_ptr &error) {
    // std::rethrow_exception must not be given a null pointer, so a record without an error is
    // answered first.
    if (!error) {
        return "none";
    }
    try {
        // Handlers are tried in order, so the project's own kinds stand before std::runtime_error,
        // which would otherwise catch any of them derived from it. A std::logic_error matches none
        // of the named handlers and ends as "something else".
        std::rethrow_exception(error);
    } catch (const InputError &e) {
        return std::string("InputError: ") + e.what();
    } catch (const AnalysisError &e) {
        return std::string("AnalysisError: ") + e.what();
    } catch (const HostFault &e) {
        return std::string("HostFault: ") + e.what();
    } catch (const JacobianMismatch &e) {
        return std::string("JacobianMismatch: ") + e.what();
    } catch (const std::bad_alloc &) {
        return "bad_alloc";
    } catch (const std::runtime_error &e) {
        return std::string("runtime_error: ") + e.what();
    } catch (...) {
        return "something else";
    }
}

// Needs just size() and an index, so it serves any container of doubles that has these. The
// elements must be 64 bits wide for bit_cast to compile. Comparing the integers tells -0.0 from
// 0.0 and lets a NaN match itself.
template <typename Sequence>
std::vector<std::uint64_t> bits(const Sequence &values) {
    std::vector<std::uint64_t> b;
    for (std::size_t i = 0; i < values.size(); ++i) {
        b.push_back(std::bit_cast<std::uint64_t>(values[i]));
    }
    return b;
}

// A complex number is two doubles wide and cannot be cast to one 64-bit integer, so each gives two
// entries, real part first.
std::vector<std::uint64_t> complex_bits(const SpillVector<std::complex<double>> &values) {
    std::vector<std::uint64_t> b;
    for (std::size_t i = 0; i < values.size(); ++i) {
        b.push_back(std::bit_cast<std::uint64_t>(values[i].real()));
        b.push_back(std::bit_cast<std::uint64_t>(values[i].imag()));
    }
    return b;
}

// An ASSERT failure returns from this helper alone and the caller goes on. It guards the indexing
// below when the item counts differ.
void expect_same_columns(const PrintedColumns &got, const PrintedColumns &want) {
    EXPECT_EQ(got.nodes, want.nodes);
    ASSERT_EQ(got.items.size(), want.items.size());
    for (std::size_t i = 0; i < want.items.size(); ++i) {
        EXPECT_EQ(got.items[i].form, want.items[i].form) << "item " << i;
        EXPECT_EQ(got.items[i].column, want.items[i].column) << "item " << i;
    }
}

void expect_same_ac(const AcResult &got, const AcResult &want) {
    EXPECT_EQ(bits(got.frequencies), bits(want.frequencies));
    EXPECT_EQ(complex_bits(got.values), complex_bits(want.values));
    EXPECT_EQ(got.iterations, want.iterations);
    expect_same_columns(got.columns, want.columns);
}

// Each optional is first checked for presence on both sides, so a result that appeared or vanished
// on the way is reported, and dereferencing got is valid once want holds a value. Floating-point
// fields are compared as bits; iteration counts and strings compare directly.
void expect_same_step(const StepRecord &got, const StepRecord &want) {
    EXPECT_EQ(got.out, want.out);
    EXPECT_EQ(got.diagnostics, want.diagnostics);
    EXPECT_EQ(got.failure, want.failure);
    ASSERT_EQ(got.measures.size(), want.measures.size());
    for (std::size_t m = 0; m < want.measures.size(); ++m) {
        ASSERT_EQ(got.measures[m].has_value(), want.measures[m].has_value()) << "measure " << m;
        if (want.measures[m]) {
            EXPECT_EQ(std::bit_cast<std::uint64_t>(*got.measures[m]),
                      std::bit_cast<std::uint64_t>(*want.measures[m]));
        }
    }
    ASSERT_EQ(got.results.op.has_value(), want.results.op.has_value());
    if (want.results.op) {
        EXPECT_EQ(bits(got.results.op->values), bits(want.results.op->values));
        EXPECT_EQ(got.results.op->iterations, want.results.op->iterations);
        expect_same_columns(got.results.op->columns, want.results.op->columns);
    }
    ASSERT_EQ(got.results.tran.has_value(), want.results.tran.has_value());
    if (want.results.tran) {
        EXPECT_EQ(bits(got.results.tran->times), bits(want.results.tran->times));
        EXPECT_EQ(bits(got.results.tran->values), bits(want.results.tran->values));
        EXPECT_EQ(got.results.tran->iterations, want.results.tran->iterations);
        expect_same_columns(got.results.tran->columns, want.results.tran->columns);
    }
    ASSERT_EQ(got.results.ac.has_value(), want.results.ac.has_value());
    if (want.results.ac) {
        expect_same_ac(*got.results.ac, *want.results.ac);
    }
    ASSERT_EQ(got.results.dc.has_value(), want.results.dc.has_value());
    if (want.results.dc) {
        EXPECT_EQ(got.results.dc->sources, want.results.dc->sources);
        EXPECT_EQ(got.results.dc->parameters, want.results.dc->parameters);
        EXPECT_EQ(bits(got.results.dc->sweep), bits(want.results.dc->sweep));
        EXPECT_EQ(bits(got.results.dc->outer), bits(want.results.dc->outer));
        EXPECT_EQ(bits(got.results.dc->values), bits(want.results.dc->values));
        EXPECT_EQ(got.results.dc->iterations, want.results.dc->iterations);
        expect_same_columns(got.results.dc->columns, want.results.dc->columns);
    }
    // Two exception pointers are equal when they refer to the same exception object, which an
    // error rebuilt from bytes does not, so kind and message are compared.
    EXPECT_EQ(describe(got.error), describe(want.error));
}

AcResult small_ac() {
    AcResult ac;
    ac.frequencies = {1.0, 10.0};
    ac.values = {{negative_zero, nan_payload}, {-1.5, 0.0}, {1e-310, -1e308}, {3.0, -0.0}};
    ac.iterations = {1, 2};
    ac.columns = {{"out", "in"},
                  {{PrintItem::Form::Vdb, 0}, {PrintItem::Form::V, 1}, {PrintItem::Form::Vi, 0}}};
    return ac;
}

// Every kind of step outcome: nothing at all, each analysis alone, every
// field at once, failures and errors.
std::vector<std::pair<std::string, StepRecord>> step_cases() {
    std::vector<std::pair<std::string, StepRecord>> cases;
    cases.emplace_back("empty", StepRecord{});
    {
        StepRecord r;
        r.results.op = OpResult{{negative_zero, nan_payload, 1.0, -2.5e-300}, 7};
        cases.emplace_back("op alone", std::move(r));
    }
    {
        StepRecord r;
        TranResult &tran = r.results.tran.emplace();
        tran.times = {0.0, 1e-3};
        tran.values = {negative_zero, std::numeric_limits<double>::infinity(), nan_payload, 4.0};
        tran.iterations = {3, -1};
        // The items name the nodes in reverse, so an index replaced by the item's position would
        // show.
        tran.columns = {{"a", "b"}, {{PrintItem::Form::V, 1}, {PrintItem::Form::V, 0}}};
        cases.emplace_back("tran alone", std::move(r));
    }
    {
        StepRecord r;
        r.results.ac = small_ac();
        cases.emplace_back("ac alone", std::move(r));
    }
    {
        StepRecord r;
        DcResult &dc = r.results.dc.emplace();
        dc.sources = {"V1", "k"};
        dc.parameters = {false, true};
        dc.sweep = {0.0, negative_zero};
        dc.outer = {1.0, 1.0};
        dc.values = {nan_payload, -3.5};
        dc.iterations = {2, 1};
        dc.columns = {{"out"}, {{PrintItem::Form::V, 0}}};
        r.results.op = OpResult{{2.0}, 1, {{"out"}, {{PrintItem::Form::V, 0}}}};
        cases.emplace_back("dc beside op", std::move(r));
    }
    {
        StepRecord r;
        // Results that are present but hold no points must stay distinct from absent ones, which
        // the empty record covers.
        r.results.op = OpResult{{}, 0};
        r.results.tran.emplace();
        r.results.ac.emplace();
        cases.emplace_back("empty results of every analysis", std::move(r));
    }
    {
        StepRecord r;
        r.out = "Step 2: a=1\n\ntable\n";
        // The length is given because construction from a plain literal would stop at the zero
        // byte, after 17 of the 26 characters.
        r.diagnostics = std::string("with a zero byte \0 inside\n", 26);
        // The gap stands between values, so a measure without a result must keep its place in the
        // list.
        r.measures = {1.25, std::nullopt, negative_zero, nan_payload};
        r.results.op = OpResult{{2.0}, 1, {{""}, {{PrintItem::Form::V, 0}}}};
        r.results.ac = small_ac();
        cases.emplace_back("everything", std::move(r));
    }
    {
        StepRecord r;
        // A failure is text in the record and leaves error null, whereas the next case carries an
        // exception.
        r.failure = "test.cir:4: .op: no convergence";
        r.measures = {std::nullopt, std::nullopt};
        cases.emplace_back("failed step", std::move(r));
    }
    {
        StepRecord r;
        r.out = "printed before the error\n";
        r.error = std::make_exception_ptr(InputError("test.cir:3: T must be positive"));
        cases.emplace_back("error that ends the run", std::move(r));
    }
    return cases;
}

} // namespace

TEST(Codec, EveryErrorKindComesBackAsItself) {
    struct Case {
        const char *name;
        std::function<void()> raise;
        std::string want;
    };
    // Two rows do not keep their type: a std::logic_error returns as a std::runtime_error with the
    // same message, and a thrown int returns as one with a fixed text. An empty message has to
    // stay empty and still keep its kind.
    const Case cases[] = {
        {"input", [] { throw InputError("a.cir:2: bad"); }, "InputError: a.cir:2: bad"},
        {"analysis", [] { throw AnalysisError("no convergence"); },
         "AnalysisError: no convergence"},
        {"host fault", [] { throw HostFault("no current instance"); },
         "HostFault: no current instance"},
        {"jacobian", [] { throw JacobianMismatch("X1: 0.5"); }, "JacobianMismatch: X1: 0.5"},
        {"memory", [] { throw std::bad_alloc(); }, "bad_alloc"},
        {"other std::exception", [] { throw std::logic_error("a logic error"); },
         "runtime_error: a logic error"},
        {"empty message", [] { throw AnalysisError(""); }, "AnalysisError: "},
        {"not a std::exception", [] { throw 42; }, "runtime_error: tolvan: an unknown error"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::exception_ptr error;
        try {
            c.raise();
        } catch (...) {
            // The pointer keeps the exception alive after the handler ends, so the same error can
            // be packed three times below.
            error = std::current_exception();
        }
        EXPECT_EQ(describe(unpack_error(pack_error(error))), c.want);
        // Carried in a step record and in an AC chunk alike.
        StepRecord step;
        step.error = error;
        EXPECT_EQ(describe(unpack_step(pack_step(step)).error), c.want);
        AcChunk chunk;
        chunk.error = error;
        EXPECT_EQ(describe(unpack_ac_chunk(pack_ac_chunk(chunk)).error), c.want);
    }
}

TEST(Codec, AnErrorOfAnUnknownKindIsRefused) {
    std::string bytes = pack_error(std::make_exception_ptr(InputError("x")));
    // The first byte tells the kind. 0x7f stands for none, and the rest of the bytes stay valid,
    // so the refusal can come from the kind alone.
    bytes[0] = static_cast<char>(0x7f);
    EXPECT_THROW(unpack_error(bytes), std::runtime_error);
}

TEST(Codec, StepRecordsComeBackBitForBit) {
    for (const auto &[name, record] : step_cases()) {
        SCOPED_TRACE(name);
        expect_same_step(unpack_step(pack_step(record)), record);
    }
}

TEST(Codec, AcChunksComeBackBitForBit) {
    AcChunk chunk;
    chunk.result = small_ac();
    chunk.diagnostics = "warning: above the Nyquist frequency\n";
    // A chunk can carry results and an error together, and neither may displace the other.
    chunk.error = std::make_exception_ptr(AnalysisError(".ac at f = 10 Hz: a pole"));
    const AcChunk back = unpack_ac_chunk(pack_ac_chunk(chunk));
    expect_same_ac(back.result, chunk.result);
    EXPECT_EQ(back.diagnostics, chunk.diagnostics);
    EXPECT_EQ(describe(back.error), describe(chunk.error));
    const AcChunk empty = unpack_ac_chunk(pack_ac_chunk(AcChunk{}));
    expect_same_ac(empty.result, AcResult{});
    EXPECT_EQ(empty.diagnostics, "");
    EXPECT_EQ(describe(empty.error), "none");
}

// More values than a result keeps in memory (the rest spill to a file).
TEST(Codec, ALargeRecordComesBackWhole) {
    // Goes 3000 elements past the part held in memory, so reading back crosses from memory into
    // the file.
    const std::size_t count = SpillVector<double>::default_memory + 3000;
    StepRecord record;
    TranResult &tran = record.results.tran.emplace();
    for (std::size_t i = 0; i < count; ++i) {
        tran.times.push_back(static_cast<double>(i) * 1e-6);
        tran.values.push_back(i % 2 == 0 ? negative_zero : std::sin(static_cast<double>(i)));
        tran.iterations.push_back(static_cast<int>(i % 5));
    }
    record.out = std::string(100000, 'x');
    const std::string bytes = pack_step(record);
    expect_same_step(unpack_step(bytes), record);
    // Two cuts stand for all here, as trying each length would mean one decoding per byte of a
    // very large record.
    EXPECT_THROW(unpack_step(std::string_view(bytes).substr(0, bytes.size() / 2)),
                 std::runtime_error);
    EXPECT_THROW(unpack_step(std::string_view(bytes).substr(0, bytes.size() - 1)),
                 std::runtime_error);
}

// Every prefix of a record is refused, and so is a record with a byte after
// it: a message cut short never reads as a shorter record.
TEST(Codec, EveryTruncationAndTrailingByteIsRefused) {
    for (const auto &[name, record] : step_cases()) {
        SCOPED_TRACE(name);
        const std::string bytes = pack_step(record);
        // Starts at length 0, so an empty message is refused as well. The string_view shortens the
        // bytes without copying them.
        for (std::size_t length = 0; length < bytes.size(); ++length) {
            EXPECT_THROW(unpack_step(std::string_view(bytes).substr(0, length)), std::runtime_error)
                << "cut to " << length << " of " << bytes.size() << " bytes";
        }
        // Adding a char appends one zero byte; the same thing written as a string literal would
        // append nothing, since it ends at its first zero.
        EXPECT_THROW(unpack_step(bytes + '\0'), std::runtime_error);
    }
    AcChunk chunk;
    chunk.result = small_ac();
    chunk.diagnostics = "reports";
    // With result, reports and error all filled, the cuts below fall inside each of these parts.
    chunk.error = std::make_exception_ptr(HostFault("foreign record"));
    const std::string bytes = pack_ac_chunk(chunk);
    for (std::size_t length = 0; length < bytes.size(); ++length) {
        EXPECT_THROW(unpack_ac_chunk(std::string_view(bytes).substr(0, length)), std::runtime_error)
            << "cut to " << length << " of " << bytes.size() << " bytes";
    }
    EXPECT_THROW(unpack_ac_chunk(bytes + '\0'), std::runtime_error);
    const std::string error = pack_error(std::make_exception_ptr(InputError("message")));
    for (std::size_t length = 0; length < error.size(); ++length) {
        // Were lengths not checked, a message cut to "messag" could pass as a complete error.
        EXPECT_THROW(unpack_error(std::string_view(error).substr(0, length)), std::runtime_error);
    }
}

// Columns that name a form or a node the result does not hold are no record.
TEST(Codec, ColumnsOutsideTheResultAreRefused) {
    // The rest of the record is valid, so the refusal can come from the columns alone. An item's
    // column must be below the number of nodes: with the single node out, 0 is allowed and 1 is
    // not, and without nodes no index is.
    const struct {
        const char *name;
        PrintedColumns columns;
    } cases[] = {
        {"a column past the nodes", {{"out"}, {{PrintItem::Form::V, 1}}}},
        {"no nodes at all", {{}, {{PrintItem::Form::Vm, 0}}}},
        {"a form that does not exist", {{"out"}, {{static_cast<PrintItem::Form>(6), 0}}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        StepRecord record;
        record.results.op = OpResult{{1.0}, 1, c.columns};
        EXPECT_THROW(unpack_step(pack_step(record)), std::runtime_error);
    }
}
