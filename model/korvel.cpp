// The KORVEL model: output = K * z, with z a z-domain quantity that the host
// computes through its transfer descriptor. One implicit equation per
// instance, F = y - K*z, in real-valued analyses and in AC analysis.
#include "model/korvel_model.h"

extern "C" {

void *rg = nullptr;

// ---- Elaboration -----------------------------------------------------------

void elab_desent(model_instance *instance, int phase) {
    // Phase -1 has to run before step 1, which passes on the state count set here; phases other
    // than -1 and 0 do nothing.
    if (phase == -1) {
        instance->quantities[0]->mode = -1;
        instance->quantities[1]->mode = 1;
        instance->implicit_state_count = 1;
    } else if (phase == 0) {
        rg = vams_calloc(1, 12);
        add_endComputed(instance, ams__end_computed, 3);
    }
}

void ams__elab_orva_1(model_instance *instance) {
    // The count is read from the instance, so a skipped phase -1 would request whatever the field
    // held before.
    orva_ask_for_implicit_states(instance->implicit_state_count);
    initialize_ztf_quantities(instance);
    bb_RF_der();
    instance->object_index = index_objet_courant();
    Set_Deriv(2);
}

void ams__elab_orva_2(model_instance *instance) {
    quantity_record *output = instance->quantities[1];
    // Ties state 1 to the output port. The output's value pointer is dereferenced here, so it must
    // already be set when this step runs.
    orva_exchange_quantity_idx(1, output, *output->value);
}

void ams__elab_orva_3(model_instance *) {
    // Location 1 is dF/dy and location 2 is dF/d(input); both iteration functions add their terms
    // under these same numbers.
    fdr_reserve_mat_loc(1, KORVEL_KIND_STATE, 1, KORVEL_KIND_STATE, 1);
    fdr_reserve_mat_loc(2, KORVEL_KIND_STATE, 1, KORVEL_KIND_CONNECTION, 1);
}

// ---- Explicit updates and the end-of-computation hook ----------------------

void ams__compute_explicit(model_instance *instance) {
    sim_update_qztf(instance->quantities[2]);
}

void ams__ac_compute_explicit(model_instance *instance) {
    ac_update_scalar_ztf_qty(instance->quantities[2]);
}

// Refreshes z through the same update that the iteration of the current mode uses. It needs the
// object index stored in step 1.
void ams__end_computed(model_instance *instance) {
    vhdl_update_fas_envir(instance->object_index);
    if (IS_AC_MODE()) {
        ams__ac_compute_explicit(instance);
    } else {
        ams__compute_explicit(instance);
    }
}

// ---- Iteration ---------------------------------------------------------------

void ams__each_iter(model_instance *instance, int jacobian) {
    // z has to be refreshed before it is read below, or the residual would use the previous one.
    ams__compute_explicit(instance);
    const double k = instance->generics[0]->value;
    const double y = *instance->quantities[1]->value;
    const double z = *instance->quantities[2]->value;
    // With K = 2, z = 0.5 and y = 1.2 the residual is 0.2; it is zero when y = 1.
    const double r = y - (k * z);
    Solve_State(1, r);
    if (jacobian == 0) {
        return;
    }
    fas_add_mat_term_index(1, 1.0);
    const double d = get_fnz_deriv(instance->quantities[2]->ztf);
    // Chain rule through z: dF/dx = -K * dz/dx, so K = 2 and a derivative of 0.5 add -1.
    fas_add_mat_term_index(2, -(d * k));
}

ac_complex sim_ztf_get_ac_orva_numden(void *ztf, ac_complex start) {
    // A part that the host call leaves unwritten keeps its start value.
    ac_complex v = start;
    get_fnz_ac_deriv(ztf, &v.re, &v.im);
    return v;
}

void ams__each_iter_AC(model_instance *instance, int jacobian) {
    ams__ac_compute_explicit(instance);
    const double k = instance->generics[0]->value;
    const ac_complex z = *instance->quantities[2]->ac_value;
    const ac_complex t = real_ac_mul(k, z);
    const ac_complex y = *instance->quantities[1]->ac_value;
    const ac_complex r = ac_sub(y, t);
    Solve_State_Complex(1, r);
    if (jacobian == 0) {
        return;
    }
    fas_add_mat_term_index_cmplx(1, real2complex(1.0));
    quantity_record *zq = instance->quantities[2];
    const ac_complex h = sim_ztf_get_ac_orva_numden(zq->ztf, zq->ac_transfer);
    // With K = 2 and h = 0.5 - 0.25j the term is -1 + 0.5j.
    fas_add_mat_term_index_cmplx(2, ac_minus(real_ac_mul(k, h)));
}

// ---- Binding record and tables ---------------------------------------------

const elab_step_fn ams__elab_orva[5] = {ams__elab_orva_1, ams__elab_orva_2, ams__elab_orva_3,
                                        nullptr, nullptr};

const each_iter_fn ams__each_iter_fct_t[3] = {ams__each_iter, ams__each_iter_AC, nullptr};

// The extern declaration in the header gives this const object external linkage; without it the
// symbol would stay local to this unit.
const elab_funcs_record elab_funcs = {
    elab_desent, {nullptr, nullptr, nullptr}, ams__elab_orva, ams__each_iter_fct_t};

} // extern "C"

// Entries are found by position, so an added field or padding stops the build here.
static_assert(sizeof(elab_funcs_record) == 6 * sizeof(void *),
              "the binding record is six pointer-sized entries");
