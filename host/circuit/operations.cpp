// The 21 host operations that the model imports by name, as one adapter:
// each C entry point comes from the operation list in the contract header
// and hands its call to Operations on this thread's active host. The
// adapter gives the operation's name once, formats its trace line in one
// place, and turns a contract fault into a recorded fault that stops the
// run once the model's call returns.
#include "host/circuit/export.h"
#define KORVEL_HOST_OP TOLVAN_EXPORT
#include "model/host_interface.h"

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>

#include "host/circuit/model_calls.h"
#include "host/text/numbers.h"

namespace tolvan {

namespace {

// Most states one instance may ask for.
const int max_states = 1024;

// A contract fault found by an operation; the adapter records it.
struct Fault {
    std::string message;
};

// A kind character of fdr_reserve_mat_loc ("S" or "C"), traced as such.
struct Kind {
    Kind(int v) : value(v) {}
    int value;
};

// An output parameter: the trace shows what the operation wrote.
struct Output {
    Output(double *p) : target(p) {}
    double *target;
};

std::string complex_text(double re, double im) {
    return "(" + format_double(re) + ", " + format_double(im) + ")";
}

// ---- What both paths of the operations that every point makes share:
// the checks as plain tests on the current instance, and the effects.

// `quantity` is the instance's z-domain quantity, which
// initialize_ztf_quantities has set up.
bool transfer_quantity_ok(const Instance &instance, const quantity_record *quantity) {
    return quantity == &instance.quantity(instance.z_index) && instance.transfer_ready;
}

// `state` is one of the instance's (from 1).
bool state_ok(const Instance &instance, int state) {
    return static_cast<unsigned>(state) - 1u < static_cast<unsigned>(instance.state_count);
}

// A transfer without H(1) has z as an unknown in the DC view.
bool dc_unknown(const Host &host, const Instance &instance) {
    return instance.z_unknown >= 0 && host.circuit().dc_view();
}

void update_z(Host &host, Instance &instance) {
    instance.z = dc_unknown(host, instance)
                     ? host.circuit().z_unknown_value(instance)
                     : instance.transfer.value(host.mode(), instance.input());
}

void update_z_ac(Host &host, Instance &instance) {
    const ac_complex in = instance.input_ac();
    const std::complex<double> z =
        instance.transfer.response(host.omega()) * std::complex<double>(in.re, in.im);
    instance.z_ac = ac_complex{z.real(), z.imag()};
}

double transfer_derivative(const Host &host, const Instance &instance) {
    // dz/dz of z as an unknown: the model's entries through it fall in
    // z's column (Circuit::column).
    return dc_unknown(host, instance) ? 1.0 : instance.transfer.derivative(host.mode());
}

std::complex<double> transfer_response(const Host &host, Instance &instance) {
    return host.mode() == Mode::Ac ? instance.transfer.response(host.omega())
                                   : std::complex<double>(instance.transfer.dc_gain(), 0.0);
}

// The position among the instance's locations of location `number` when
// the model numbers them 1, 2, ... in order (it finds each at its place at
// once), else the count of them.
std::size_t location_at_place(const Host &host, const Instance &instance, int number) {
    const std::span<const Location> locations = host.circuit().locations(instance);
    const std::size_t i = static_cast<std::size_t>(number) - 1;
    return i < locations.size() && locations[i].number == number ? i : locations.size();
}

// Hands an entry to the attached sink, if any: straight into the matrix
// that the sink directs, part by part (a complex value stored whole from
// two halves stalls its next load), or else through the sink's add.
void add_entry(Host &host, const Instance &instance, std::size_t i, double value) {
    JacobianSink *sink = host.sink();
    if (sink == nullptr) {
        return;
    }
    const JacobianSink::Direct &direct = sink->direct();
    if (direct.real == nullptr) {
        sink->add(instance, i, value);
        return;
    }
    const int slot = direct.slots[instance.first_location + i];
    if (slot >= 0) {
        direct.real[slot] += value;
    }
}

void add_entry(Host &host, const Instance &instance, std::size_t i, ac_complex value) {
    JacobianSink *sink = host.sink();
    if (sink == nullptr) {
        return;
    }
    const JacobianSink::Direct &direct = sink->direct();
    const double re = value.re, im = value.im;
    if (direct.complex == nullptr) {
        sink->add(instance, i, std::complex<double>(re, im));
        return;
    }
    const int slot = direct.slots[instance.first_location + i];
    if (slot >= 0) {
        double *entry = reinterpret_cast<double *>(direct.complex +
                                                   static_cast<std::size_t>(slot) * direct.stride);
        entry[0] += re;
        entry[1] += im;
    }
}

// Each operation's checks and effects, on the host it was called on. A
// failed check throws Fault, which never leaves the adapter.
class Operations {
  public:
    Operations(Host &host, const char *name) : host_(host), name_(name) {}

