// A host whose operations do nothing: the benchmarks measure the model and
// the runtime, not a host. The C library's `cbrt` serves as the host's cube
// root, so it is not defined here.
#include "model/host_interface.h"

namespace {
unsigned char block[16];
}

extern "C" {

void orva_ask_for_implicit_states(int) {}
void initialize_ztf_quantities(model_instance *) {}
void bb_RF_der(void) {}
int index_objet_courant(void) {
    return 0;
}
void Set_Deriv(int) {}
void orva_exchange_quantity_idx(int, quantity_record *, double) {}
void fdr_reserve_mat_loc(int, int, int, int, int) {}
void *vams_calloc(int, int) {
    return block;
}
void add_endComputed(model_instance *, end_computed_fn, int) {}
void sim_update_qztf(quantity_record *) {}
void ac_update_scalar_ztf_qty(quantity_record *) {}
void Solve_State(int, double) {}
void Solve_State_Complex(int, ac_complex) {}
void fas_add_mat_term_index(int, double) {}
void fas_add_mat_term_index_cmplx(int, ac_complex) {}
double get_fnz_deriv(void *) {
    return 0.5;
}
void get_fnz_ac_deriv(void *, double *, double *) {}
void vhdl_update_fas_envir(int) {}
int IS_AC_MODE(void) {
    return 0;
}
void ac_gcc_error_message(int, const char *) {}

} // extern "C"
