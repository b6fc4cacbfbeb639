// A test module: the KORVEL model's equation F = y - K*z with a wrong
// partial derivative. Its location-2 entry is half of -K*dz/dx, the kind of
// slip the host's Jacobian check exists to catch. Like the real module it
// exports only elab_funcs and calls only host operations.
#include "model/export.h"
#include "model/host_interface.h"

namespace {

void elaborate(model_instance *instance, int phase) {
    if (phase == -1) {
        instance->quantities[0]->mode = -1;
        instance->quantities[1]->mode = 1;
        instance->implicit_state_count = 1;
    } else if (phase == 0) {
        vams_calloc(1, 12);
        add_endComputed(
            instance,
            [](model_instance *self) {
                vhdl_update_fas_envir(self->object_index);
                if (IS_AC_MODE()) {
                    ac_update_scalar_ztf_qty(self->quantities[2]);
                } else {
                    sim_update_qztf(self->quantities[2]);
                }
            },
            3);
    }
}

void step1(model_instance *instance) {
    orva_ask_for_implicit_states(instance->implicit_state_count);
    initialize_ztf_quantities(instance);
    instance->object_index = index_objet_courant();
}

void step2(model_instance *instance) {
    orva_exchange_quantity_idx(1, instance->quantities[1], *instance->quantities[1]->value);
}

void step3(model_instance *) {
    fdr_reserve_mat_loc(1, KORVEL_KIND_STATE, 1, KORVEL_KIND_STATE, 1);
    fdr_reserve_mat_loc(2, KORVEL_KIND_STATE, 1, KORVEL_KIND_CONNECTION, 1);
}

void iterate(model_instance *instance, int jacobian) {
    sim_update_qztf(instance->quantities[2]);
    const double k = instance->generics[0]->value;
    Solve_State(1, *instance->quantities[1]->value - k * *instance->quantities[2]->value);
    if (jacobian != 0) {
        fas_add_mat_term_index(1, 1.0);
        const double d = get_fnz_deriv(instance->quantities[2]->ztf);
        fas_add_mat_term_index(2, -0.5 * d * k); // wrong: the factor 0.5
    }
}

void iterate_ac(model_instance *instance, int jacobian) {
    ac_update_scalar_ztf_qty(instance->quantities[2]);
    const double k = instance->generics[0]->value;
    const ac_complex y = *instance->quantities[1]->ac_value;
    const ac_complex z = *instance->quantities[2]->ac_value;
    Solve_State_Complex(1, ac_complex{y.re - k * z.re, y.im - k * z.im});
    if (jacobian != 0) {
        fas_add_mat_term_index_cmplx(1, ac_complex{1.0, 0.0});
        ac_complex h = instance->quantities[2]->ac_transfer;
        get_fnz_ac_deriv(instance->quantities[2]->ztf, &h.re, &h.im);
        fas_add_mat_term_index_cmplx(2, ac_complex{-0.5 * k * h.re, -0.5 * k * h.im});
    }
}

const elab_step_fn steps[] = {step1, step2, step3, nullptr};
const each_iter_fn iterations[] = {iterate, iterate_ac, nullptr};

} // namespace

extern "C" KORVEL_EXPORT const elab_funcs_record elab_funcs = {
    elaborate, {nullptr, nullptr, nullptr}, steps, iterations};
