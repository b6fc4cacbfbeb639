// The host's contract with the model: a table of misbehaving models, each
// the model's equation F = y - K*z (tests/modules/gain_stage.h) with one
// misuse of a host operation injected at one stage. Every misuse stops the
// run with its own one-line message naming the instance and the operation
// (a host fault: exit status 1) and writes no file, even after an earlier
// analysis succeeded.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <numbers>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host/circuit/model_calls.h"
#include "host/run/simulator.h"
#include "host/text/errors.h"
#include "model/host_interface.h"
#include "tests/modules/gain_stage.h"
#include "tests/support/bits.h"
#include "tests/support/expect_error.h"
#include "tests/support/scratch.h"

using tolvan_test::bits;
using tolvan_test::throws_message;

namespace {

// The points at which the model hands control to a misuse. Elaborate covers phase 0 alone, Step1
// to Step3 follow the order of the steps table, Iterate and IterateAc that of the iterations
// table, and Hook is the callback that elaborate registers.
enum class Stage { Elaborate, Step1, Step2, Step3, Iterate, IterateAc, Hook };

// One row of the table. Each act is a lambda without captures, so it converts to a plain function
// pointer. Many are written `return call(), true;`: the comma operator drops the call's result and
// yields the flag.
struct Misuse {
    const char *name;
    Stage stage;
    // Runs at the start of the stage; returns true to skip the stage's own
    // correct calls.
    bool (*act)(model_instance *instance);
    const char *message; // after "test.cir:3: X1: "
};

// The model's callbacks are plain functions that take no user data, so the case reaches them
// through this global. Null means the correct model. A test that sets it must set it back to null,
// because other tests in the process run the same model.
const Misuse *misuse = nullptr; // the case under test; the model reads it

// GoogleTest finds this by argument-dependent lookup, so it has to stay in Misuse's namespace.
// Failures then show the case's name instead of the struct's bytes.
void PrintTo(const Misuse &m, std::ostream *out) {
    *out << m.name;
}

// Runs the injected act if this is its stage. True tells the caller to return at once; false means
// either that nothing was injected here or that the act wants the stage's correct calls to follow
// it. The stage is tested first, so an act does not run at another stage.
bool at(Stage stage, model_instance *instance) {
    return misuse != nullptr && misuse->stage == stage && misuse->act(instance);
}

// Records that belong to no instance. The cases pass their addresses where the host expects the
// current instance's own record or quantity.
model_instance other_record{};
quantity_record other_quantity{};

// ---- The model, correct but for the injected misuse.

// KORVEL's records: the input, the output, the z-domain quantity.
struct Model {
    // Positions in the instance's quantities table. The cases below write them as bare numbers:
    // quantities[0] is the input, quantities[1] the output and quantities[2] the z-domain
    // quantity.
    static constexpr int input = 0, output = 1, z = 2;
    static constexpr double z_entry_factor = 1.0;
};

// Reached through add_endComputed, so it runs only if elaborate got as far as registering it. The
// correct call passes the instance's own object index, which is 1 for X1.
void hook(model_instance *self) {
    if (at(Stage::Hook, self)) {
        return;
    }
    vhdl_update_fas_envir(self->object_index);
}

// Phase -1 declares the ports and phase 0 does the rest; any other phase does nothing. The misuse
// is tested after the phase, so it cannot run while the ports are being declared.
void elaborate(model_instance *instance, int phase) {
    if (phase == -1) {
        gain_stage::declare_ports<Model>(instance);
    } else if (phase == 0 && !at(Stage::Elaborate, instance)) {
        // The block is not used: the call is here so that the correct model also goes through this
        // operation.
        vams_calloc(1, 16);
        add_endComputed(instance, hook, 3);
    }
}

// The later stages build on this one: it asks for the single state that step2 binds to the output
// and step3 uses as a matrix row. A misuse that returns true here has to make these calls itself
// if it wants to get past the stage.
void step1(model_instance *instance) {
    if (at(Stage::Step1, instance)) {
        return;
    }
    gain_stage::ask_for_states(instance);
}

void step2(model_instance *instance) {
    if (at(Stage::Step2, instance)) {
        return;
    }
    // State 1 is the only one asked for, which is why the case that binds state 2 is told "state 2
    // of 1".
    orva_exchange_quantity_idx(1, instance->quantities[1], 0.0);
}

void step3(model_instance *instance) {
    if (at(Stage::Step3, instance)) {
        return;
    }
    // Two entries result, one in the state's column and one in the input's; the sink tests below
    // count on exactly two.
    gain_stage::reserve_entries(instance);
}

void iterate(model_instance *instance, int jacobian) {
    if (at(Stage::Iterate, instance)) {
        return;
    }
    gain_stage::iterate<Model>(instance, jacobian);
}

void iterate_ac(model_instance *instance, int jacobian) {
    if (at(Stage::IterateAc, instance)) {
        return;
    }
    gain_stage::iterate_ac<Model>(instance, jacobian);
}

// Order matters: states are asked for, then bound, then used for matrix entries. Both tables end
// with a null pointer.
const elab_step_fn steps[] = {step1, step2, step3, nullptr};
const each_iter_fn iterations[] = {iterate, iterate_ac, nullptr};
// Handed to the host by address in RunOptions, or through read_binding, so these tests run the
// functions above without naming a module to load.
const elab_funcs_record binding = {elaborate, {nullptr, nullptr, nullptr}, steps, iterations};

// X1 stands on the third line, title included, hence the ":3: X1: " in the messages. At DC, H(1) =
// 0.5 / (1 - 0.5) = 1, so out = K * 1 * 1 = 2. The .op card precedes .ac, so a misuse in IterateAc
// strikes after an analysis has already succeeded.
const char *const netlist_text = "contract\n"
                                 "V1 in 0 DC 1 AC 1\n"
                                 "X1 in out KORVEL K=2 NUM=0.5 DEN=1,-0.5 T=1m\n"
                                 ".op\n"
                                 ".ac lin 2 10 20\n";

// Each misuse and the message it must give.
const Misuse misuses[] = {
    {"AskTwice", Stage::Step1,
     [](model_instance *i) {
         // The initialization still follows, so the doubled request is the only thing wrong with
         // this stage.
         orva_ask_for_implicit_states(1);
         orva_ask_for_implicit_states(1);
         initialize_ztf_quantities(i);
         return true;
     },
     "orva_ask_for_implicit_states called twice"},
    {"AskNoState", Stage::Step1,
     [](model_instance *) { return orva_ask_for_implicit_states(0), true; },
     "orva_ask_for_implicit_states: 0 states (the host serves 1 to 1024)"},
    {"AskTooMany", Stage::Step1,
     [](model_instance *) { return orva_ask_for_implicit_states(5000), true; },
     "orva_ask_for_implicit_states: 5000 states (the host serves 1 to 1024)"},
    {"InitializeForeignRecord", Stage::Step1,
     [](model_instance *) {
         // The state is asked for first, as in correct use, which leaves the foreign record as the
         // only fault.
         orva_ask_for_implicit_states(1);
         initialize_ztf_quantities(&other_record);
         return true;
     },
     "initialize_ztf_quantities: not the current instance's record"},
    {"NeverInitialized", Stage::Step1,
     [](model_instance *) { return orva_ask_for_implicit_states(1), true; },
     "the model never called initialize_ztf_quantities"},
    {"UpdateBeforeInitialize", Stage::Step1,
     [](model_instance *i) { return sim_update_qztf(i->quantities[2]), true; },
     "sim_update_qztf before initialize_ztf_quantities"},
    {"AcUpdateBeforeInitialize", Stage::Step1,
     [](model_instance *i) { return ac_update_scalar_ztf_qty(i->quantities[2]), true; },
     "ac_update_scalar_ztf_qty before initialize_ztf_quantities"},
    {"NoStateBound", Stage::Step2, [](model_instance *) { return true; },
     "the model bound no implicit state to the output quantity (orva_exchange_quantity_idx)"},
    {"BindStateOutOfRange", Stage::Step2,
     [](model_instance *i) { return orva_exchange_quantity_idx(2, i->quantities[1], 0.0), true; },
     "orva_exchange_quantity_idx: state 2 of 1"},
    {"BindWrongQuantity", Stage::Step2,
     [](model_instance *i) { return orva_exchange_quantity_idx(1, i->quantities[0], 0.0), true; },
     "orva_exchange_quantity_idx: the quantity is not this instance's quantity 1"},
    {"BindAfterElaboration", Stage::Iterate,
     [](model_instance *i) { return orva_exchange_quantity_idx(1, i->quantities[1], 0.0), true; },
     "orva_exchange_quantity_idx after elaboration"},
    {"ReserveTwice", Stage::Step3,
     [](model_instance *) {
         // The two calls differ in their column, so it is the repeated location number that
         // clashes, not a repeated matrix position.
         fdr_reserve_mat_loc(1, KORVEL_KIND_STATE, 1, KORVEL_KIND_STATE, 1);
         fdr_reserve_mat_loc(1, KORVEL_KIND_STATE, 1, KORVEL_KIND_CONNECTION, 1);
         return true;
     },
     "fdr_reserve_mat_loc: location 1 reserved twice"},
    {"ReserveAfterElaboration", Stage::Iterate,
     [](model_instance *) {
         // Row, column and kinds are all valid here; only the time of the call is wrong.
         return fdr_reserve_mat_loc(3, KORVEL_KIND_STATE, 1, KORVEL_KIND_STATE, 1), true;
     },
     "fdr_reserve_mat_loc after elaboration"},
    {"ReserveRowNotAState", Stage::Step3,
     [](model_instance *) {
         // Connection 1 is the input port, which is accepted as a column but not as a row.
         return fdr_reserve_mat_loc(1, KORVEL_KIND_CONNECTION, 1, KORVEL_KIND_STATE, 1), true;
     },
     "fdr_reserve_mat_loc: the row must be one of the instance's states (\"S\" 1 to 1)"},
    {"ReserveRowStateOutOfRange", Stage::Step3,
     [](model_instance *) {
         // One past the end: the instance has a single state.
         return fdr_reserve_mat_loc(1, KORVEL_KIND_STATE, 2, KORVEL_KIND_STATE, 1), true;
     },
     "fdr_reserve_mat_loc: the row must be one of the instance's states (\"S\" 1 to 1)"},
    {"ReserveColumnOtherPort", Stage::Step3,
     [](model_instance *) {
         // Connection 2 is a port other than the input, and the input is the only port that may be
         // a column.
         return fdr_reserve_mat_loc(1, KORVEL_KIND_STATE, 1, KORVEL_KIND_CONNECTION, 2), true;
     },
     "fdr_reserve_mat_loc: the column must be a state (\"S\") or the input port (\"C\" 1)"},
    {"ReserveColumnUnknownKind", Stage::Step3,
     [](model_instance *) { return fdr_reserve_mat_loc(1, KORVEL_KIND_STATE, 1, 'X', 1), true; },
     "fdr_reserve_mat_loc: the column must be a state (\"S\") or the input port (\"C\" 1)"},
    {"AddAtUnreservedLocation", Stage::Iterate,
     [](model_instance *) { return fas_add_mat_term_index(7, 1.0), true; },
     "fas_add_mat_term_index: Jacobian location 7 was never reserved"},
    {"AddComplexAtUnreservedLocation", Stage::IterateAc,
     [](model_instance *) {
         // Location 0 tries the low end, where the real-valued case above tries a number beyond
         // those reserved.
         return fas_add_mat_term_index_cmplx(0, ac_complex{1.0, 0.0}), true;
     },
     "fas_add_mat_term_index_cmplx: Jacobian location 0 was never reserved"},
    {"NegativeCalloc", Stage::Elaborate, [](model_instance *) { return vams_calloc(-1, 8), true; },
     "vams_calloc: negative count or size"},
    {"CallocPastTheArena", Stage::Elaborate,
     [](model_instance *) { return vams_calloc(1 << 20, 2048), true; },
     "vams_calloc: 1048576 blocks of 2048 bytes (the host serves 1073741824 bytes in all)"},
    {"EndComputedForeignRecord", Stage::Elaborate,
     [](model_instance *) { return add_endComputed(&other_record, hook, 3), true; },
     "add_endComputed: not the current instance's record"},
    {"ResidualOfNoState", Stage::Iterate,
     [](model_instance *) { return Solve_State(2, 0.0), true; }, "Solve_State: no state 2"},
    {"ComplexResidualOfNoState", Stage::IterateAc,
     [](model_instance *) {
         // States count from 1, so 0 is just below the range, as state 2 in the real case is just
         // above it.
         return Solve_State_Complex(0, ac_complex{0.0, 0.0}), true;
     },
     "Solve_State_Complex: no state 0"},
    {"UpdateForeignQuantity", Stage::Iterate,
     [](model_instance *) { return sim_update_qztf(&other_quantity), true; },
     "sim_update_qztf: the quantity is not this instance's quantity 2"},
    {"AcUpdateOutputQuantity", Stage::IterateAc,
     [](model_instance *i) { return ac_update_scalar_ztf_qty(i->quantities[1]), true; },
     "ac_update_scalar_ztf_qty: the quantity is not this instance's quantity 2"},
    {"DerivativeOfForeignTransfer", Stage::Iterate,
     [](model_instance *) { return get_fnz_deriv(&other_record), true; },
     "get_fnz_deriv: not this instance's transfer descriptor"},
    {"AcDerivativeOfNoTransfer", Stage::IterateAc,
     [](model_instance *) {
         // Valid places for the results, so that the null descriptor is the only bad argument.
         double re = 0.0, im = 0.0;
         get_fnz_ac_deriv(nullptr, &re, &im);
         return true;
     },
     "get_fnz_ac_deriv: not this instance's transfer descriptor"},
    {"WrongObjectIndexInHook", Stage::Hook,
     [](model_instance *i) { return vhdl_update_fas_envir(i->object_index + 1), true; },
     "vhdl_update_fas_envir: object 2 is not the current object 1"},
};

// Gives each case an output directory of its own and undoes the global misuse afterwards. The
// directory is deliberately not created: the test takes its absence after the run as proof that
// nothing was written.
class ContractFault : public testing::TestWithParam<Misuse> {
  protected:
    void SetUp() override {
        dir_ = scratch_path("tolvan-contract-" + std::string(GetParam().name));
        // Clears what an interrupted earlier run may have left, which would otherwise look like
        // files written by this one. A path that does not exist is no error for remove_all.
        std::filesystem::remove_all(dir_);
    }
    void TearDown() override {
        // Done here rather than in the test body, so that it also happens when an assertion ends
        // the body early.
        misuse = nullptr;
        std::filesystem::remove_all(dir_);
    }
    std::filesystem::path dir_;
};

TEST_P(ContractFault, StopsTheRunWithItsMessageAndWritesNothing) {
    // `+=` appends to the file name without a separator, where `/` would make a subdirectory. The
    // path is kept as a string because the expected message starts with it. The stream that writes
    // it is a temporary, closed at the end of its statement, so the run reads the complete text.
    const std::string netlist =
        (scratch_path("contract-" + std::string(GetParam().name)) += ".cir").string();
    { std::ofstream(netlist) << netlist_text; }
    tolvan::RunOptions options;
    options.netlist = netlist;
    options.binding = &binding;
    options.library_label = "test model";
    options.csv_dir = dir_.string();
    // Points at GoogleTest's stored parameter, which outlives the run.
    misuse = &GetParam();
    std::ostringstream out;
    // For AskTwice the expected text is the netlist's path followed by ":3: X1:
    // orva_ask_for_implicit_states called twice". Results and diagnostics share one stream, as
    // neither is examined.
    EXPECT_TRUE(throws_message<tolvan::HostFault>([&] { tolvan::run(options, out, out); },
                                                  netlist + ":3: X1: " + GetParam().message));
    // This holds for the IterateAc cases too, so the results of a finished .op must not reach the
    // disk before the later .ac has succeeded. A failure here does not end the test, and the
    // netlist is still removed.
    EXPECT_FALSE(std::filesystem::exists(dir_)) << "files were written";
    std::filesystem::remove(netlist);
}

INSTANTIATE_TEST_SUITE_P(Misuses, ContractFault, testing::ValuesIn(misuses),
                         [](const testing::TestParamInfo<Misuse> &info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names and requires them to be unique, so a new row's name must keep
                             // to that.
                             return std::string(info.param.name);
                         });

// The model of this file, used correctly, runs: the table's faults come
// from the misuses alone.
TEST(Contract, CorrectUseRunsAndWrites) {
    // Relies on misuse being null, as the other tests leave it.
    const std::filesystem::path dir = scratch_path("tolvan-contract");
    std::filesystem::remove_all(dir);
    const std::string netlist = (scratch_path("contract") += ".cir").string();
    { std::ofstream(netlist) << netlist_text; }
    tolvan::RunOptions options;
    options.netlist = netlist;
    options.binding = &binding;
    options.csv_dir = dir.string();
    std::ostringstream out;
    EXPECT_EQ(tolvan::run(options, out, out), 0);
    // The counterpart of the check that a fault writes nothing: with the same cards, a correct run
    // does leave both files.
    EXPECT_TRUE(std::filesystem::exists(dir / "op.csv"));
    EXPECT_TRUE(std::filesystem::exists(dir / "ac.csv"));
    std::filesystem::remove_all(dir);
    std::filesystem::remove(netlist);
}

// A residual of the other analysis's kind (a complex one in .op, a real one
// in .ac) is no misuse the host stops for: it is dropped, and the results
// are those of the model that never made the call.
TEST(Contract, ResidualOfTheOtherKindIsDropped) {
    const std::filesystem::path dir = scratch_path("tolvan-contract-other-kind");
    const std::string netlist = (scratch_path("contract-other-kind") += ".cir").string();
    { std::ofstream(netlist) << netlist_text; }
    // Runs the netlist with one injected call, or none for null, and returns the exit status with
    // the text of both result files, so that two runs compare in a single EXPECT_EQ.
    const auto results = [&](const Misuse *use) {
        // Without this, a run that wrote nothing would be judged by the files of the run before
        // it.
        std::filesystem::remove_all(dir);
        tolvan::RunOptions options;
        options.netlist = netlist;
        options.binding = &binding;
        options.csv_dir = dir.string();
        misuse = use;
        std::ostringstream out;
        const int status = tolvan::run(options, out, out);
        misuse = nullptr;
        std::string files;
        for (const char *name : {"op.csv", "ac.csv"}) {
            std::ifstream in(dir / name);
            // The separator marks where one file ends, so text that moved from one file to the
            // other would not compare equal. A file that cannot be opened reads as empty.
            files += std::string(std::istreambuf_iterator<char>(in), {}) + "\n--\n";
        }
        return std::pair(status, files);
    };
    const auto plain = results(nullptr);
    ASSERT_EQ(plain.first, 0);
    // These acts return false, so the stage's correct calls still follow the stray one. The
    // message is empty because no fault is expected.
    const Misuse uses[] = {
        {"ComplexResidualInOp", Stage::Iterate,
         [](model_instance *) {
             return Solve_State_Complex(1, ac_complex{7.0, -7.0}), false;
         },
         ""},
        {"RealResidualInAc", Stage::IterateAc,
         [](model_instance *) { return Solve_State(1, 7.0), false; }, ""},
        {"ComplexResidualInHook", Stage::Hook,
         [](model_instance *) {
             // The hook's own call sets no residual, so nothing later in that callback would cover
             // up a value that had been kept.
             return Solve_State_Complex(1, ac_complex{7.0, 7.0}), false;
         },
         ""},
    };
    for (const Misuse &use : uses) {
        EXPECT_EQ(results(&use), plain) << use.name;
    }
    std::filesystem::remove_all(dir);
    std::filesystem::remove(netlist);
}

// Takes an instance's entries through its calls, by location; or, given
// slots and values, has the host add them straight into the values.
class EntrySink : public tolvan::JacobianSink {
  public:
    EntrySink() = default;
    // Filling in the inherited direct_ is what sends entries straight to the values. Both pointers
    // are borrowed, so the arrays must outlive the sink.
    EntrySink(const int *slots, std::complex<double> *values, std::size_t stride) {
        direct_.slots = slots;
        direct_.complex = values;
        direct_.stride = stride;
    }
    // The real value is stored as a complex one with a zero imaginary part, so one list serves
    // both kinds of entry.
    void add(const tolvan::Instance &, std::size_t location, double value) override {
        calls.push_back({location, value});
    }
    void add(const tolvan::Instance &, std::size_t location, std::complex<double> value) override {
        calls.push_back({location, value});
    }
    // The tests iterate a single instance, so entries of elements and whole transfers are accepted
    // and ignored.
    void add(const tolvan::Element &, std::size_t, double) override {}
    void add(const tolvan::Element &, std::size_t, std::complex<double>) override {}
    void add_transfer(const tolvan::Instance &, double) override {}

