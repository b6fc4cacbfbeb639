// A test module: the model GAINZ, output = K * z + OFS, with z the host's
// z-domain transfer of the input; a negative OFS is reported at elaboration
// and, in AC, at every call. Its records are shaped unlike KORVEL's
// (see GAINZ.json): four quantities, the z-domain one first, the input
// second, an unused third and the output last; two generics. Like the real
// module it exports only elab_funcs and calls only host operations.
#include "model/export.h"
#include "model/host_interface.h"

namespace {

enum { z_q = 0, input_q = 1, unused_q = 2, output_q = 3 };

void elaborate(model_instance *instance, int phase) {
    if (phase == -1) {
        instance->quantities[input_q]->mode = -1;
        instance->quantities[output_q]->mode = 1;
        instance->implicit_state_count = 1;
        // Reported once per instance however many hosts elaborate it.
        if (instance->generics[1]->value < 0.0) {
            ac_gcc_error_message(0, "negative offset, no AC part (elaboration)");
        }
    }
}

void step1(model_instance *instance) {
    orva_ask_for_implicit_states(instance->implicit_state_count);
    initialize_ztf_quantities(instance);
    instance->object_index = index_objet_courant();
}

void step2(model_instance *instance) {
    orva_exchange_quantity_idx(1, instance->quantities[output_q],
                               *instance->quantities[output_q]->value);
}

void step3(model_instance *) {
    fdr_reserve_mat_loc(1, KORVEL_KIND_STATE, 1, KORVEL_KIND_STATE, 1);
    fdr_reserve_mat_loc(2, KORVEL_KIND_STATE, 1, KORVEL_KIND_CONNECTION, 1);
}

void iterate(model_instance *instance, int jacobian) {
    sim_update_qztf(instance->quantities[z_q]);
    const double k = instance->generics[0]->value;
    // A quantity without a role reads the host's zero, in every iteration:
    // the host keeps it for as long as the instance runs.
    const double offset = instance->generics[1]->value + *instance->quantities[unused_q]->value;
    Solve_State(1, *instance->quantities[output_q]->value -
                       (k * *instance->quantities[z_q]->value + offset));
    if (jacobian != 0) {
        fas_add_mat_term_index(1, 1.0);
        fas_add_mat_term_index(2, -k * get_fnz_deriv(instance->quantities[z_q]->ztf));
    }
}

void iterate_ac(model_instance *instance, int jacobian) {
    ac_update_scalar_ztf_qty(instance->quantities[z_q]);
    const double k = instance->generics[0]->value;
    // A report at every AC call, as a runtime function's would be: tests
    // see that a model's reports keep their order.
    if (instance->generics[1]->value < 0.0) {
        ac_gcc_error_message(0, jacobian != 0 ? "negative offset, no AC part (assembly)"
                                              : "negative offset, no AC part (residual)");
    }
    const ac_complex y = *instance->quantities[output_q]->ac_value;
    const ac_complex z = *instance->quantities[z_q]->ac_value;
    Solve_State_Complex(1, ac_complex{y.re - k * z.re, y.im - k * z.im});
    if (jacobian != 0) {
        fas_add_mat_term_index_cmplx(1, ac_complex{1.0, 0.0});
        ac_complex h = instance->quantities[z_q]->ac_transfer;
        get_fnz_ac_deriv(instance->quantities[z_q]->ztf, &h.re, &h.im);
        fas_add_mat_term_index_cmplx(2, ac_complex{-k * h.re, -k * h.im});
    }
}

const elab_step_fn steps[] = {step1, step2, step3, nullptr};
const each_iter_fn iterations[] = {iterate, iterate_ac, nullptr};

} // namespace

extern "C" KORVEL_EXPORT const elab_funcs_record elab_funcs = {
    elaborate, {nullptr, nullptr, nullptr}, steps, iterations};