    void orva_ask_for_implicit_states(int count) {
        Instance &instance = current();
        if (instance.state_count != 0) {
            fail_after("called twice");
        }
        if (count < 1 || count > max_states) {
            fail(std::to_string(count) + " states (the host serves 1 to " +
                 std::to_string(max_states) + ")");
        }
        if (host_.circuit().linked()) {
            fail_after("after elaboration");
        }
        host_.circuit().add_states(instance, count);
    }

    void initialize_ztf_quantities(model_instance *record) {
        Instance &instance = current_record(record);
        instance.z_quantity().ztf = &instance.transfer;
        instance.z_quantity().ac_transfer = ac_complex{0.0, 0.0};
        instance.z = 0.0;
        instance.z_ac = ac_complex{0.0, 0.0};
        instance.transfer_ready = true;
    }

    void bb_RF_der() { current(); }

    int index_objet_courant() { return current().object_index; }

    void Set_Deriv(int) { current(); }

    void orva_exchange_quantity_idx(int state, quantity_record *quantity, double start_value) {
        Instance &instance = current();
        check_quantity(instance, quantity, instance.output_index);
        if (state < 1 || state > instance.state_count) {
            fail("state " + std::to_string(state) + " of " + std::to_string(instance.state_count));
        }
        if (host_.circuit().linked()) {
            fail_after("after elaboration");
        }
        host_.circuit().bind_output(instance, state, start_value);
    }

    void fdr_reserve_mat_loc(int number, Kind kind1, int index1, Kind kind2, int index2) {
        Instance &instance = current();
        for (const Location &loc : host_.circuit().locations(instance)) {
            if (loc.number == number) {
                fail("location " + std::to_string(number) + " reserved twice");
            }
        }
        if (kind1.value != KORVEL_KIND_STATE || index1 < 1 || index1 > instance.state_count) {
            fail("the row must be one of the instance's states (\"S\" 1 to " +
                 std::to_string(instance.state_count) + ")");
        }
        const bool state_column =
            kind2.value == KORVEL_KIND_STATE && index2 >= 1 && index2 <= instance.state_count;
        const bool input_column = kind2.value == KORVEL_KIND_CONNECTION && index2 == 1;
        if (!state_column && !input_column) {
            fail("the column must be a state (\"S\") or the input port (\"C\" 1)");
        }
        if (host_.circuit().linked()) {
            // The solver's pattern and the checks are built from the
            // locations at elaboration.
            fail_after("after elaboration");
        }
        Location loc;
        loc.number = number;
        loc.row_state = static_cast<std::int16_t>(index1);
        loc.column_state = static_cast<std::int16_t>(state_column ? index2 : 0); // 0: the input
        host_.circuit().add_location(instance, loc);
    }

    void *vams_calloc(int count, int size) {
        current();
        if (count < 0 || size < 0) {
            fail("negative count or size");
        }
        const std::size_t bytes = static_cast<std::size_t>(count) * static_cast<std::size_t>(size);
        void *block = host_.arena().allocate(bytes);
        if (block == nullptr) {
            fail(std::to_string(count) + " blocks of " + std::to_string(size) +
                 " bytes (the host serves " + std::to_string(Arena::limit) + " bytes in all)");
        }
        return block;
    }

