// The equation of the test models, F = y - K*z, with y the output, z the
// host's z-domain transfer of the input and K generic 0: the elaboration
// steps and the iterations that the test modules and the contract tests'
// model share. A model gives, as `Model`, where its records keep the
// quantities (Model::input, Model::output, Model::z) and the factor of its
// location-2 entry, -K*dz/dx (Model::z_entry_factor: 1 when right); GAINZ
// adds an offset to K*z in DC and transient and reports from its AC calls.
#pragma once

#include "model/host_interface.h"

namespace gain_stage {

// Elaboration phase -1: the ports' directions and the one implicit state.
template <class Model>
void declare_ports(model_instance *instance) {
    instance->quantities[Model::input]->mode = -1;
    instance->quantities[Model::output]->mode = 1;
    instance->implicit_state_count = 1;
}

// Elaboration step 1.
inline void ask_for_states(model_instance *instance) {
    orva_ask_for_implicit_states(instance->implicit_state_count);
    initialize_ztf_quantities(instance);
    instance->object_index = index_objet_courant();
}

// Elaboration step 2: the output is the implicit state.
template <class Model>
void exchange_output(model_instance *instance) {
    orva_exchange_quantity_idx(1, instance->quantities[Model::output],
                               *instance->quantities[Model::output]->value);
}

// Elaboration step 3: dF/dy and dF/d(input node).
inline void reserve_entries(model_instance *) {
    fdr_reserve_mat_loc(1, KORVEL_KIND_STATE, 1, KORVEL_KIND_STATE, 1);
    fdr_reserve_mat_loc(2, KORVEL_KIND_STATE, 1, KORVEL_KIND_CONNECTION, 1);
}

// DC and transient: F = y - K*z, or y - (K*z + offset(instance)).
template <class Model, double (*offset)(model_instance *) = nullptr>
void iterate(model_instance *instance, int jacobian) {
    quantity_record *const z = instance->quantities[Model::z];
    sim_update_qztf(z);
    const double k = instance->generics[0]->value;
    const double y = *instance->quantities[Model::output]->value;
    if constexpr (offset == nullptr) {
        Solve_State(1, y - k * *z->value);
    } else {
        Solve_State(1, y - (k * *z->value + offset(instance)));
    }
    if (jacobian != 0) {
        fas_add_mat_term_index(1, 1.0);
        fas_add_mat_term_index(2, -Model::z_entry_factor * k * get_fnz_deriv(z->ztf));
    }
}

// AC: F = y - K*z; `report` runs after z's update, before the residual.
template <class Model, void (*report)(model_instance *, int jacobian) = nullptr>
void iterate_ac(model_instance *instance, int jacobian) {
    quantity_record *const zq = instance->quantities[Model::z];
    ac_update_scalar_ztf_qty(zq);
    const double k = instance->generics[0]->value;
    if constexpr (report != nullptr) {
        report(instance, jacobian);
    }
    const ac_complex y = *instance->quantities[Model::output]->ac_value;
    const ac_complex z = *zq->ac_value;
    Solve_State_Complex(1, ac_complex{y.re - k * z.re, y.im - k * z.im});
    if (jacobian != 0) {
        fas_add_mat_term_index_cmplx(1, ac_complex{1.0, 0.0});
        ac_complex h = zq->ac_transfer;
        get_fnz_ac_deriv(zq->ztf, &h.re, &h.im);
        const double entry = -Model::z_entry_factor * k;
        fas_add_mat_term_index_cmplx(2, ac_complex{entry * h.re, entry * h.im});
    }
}

} // namespace gain_stage
