/* A test module that breaks the contract in the iteration its generic
 * FAULT names: 1 adds to a Jacobian location it never reserved, 2 sets
 * the residual of a state it does not have; 0 behaves as y = z. */
#include <korvel/host_interface.h>

static void entry(model_instance *instance, int phase) {
    if (phase == -1) {
        instance->quantities[0]->mode = -1;
        instance->quantities[1]->mode = 1;
        instance->implicit_state_count = 1;
    }
}

static void step(model_instance *instance) {
    orva_ask_for_implicit_states(1);
    initialize_ztf_quantities(instance);
    orva_exchange_quantity_idx(1, instance->quantities[1], 0.0);
    fdr_reserve_mat_loc(1, KORVEL_KIND_STATE, 1, KORVEL_KIND_STATE, 1);
    fdr_reserve_mat_loc(2, KORVEL_KIND_STATE, 1, KORVEL_KIND_CONNECTION, 1);
}

static void iter(model_instance *instance, int jacobian) {
    const double fault = instance->generics[0]->value;
    quantity_record *z = instance->quantities[2];
    sim_update_qztf(z);
    Solve_State(fault == 2.0 ? 2 : 1, *instance->quantities[1]->value - *z->value);
    if (jacobian != 0) {
        fas_add_mat_term_index(1, 1.0);
        fas_add_mat_term_index(fault == 1.0 ? 7 : 2, -get_fnz_deriv(z->ztf));
    }
}

static void iter_ac(model_instance *instance, int jacobian) {
    (void)instance;
    (void)jacobian;
}

static const elab_step_fn steps[] = {step, 0};
static const each_iter_fn iterations[] = {iter, iter_ac, 0};

__attribute__((visibility("default"))) extern const elab_funcs_record elab_funcs;
const elab_funcs_record elab_funcs = {entry, {0, 0, 0}, steps, iterations};