    struct Call {
        std::size_t location;
        std::complex<double> value;
    };
    // In the order the entries arrive; it stays empty when the host adds directly.
    std::vector<Call> calls;
};

// What one AC iteration of X1 leaves, its input set to `input`; with
// `at_hand`, its shape has the response at the point's frequency at hand
// (asked before, as at every call after a point's first).
struct AcIteration {
    ac_complex z{};
    std::complex<double> h, residual;
    std::vector<EntrySink::Call> calls;
    // These start at zero, so a slot that was written by mistake can be told from one left alone.
    std::complex<double> values[4];
};

// Each call builds a host of its own, so a response computed for one variant cannot be at hand for
// the next. That host is gone on return, which the limit of one host per thread requires.
AcIteration iterate_ac_once(ac_complex input, bool traced, bool direct, bool at_hand) {
    const tolvan::Netlist netlist = tolvan::parse_netlist(netlist_text, "test.cir");
    std::ostringstream trace, diagnostics;
    tolvan::Host host(netlist, tolvan::read_binding(binding, "test model"),
                      traced ? &trace : nullptr, diagnostics);
    host.elaborate();
    // Set before the iteration, so that it goes through iterate_ac and leaves its residual among
    // the AC ones read below.
    host.set_mode(tolvan::Mode::Ac);
    // The first point of the netlist's .ac card, 10 Hz, as an angular frequency: about 62.83
    // rad/s.
    const double omega = 2.0 * std::numbers::pi * 10.0;
    host.set_omega(omega);
    tolvan::Instance &x1 = *host.circuit().begin();
    *x1.input_quantity().ac_value = input;
    // Asking once makes the shape hold the response for this omega before the model runs.
    if (at_hand) {
        x1.transfer.response(omega);
    }
    AcIteration out;
    // X1's two locations: the first into slot 1 of values two apart, the
    // second (the input's column) dropped.
    const int slots[] = {1, -1};
    // With a stride of 2, slot 1 is values[1 * 2], that is values[2]; the test looks for the first
    // entry there.
    EntrySink sink = direct ? EntrySink(slots, out.values, 2) : EntrySink();
    {
        // The inner block limits the attachment to the one iteration.
        const tolvan::Host::Attach attach(host, &sink);
        host.iterate(x1, 1);
    }
    out.z = x1.z_ac;
    // Must stay after the iteration: asked earlier, it would put the response at hand and the
    // variant without it would no longer be tested.
    out.h = x1.transfer.response(omega);
    out.residual = host.circuit().residuals_ac()[x1.unknown(1)];
    out.calls = sink.calls;
    return out;
}

void expect_same(std::complex<double> got, std::complex<double> expected, const std::string &what) {
    EXPECT_EQ(bits(got.real()), bits(expected.real())) << what << " (real part)";
    EXPECT_EQ(bits(got.imag()), bits(expected.imag())) << what << " (imaginary part)";
}

// The operations' untraced path answers as their whole way does (the one
// a trace takes, and an untraced call whose response is not at hand):
// z = H x as std::complex multiplies, infinities, NaNs and signed zeros
// included; the residual at the state's unknown; the entries
// through the sink's calls, or added into the values it directs at their
// slots and stride, a negative slot's dropped.
TEST(Contract, UntracedOperationsAnswerAsTheWholeWay) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Multiplying an infinite value by the plain four-product formula can give NaN where
    // std::complex recovers an infinity, so a shortcut would show here. 1e308 is near the top of
    // the range: doubled by K = 2 it passes the largest double, about 1.8e308. 5e-324 is the
    // smallest subnormal.
    const ac_complex inputs[] = {{1.0, 0.0}, {-0.0, 0.0}, {0.0, -0.0},    {3.0, -2.0},
                                 {inf, inf}, {inf, -inf}, {-inf, 1.0},    {nan, 1.0},
                                 {inf, nan}, {nan, -inf}, {1e308, 1e308}, {5e-324, -5e-324}};
    for (const ac_complex &input : inputs) {
        const std::string what =
            "input (" + std::to_string(input.re) + ", " + std::to_string(input.im) + ")";
        // The traced run is the reference. The others are untraced: one through the sink's calls,
        // one adding directly, and one whose response has not been asked for yet.
        const AcIteration whole = iterate_ac_once(input, true, false, true);
        const AcIteration untraced = iterate_ac_once(input, false, false, true);
        const AcIteration direct = iterate_ac_once(input, false, true, true);
        const AcIteration first = iterate_ac_once(input, false, false, false);
        const std::complex<double> product = whole.h * std::complex<double>(input.re, input.im);
        // Ties the reference itself to a product computed here, so that all the paths being wrong
        // in the same way would not pass.
        expect_same({whole.z.re, whole.z.im}, product, what + ": z traced");
        for (const AcIteration *run : {&untraced, &direct, &first}) {
            expect_same({run->z.re, run->z.im}, product, what + ": z");
            expect_same(run->residual, whole.residual, what + ": residual");
        }
        // An assertion, since the lines below index into both lists.
        ASSERT_EQ(whole.calls.size(), 2u) << what;
        ASSERT_EQ(untraced.calls.size(), 2u) << what;
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(untraced.calls[i].location, whole.calls[i].location) << what;
            expect_same(untraced.calls[i].value, whole.calls[i].value, what + ": entry");
        }
        EXPECT_TRUE(direct.calls.empty()) << what << ": added through the sink's calls";
        // Only index 2 may hold the first entry. An ignored stride would put it at index 1, and a
        // second entry that was not dropped would also change one of the zeros.
        for (std::size_t v = 0; v < 4; ++v) {
            const std::complex<double> expected =
                v == 2 ? whole.calls[0].value : std::complex<double>(0.0, 0.0);
            expect_same(direct.values[v], expected, what + ": value " + std::to_string(v));
        }
    }
}

// One thread has one host: a second is refused, not silently made active.
TEST(Contract, SecondHostOnOneThreadIsRefused) {
    const tolvan::Netlist netlist = tolvan::parse_netlist(netlist_text, "test.cir");
    std::ostringstream diagnostics;
    tolvan::Host first(netlist, tolvan::read_binding(binding, "test model"), nullptr, diagnostics);
    EXPECT_TRUE(throws_message<tolvan::HostFault>(
        [&] {
            // The constructor itself must throw; no elaboration is needed to find the clash.
            tolvan::Host second(netlist, tolvan::read_binding(binding, "test model"), nullptr,
                                diagnostics);
        },
        "tolvan: a second host on one thread"));
    // The refused constructor must leave the registration as it was, or the first host's model
    // calls would reach the wrong host.
    EXPECT_EQ(tolvan::Host::active(), &first);
}

} // namespace
