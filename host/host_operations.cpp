// The 21 host operations that the model library imports by name. Each one
// forwards to the active Host; with no host at all there is nothing to act
// on, which is reported once on stderr and stops the run.
#include "host/export.h"
#define KORVEL_HOST_OP TOLVAN_EXPORT
#include "model/host_interface.h"

#include <cstdio>
#include <cstdlib>

#include "host/host.h"

using tolvan::Host;

namespace {

Host &host(const char *operation) {
    Host *h = Host::active();
    if (h == nullptr) {
        std::fprintf(stderr, "tolvan: host fault: %s called with no host\n", operation);
        std::exit(1);
    }
    return *h;
}

} // namespace

extern "C" {

TOLVAN_EXPORT void orva_ask_for_implicit_states(int count) {
    host("orva_ask_for_implicit_states").ask_for_implicit_states(count);
}

TOLVAN_EXPORT void initialize_ztf_quantities(model_instance *instance) {
    host("initialize_ztf_quantities").initialize_ztf_quantities(instance);
}

TOLVAN_EXPORT void bb_RF_der(void) {
    host("bb_RF_der").bb_rf_der();
}

TOLVAN_EXPORT int index_objet_courant(void) {
    return host("index_objet_courant").index_objet_courant();
}

TOLVAN_EXPORT void Set_Deriv(int order) {
    host("Set_Deriv").set_deriv(order);
}

TOLVAN_EXPORT void orva_exchange_quantity_idx(int state, quantity_record *quantity,
                                              double start_value) {
    host("orva_exchange_quantity_idx").exchange_quantity_idx(state, quantity, start_value);
}

TOLVAN_EXPORT void fdr_reserve_mat_loc(int location, int kind1, int index1, int kind2, int index2) {
    host("fdr_reserve_mat_loc").reserve_mat_loc(location, kind1, index1, kind2, index2);
}

TOLVAN_EXPORT void *vams_calloc(int count, int size) {
    return host("vams_calloc").calloc(count, size);
}

TOLVAN_EXPORT void add_endComputed(model_instance *instance, end_computed_fn hook, int code) {
    host("add_endComputed").add_end_computed(instance, hook, code);
}

TOLVAN_EXPORT void sim_update_qztf(quantity_record *quantity) {
    host("sim_update_qztf").update_qztf(quantity);
}

TOLVAN_EXPORT void ac_update_scalar_ztf_qty(quantity_record *quantity) {
    host("ac_update_scalar_ztf_qty").update_ac_qztf(quantity);
}

TOLVAN_EXPORT void Solve_State(int state, double residual) {
    host("Solve_State").solve_state(state, residual);
}

TOLVAN_EXPORT void Solve_State_Complex(int state, ac_complex residual) {
    host("Solve_State_Complex").solve_state_complex(state, residual);
}

TOLVAN_EXPORT void fas_add_mat_term_index(int location, double value) {
    host("fas_add_mat_term_index").add_mat_term(location, value);
}

TOLVAN_EXPORT void fas_add_mat_term_index_cmplx(int location, ac_complex value) {
    host("fas_add_mat_term_index_cmplx").add_mat_term_complex(location, value);
}

TOLVAN_EXPORT double get_fnz_deriv(void *ztf) {
    return host("get_fnz_deriv").fnz_deriv(ztf);
}

TOLVAN_EXPORT void get_fnz_ac_deriv(void *ztf, double *re, double *im) {
    host("get_fnz_ac_deriv").fnz_ac_deriv(ztf, re, im);
}

TOLVAN_EXPORT void vhdl_update_fas_envir(int object_index) {
    host("vhdl_update_fas_envir").update_fas_envir(object_index);
}

TOLVAN_EXPORT int IS_AC_MODE(void) {
    return host("IS_AC_MODE").is_ac_mode();
}

TOLVAN_EXPORT void ac_gcc_error_message(int zero, const char *message) {
    host("ac_gcc_error_message").error_message(zero, message);
}

// The host's real cube root. This definition replaces the C library's
// `cbrt` in the whole process, so it cannot call it: it rounds the long
// double root to double. It serves any caller, host or no host.
TOLVAN_EXPORT double cbrt(double x) noexcept {
    const double result = static_cast<double>(cbrtl(static_cast<long double>(x)));
    if (Host *h = Host::active()) {
        h->trace_cbrt(x, result);
    }
    return result;
}

} // extern "C"
