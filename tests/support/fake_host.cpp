#include "tests/support/fake_host.h"

#include <cstdio>

namespace fake_host {

bool Call::operator==(const Call &other) const {
    if (op != other.op || pointers != other.pointers || values.size() != other.values.size()) {
        return false;
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (bits(values[i]) != bits(other.values[i])) {
            return false;
        }
    }
    return true;
}

std::string to_string(const Call &call) {
    std::string text = call.op + "(";
    const char *sep = "";
    for (double v : call.values) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s%a", sep, v);
        text += buf;
        sep = ", ";
    }
    for (const void *p : call.pointers) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s%p", sep, p);
        text += buf;
        sep = ", ";
    }
    return text + ")";
}

State &state() {
    static State s;
    return s;
}

void reset() {
    state() = State{};
}

static void record(const char *op, std::vector<double> values = {},
                   std::vector<const void *> pointers = {}) {
    state().calls.push_back(Call{op, std::move(values), std::move(pointers)});
}

} // namespace fake_host

using fake_host::record;
using fake_host::state;

extern "C" {

void orva_ask_for_implicit_states(int count) {
    record("orva_ask_for_implicit_states", {double(count)});
}

void initialize_ztf_quantities(model_instance *instance) {
    record("initialize_ztf_quantities", {}, {instance});
}

void bb_RF_der(void) {
    record("bb_RF_der");
}

int index_objet_courant(void) {
    record("index_objet_courant");
    return state().object_index;
}

void Set_Deriv(int order) {
    record("Set_Deriv", {double(order)});
}

void orva_exchange_quantity_idx(int st, quantity_record *quantity, double start_value) {
    record("orva_exchange_quantity_idx", {double(st), start_value}, {quantity});
}

void fdr_reserve_mat_loc(int location, int kind1, int index1, int kind2, int index2) {
    record("fdr_reserve_mat_loc",
           {double(location), double(kind1), double(index1), double(kind2), double(index2)});
}

void *vams_calloc(int count, int size) {
    record("vams_calloc", {double(count), double(size)});
    state().blocks.emplace_back(static_cast<std::size_t>(count) * static_cast<std::size_t>(size));
    return state().blocks.back().data();
}

void add_endComputed(model_instance *instance, end_computed_fn hook, int code) {
    record("add_endComputed", {double(code)}, {instance, reinterpret_cast<const void *>(hook)});
}

void sim_update_qztf(quantity_record *quantity) {
    record("sim_update_qztf", {}, {quantity});
}

void ac_update_scalar_ztf_qty(quantity_record *quantity) {
    record("ac_update_scalar_ztf_qty", {}, {quantity});
}

void Solve_State(int st, double residual) {
    record("Solve_State", {double(st), residual});
}

void Solve_State_Complex(int st, ac_complex residual) {
    record("Solve_State_Complex", {double(st), residual.re, residual.im});
}

void fas_add_mat_term_index(int location, double value) {
    record("fas_add_mat_term_index", {double(location), value});
}

void fas_add_mat_term_index_cmplx(int location, ac_complex value) {
    record("fas_add_mat_term_index_cmplx", {double(location), value.re, value.im});
}

double get_fnz_deriv(void *ztf) {
    record("get_fnz_deriv", {}, {ztf});
    return state().fnz_deriv;
}

void get_fnz_ac_deriv(void *ztf, double *re, double *im) {
    record("get_fnz_ac_deriv", {}, {ztf});
    if (state().ac_deriv_writes) {
        *re = state().ac_deriv_re;
        *im = state().ac_deriv_im;
    }
}

void vhdl_update_fas_envir(int object_index) {
    record("vhdl_update_fas_envir", {double(object_index)});
}

int IS_AC_MODE(void) {
    record("IS_AC_MODE");
    return state().ac_mode;
}

void ac_gcc_error_message(int zero, const char *message) {
    record("ac_gcc_error_message", {double(zero)});
    state().reports.emplace_back(message);
}

// The host's real cube root. It replaces the C library's `cbrt` in the test
// process, so it must not call it: the long double root rounded to double.
double cbrt(double x) noexcept {
    state().cbrt_args.push_back(x);
    return static_cast<double>(cbrtl(static_cast<long double>(x)));
}

} // extern "C"