    void add_endComputed(model_instance *record, end_computed_fn hook, int) {
        if (!host_.circuit().set_hook(current_record(record), hook)) {
            fail("more than 255 distinct end-of-computation hooks");
        }
    }

    void sim_update_qztf(quantity_record *quantity) {
        update_z(host_, current_transfer_quantity(quantity));
    }

    void ac_update_scalar_ztf_qty(quantity_record *quantity) {
        update_z_ac(host_, current_transfer_quantity(quantity));
    }

    void Solve_State(int state, double residual) {
        host_.circuit().set_residual(unknown(current(), state), residual);
    }

    void Solve_State_Complex(int state, ac_complex residual) {
        host_.circuit().set_residual(unknown(current(), state),
                                     std::complex<double>(residual.re, residual.im));
    }

    void fas_add_mat_term_index(int number, double value) { add(number, value); }

    void fas_add_mat_term_index_cmplx(int number, ac_complex value) { add(number, value); }

    double get_fnz_deriv(void *ztf) { return transfer_derivative(host_, current_transfer(ztf)); }

    std::complex<double> get_fnz_ac_deriv(void *ztf, Output re, Output im) {
        const std::complex<double> h = transfer_response(host_, current_transfer(ztf));
        *re.target = h.real();
        *im.target = h.imag();
        return h;
    }

    void vhdl_update_fas_envir(int object_index) {
        Instance &instance = current();
        if (object_index != instance.object_index) {
            fail("object " + std::to_string(object_index) + " is not the current object " +
                 std::to_string(instance.object_index));
        }
    }

    int IS_AC_MODE() { return host_.mode() == Mode::Ac ? 1 : 0; }

    void ac_gcc_error_message(int, const char *message) {
        host_.report(message != nullptr ? message : "(no message)");
    }

    // ---- Trace text of arguments and results.
    std::string text(int v) const { return std::to_string(v); }
    std::string text(double v) const { return format_double(v); }
    std::string text(ac_complex v) const { return complex_text(v.re, v.im); }
    std::string text(std::complex<double> v) const { return complex_text(v.real(), v.imag()); }
    std::string text(const void *p) const { return host_.describe(p); }
    std::string text(end_computed_fn) const { return "hook"; }
    std::string text(const char *s) const {
        return "\"" + std::string(s != nullptr ? s : "") + "\"";
    }
    std::string text(Kind k) const {
        return k.value == KORVEL_KIND_STATE        ? "\"S\""
               : k.value == KORVEL_KIND_CONNECTION ? "\"C\""
                                                   : std::to_string(k.value);
    }

  private:
    [[noreturn, gnu::cold, gnu::noinline]] void fail(const std::string &detail) {
        throw Fault{std::string(name_) + ": " + detail};
    }
    // Faults whose message reads as a sentence after the name.
    [[noreturn, gnu::cold, gnu::noinline]] void fail_after(const std::string &detail) {
        throw Fault{std::string(name_) + " " + detail};
    }

    Instance &current() {
        Instance *instance = host_.current();
        if (instance == nullptr) [[unlikely]] {
            no_current();
        }
        return *instance;
    }
    [[noreturn, gnu::cold, gnu::noinline]] void no_current() {
        throw Fault{std::string("host fault: ") + name_ +
                    " called with no current instance (outside a call into the model)"};
    }

    Instance &current_record(const model_instance *record) {
        Instance &instance = current();
        if (record != &instance.record) {
            fail("not the current instance's record");
        }
        return instance;
    }

    // `quantity` must be the instance's quantity `expected`, which its
    // model's descriptor gives a role.
    void check_quantity(Instance &instance, const quantity_record *quantity, int expected) {
        if (quantity != &instance.quantity(expected)) {
            fail("the quantity is not this instance's quantity " + std::to_string(expected));
        }
    }

