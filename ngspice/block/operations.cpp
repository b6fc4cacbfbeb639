// The 20 host operations of the contract, exported by the code model so
// that a module it loads binds to them. Each acts on the current instance;
// a fault is recorded there (the first one counts) and answered with zero,
// since it cannot unwind through the module's frames, and the block's call
// fails once the module returns.
#define KORVEL_HOST_OP __attribute__((visibility("default")))
#include "model/host_interface.h"

#include <complex>
#include <cstdio>
#include <new>
#include <string>

#include "instance.h"

// Provided by ngspice; declared here by hand with C linkage.
extern "C" int cm_message_send(char *msg);

namespace korvel_ngspice {

namespace {

// Runs one effect on the current instance and turns its exceptions into a recorded fault, prefixed
// with the operation's name. The module then gets R{}: 0, 0.0 or a null pointer.
template <typename R, typename F>
R guarded(const char *name, F &&effect) {
    // Without a current instance there is nowhere to record a fault, so the misuse goes to stderr
    // and the call has no effect.
    Instance *instance = current_instance();
    if (instance == nullptr) {
        std::fprintf(stderr, "korvel code model: %s called outside a call into the module\n", name);
        return R{};
    }
    try {
        return effect(*instance);
    } catch (const Fault &fault) {
        instance->record_fault(std::string(name) + ": " + fault.message);
    } catch (const std::bad_alloc &) {
        instance->record_fault(std::string(name) + ": out of memory");
    }
    return R{};
}

} // namespace

} // namespace korvel_ngspice

using korvel_ngspice::guarded;
using korvel_ngspice::Instance;

extern "C" {

// The comma expression gives a void effect the int result that guarded needs; the value is
// discarded. __func__ is evaluated outside the lambda, so it names the host operation and not the
// lambda's operator().
void orva_ask_for_implicit_states(int count) {
    guarded<int>(__func__, [&](Instance &i) { return i.ask_for_states(count), 0; });
}

void initialize_ztf_quantities(model_instance *instance) {
    guarded<int>(__func__, [&](Instance &i) { return i.initialize_transfer(instance), 0; });
}

// Has no effect on the instance, but still goes through guarded so that a call outside the
// module's turn is reported.
void bb_RF_der(void) {
    guarded<int>(__func__, [](Instance &) { return 0; });
}

int index_objet_courant(void) {
    return guarded<int>(__func__, [](Instance &i) { return i.object_index(); });
}

// The argument is ignored; as above, only the check for a current instance remains.
void Set_Deriv(int) {
    guarded<int>(__func__, [](Instance &) { return 0; });
}

void orva_exchange_quantity_idx(int state, quantity_record *quantity, double start_value) {
    guarded<int>(__func__,
                 [&](Instance &i) { return i.bind_output(state, quantity, start_value), 0; });
}

// The first kind and index name the row, the second pair the column. The test module reserves
// location 1 as state 1 by state 1, and location 2 as state 1 by the input connection.
void fdr_reserve_mat_loc(int location, int kind1, int index1, int kind2, int index2) {
    guarded<int>(__func__,
                 [&](Instance &i) { return i.reserve(location, kind1, index1, kind2, index2), 0; });
}

// A fault, running out of memory included, reaches the module as a null pointer.
void *vams_calloc(int count, int size) {
    return guarded<void *>(__func__, [&](Instance &i) { return i.allocate(count, size); });
}

void add_endComputed(model_instance *instance, end_computed_fn hook, int) {
    guarded<int>(__func__, [&](Instance &i) { return i.set_hook(instance, hook), 0; });
}

// A module calls this before it reads the quantity's value, as the test module's iteration does
// when it forms y - z.
void sim_update_qztf(quantity_record *quantity) {
    guarded<int>(__func__, [&](Instance &i) { return i.update_z(quantity), 0; });
}

void ac_update_scalar_ztf_qty(quantity_record *quantity) {
    guarded<int>(__func__, [&](Instance &i) { return i.update_z_ac(quantity), 0; });
}

void Solve_State(int state, double residual) {
    guarded<int>(__func__, [&](Instance &i) { return i.set_residual(state, residual), 0; });
}

// The contract passes complex numbers as a plain C struct; converting to std::complex selects the
// AC overload of set_residual.
void Solve_State_Complex(int state, ac_complex residual) {
    guarded<int>(__func__, [&](Instance &i) {
        return i.set_residual(state, std::complex<double>(residual.re, residual.im)), 0;
    });
}

void fas_add_mat_term_index(int location, double value) {
    guarded<int>(__func__, [&](Instance &i) { return i.add(location, value), 0; });
}

// The conversion picks the complex overload of add, as for the residual.
void fas_add_mat_term_index_cmplx(int location, ac_complex value) {
    guarded<int>(__func__, [&](Instance &i) {
        return i.add(location, std::complex<double>(value.re, value.im)), 0;
    });
}

// On a fault the module goes on with a derivative of 0.0, and the block's call fails afterwards.
double get_fnz_deriv(void *ztf) {
    return guarded<double>(__func__, [&](Instance &i) { return i.z_derivative(ztf); });
}

void get_fnz_ac_deriv(void *ztf, double *re, double *im) {
    guarded<int>(__func__, [&](Instance &i) {
        const std::complex<double> h = i.z_ac_derivative(ztf);
        *re = h.real();
        *im = h.imag();
        return 0;
    });
}

void vhdl_update_fas_envir(int object_index) {
    guarded<int>(__func__, [&](Instance &i) { return i.check_object(object_index), 0; });
}

// Outside a call into the module this answers 0, the same as for DC and transient.
int IS_AC_MODE(void) {
    return guarded<int>(__func__, [](Instance &i) { return i.ac_mode() ? 1 : 0; });
}

// Bypasses guarded: it needs no current instance and records no fault. The first argument is
// unused.
void ac_gcc_error_message(int, const char *message) {
    // A report of the module's runtime does not stop the run; ngspice
    // prints it with the instance's name.
    std::string text =
        std::string("the module reports: ") + (message != nullptr ? message : "(no message)");
    // data() supplies the writable, null-terminated buffer that the char * parameter requires.
    cm_message_send(text.data());
}

} // extern "C"