    Instance &current_transfer_quantity(const quantity_record *quantity) {
        Instance &instance = current();
        check_quantity(instance, quantity, instance.z_index);
        if (!instance.transfer_ready) {
            fail_after("before initialize_ztf_quantities");
        }
        return instance;
    }

    Instance &current_transfer(const void *ztf) {
        Instance &instance = current();
        if (ztf != &instance.transfer) {
            fail("not this instance's transfer descriptor");
        }
        return instance;
    }

    std::size_t unknown(const Instance &instance, int state) {
        if (!state_ok(instance, state)) {
            fail("no state " + std::to_string(state));
        }
        return instance.unknown(state);
    }

    template <typename Value>
    void add(int number, Value value) {
        const Instance &instance = current();
        const std::span<const Location> locations = host_.circuit().locations(instance);
        // Numbers are unique per instance.
        std::size_t i = location_at_place(host_, instance, number);
        if (i == locations.size()) [[unlikely]] {
            i = find_location(locations, number);
        }
        add_entry(host_, instance, i, value);
    }

    [[gnu::noinline]] std::size_t find_location(std::span<const Location> locations, int number) {
        for (std::size_t i = 0; i < locations.size(); ++i) {
            if (locations[i].number == number) {
                return i;
            }
        }
        fail("Jacobian location " + std::to_string(number) + " was never reserved");
    }

    Host &host_;
    const char *name_;
};

[[noreturn, gnu::cold, gnu::noinline]] void no_host(const char *name) {
    // Nothing to act on and no run to stop: say so and end the process.
    std::fprintf(stderr, "tolvan: host fault: %s called with no host\n", name);
    std::exit(1);
}

Host &active_host(const char *name) {
    Host *host = Host::active();
    if (host == nullptr) [[unlikely]] {
        no_host(name);
    }
    return *host;
}

// Calls `method` for the C operation `name`: the arguments convert to the
// method's parameter types, the trace shows them (and what a returning
// operation returned), and a fault is recorded and answered with zero. The
// untraced path is the operation's checks and effect alone: the trace and
// the fault's record are out of line.
template <auto method>
struct Operation;

template <typename R, typename... P, R (Operations::*method)(P...)>
struct Operation<method> {
    const char *name;

    // The whole way, out of line: the C function's own path then stays a
    // leaf that jumps here.
    [[gnu::noinline]] static R whole(const char *name, std::type_identity_t<P>... args) {
        return Operation{name}(args...);
    }

    R operator()(std::type_identity_t<P>... args) const {
        Host &host = active_host(name);
        if (host.trace() != nullptr) [[unlikely]] {
            return traced(host, args...);
        }
        Operations operations(host, name);
        return call(host, operations, args...);
    }

    // The operation's effect; a fault is recorded, and an operation that
    // answers then answers zero.
    [[gnu::always_inline]] static R call(Host &host, Operations &operations, P... args) {
        if constexpr (std::is_void_v<R>) {
            try {
                (operations.*method)(args...);
            } catch (const Fault &fault) {
                record(host, fault);
            }
        } else {
            R result{};
            try {
                result = (operations.*method)(args...);
            } catch (const Fault &fault) {
                record(host, fault);
            }
            return result;
        }
    }

    // The call with the trace on, out of line.
    [[gnu::cold, gnu::noinline]] R traced(Host &host, P... args) const {
        Operations operations(host, name);
        if constexpr (std::is_void_v<R>) {
            trace(host, operations, std::string(), args...); // traced before it acts
            call(host, operations, args...);
        } else {
            const R result = call(host, operations, args...);
            // An operation that answers is traced with its answer.
            if constexpr (std::is_pointer_v<R>) {
                trace(host, operations, std::string(), args...);
            } else {
                trace(host, operations, " = " + operations.text(result), args...);
            }
            return result;
        }
    }

    [[gnu::cold, gnu::noinline]] static void record(Host &host, const Fault &fault) {
        host.fault(fault.message);
    }

    void trace(Host &host, const Operations &operations, const std::string &answer,
               const P &...args) const {
        std::string list;
        [[maybe_unused]] auto append = [&](const auto &arg) {
            if constexpr (!std::is_same_v<std::decay_t<decltype(arg)>, Output>) {
                list += (list.empty() ? "" : ", ") + operations.text(arg);
            }
        };
        (append(args), ...);
        *host.trace() << "  " << name << "(" << list << ")" << answer << "\n";
    }
};

// The untraced path of an operation that every analysis point makes, for
// its C function to take at once: with a current instance and no trace,
// and every check passing, it acts and answers true. Otherwise it does
// nothing and answers false, and the call takes Operation's whole way,
// which checks again and records what failed. An operation without one
// always takes that way.
template <auto method>
struct Untraced {
    static constexpr bool defined = false;
};

template <>
struct Untraced<&Operations::sim_update_qztf> {
    static constexpr bool defined = true;
    static bool run(Host &host, Instance &instance, quantity_record *quantity) {
        if (!transfer_quantity_ok(instance, quantity)) {
            return false;
        }
        update_z(host, instance);
        return true;
    }
};

// What the two operations that read the response do where it is not at
// hand (or, for the second, outside AC): a call that the untraced path
// jumps to, so that where it is at hand that path saves no register.
[[gnu::noinline]] void update_z_ac_out_of_line(Host &host, Instance &instance) {
    update_z_ac(host, instance);
}

[[gnu::noinline]] void write_response_out_of_line(const Host &host, Instance &instance, double *re,
                                                  double *im) {
    const std::complex<double> h = transfer_response(host, instance);
    *re = h.real();
    *im = h.imag();
}

// The product h * x as std::complex's operator* gives it when neither
// part is NaN (where it would call the C library's recovery of
// infinities): false then.
bool multiply_finite(std::complex<double> h, ac_complex x, ac_complex &product) {
    const double re = h.real() * x.re - h.imag() * x.im;
    const double im = h.real() * x.im + h.imag() * x.re;
    if (std::isnan(re) || std::isnan(im)) {
        return false;
    }
    product = ac_complex{re, im};
    return true;
}

template <>
struct Untraced<&Operations::ac_update_scalar_ztf_qty> {
    static constexpr bool defined = true;
    // A response not at hand is found (or evaluated) out of line, where
    // the product is std::complex's; one at hand leaves a NaN part's
    // product to the whole way.
    static bool run(Host &host, Instance &instance, quantity_record *quantity) {
        if (!transfer_quantity_ok(instance, quantity)) {
            return false;
        }
        const std::complex<double> *h = instance.transfer.shape().kept_response(host.omega());
        if (h == nullptr) [[unlikely]] {
            update_z_ac_out_of_line(host, instance);
            return true;
        }
        return multiply_finite(*h, instance.input_ac(), instance.z_ac);
    }
};

template <>
struct Untraced<&Operations::Solve_State> {
    static constexpr bool defined = true;
    static bool run(Host &host, Instance &instance, int state, double residual) {
        if (!state_ok(instance, state)) {
            return false;
        }
        host.circuit().set_residual(instance.unknown(state), residual);
        return true;
    }
};

template <>
struct Untraced<&Operations::Solve_State_Complex> {
    static constexpr bool defined = true;
    static bool run(Host &host, Instance &instance, int state, ac_complex residual) {
        if (!state_ok(instance, state)) {
            return false;
        }
        host.circuit().set_residual(instance.unknown(state),
                                    std::complex<double>(residual.re, residual.im));
        return true;
    }
};

template <typename Value>
bool add_untraced(Host &host, Instance &instance, int number, Value value) {
    const std::size_t i = location_at_place(host, instance, number);
    if (i == instance.location_count) {
        return false; // found by its search, or never reserved
    }
    add_entry(host, instance, i, value);
    return true;
}

template <>
struct Untraced<&Operations::fas_add_mat_term_index> {
    static constexpr bool defined = true;
    static bool run(Host &host, Instance &instance, int number, double value) {
        return add_untraced(host, instance, number, value);
    }
};

template <>
struct Untraced<&Operations::fas_add_mat_term_index_cmplx> {
    static constexpr bool defined = true;
    static bool run(Host &host, Instance &instance, int number, const ac_complex &value) {
        return add_untraced(host, instance, number, value);
    }
};

template <>
struct Untraced<&Operations::get_fnz_deriv> {
    static constexpr bool defined = true;
    static bool run(Host &host, Instance &instance, double &result, void *ztf) {
        if (ztf != &instance.transfer) {
            return false;
        }
        result = transfer_derivative(host, instance);
        return true;
    }
};

template <>
struct Untraced<&Operations::get_fnz_ac_deriv> {
    static constexpr bool defined = true;
    static bool run(Host &host, Instance &instance, void *ztf, double *re, double *im) {
        if (ztf != &instance.transfer) {
            return false;
        }
        const std::complex<double> *kept = instance.transfer.shape().kept_response(host.omega());
        if (host.mode() != Mode::Ac || kept == nullptr) [[unlikely]] {
            write_response_out_of_line(host, instance, re, im);
            return true;
        }
        *re = kept->real();
        *im = kept->imag();
        return true;
    }
};

template <>
struct Untraced<&Operations::vhdl_update_fas_envir> {
    static constexpr bool defined = true;
    static bool run(Host &, Instance &instance, int object_index) {
        return object_index == instance.object_index;
    }
};

template <>
struct Untraced<&Operations::IS_AC_MODE> {
    static constexpr bool defined = true;
    static bool run(Host &host, Instance &, int &result) {
        result = host.mode() == Mode::Ac ? 1 : 0;
        return true;
    }
};

// The C operation `name`: its untraced path when it has one and that
// path answers, else Operation's whole way (out of line).
template <typename Type, auto method, typename... A>
[[gnu::always_inline]] inline Type enter(const char *name, A... args) {
    if constexpr (Untraced<method>::defined) {
        Host *host = Host::active();
        Instance *instance = host != nullptr ? host->untraced_current() : nullptr;
        if (instance != nullptr) [[likely]] {
            if constexpr (std::is_void_v<Type>) {
                if (Untraced<method>::run(*host, *instance, args...)) [[likely]] {
                    return;
                }
            } else {
                Type result;
                if (Untraced<method>::run(*host, *instance, result, args...)) [[likely]] {
                    return result;
                }
            }
        }
    }
    return static_cast<Type>(Operation<method>::whole(name, args...));
}

} // namespace

} // namespace tolvan

extern "C" {

// (a, b) -> , a, b and () -> nothing: the arguments after the name.
#define TOLVAN_COMMA_ARGUMENTS(...) __VA_OPT__(, ) __VA_ARGS__
#define TOLVAN_DEFINE_OPERATION(type, name, parameters, arguments)                                 \
    TOLVAN_EXPORT type name parameters {                                                           \
        return tolvan::enter<type, &tolvan::Operations::name>(                                     \
            #name TOLVAN_COMMA_ARGUMENTS arguments);                                               \
    }
KORVEL_OWN_HOST_OPERATIONS(TOLVAN_DEFINE_OPERATION)
#undef TOLVAN_DEFINE_OPERATION
#undef TOLVAN_COMMA_ARGUMENTS

// The host's real cube root. This definition replaces the C library's
// `cbrt` in the whole process, so it cannot call it: it rounds the long
// double root to double. It serves any caller, host or no host, and is
// traced only within a call into the model.
TOLVAN_EXPORT double cbrt(double x) noexcept {
    const double result = static_cast<double>(cbrtl(static_cast<long double>(x)));
    tolvan::Host *host = tolvan::Host::active();
    if (host != nullptr && host->trace() != nullptr && host->current() != nullptr) {
        *host->trace() << "  cbrt(" << tolvan::format_double(x)
                       << ") = " << tolvan::format_double(result) << "\n";
    }
    return result;
}

} // extern "C"
