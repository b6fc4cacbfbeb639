/* The EXPGAIN model: a gain stage with an exponential gain setting and a
 * symmetric output limit, y = clamp(exp(A) * z, -L, L), with z the input
 * through the host's z-domain transfer (NUM=1 DEN=1 makes it the input,
 * sampled every T in a transient). One implicit equation per instance,
 * F = y - clamp(g * z).
 *
 * DC and transient solve the limited equation. AC linearises it at the
 * operating point, whose values the quantities hold: inside the limits
 * y = exp(A) * z, with the gain from the runtime's complex exponential;
 * at a limit y is constant and its small-signal part 0.
 *
 * Written as generated model code is: a binding record `elab_funcs` over an
 * elaboration entry, a step table and an iteration table, every other name
 * hidden, every effect through a host operation. Records (EXPGAIN.json):
 * generics 0 A (the natural logarithm of the gain) and 1 L (the limit, > 0);
 * quantities 0 input port, 1 output port, 2 z-domain quantity. */
#include <korvel/host_interface.h>

/* The one symbol the module exports; the build hides every other. */
#define EXPGAIN_EXPORT __attribute__((visibility("default")))

enum { generic_a = 0, generic_l = 1 };
enum { q_input = 0, q_output = 1, q_z = 2 };
/* Jacobian locations: dF/dy and dF/d(input node). */
enum { loc_output = 1, loc_input = 2 };

/* ---- Elaboration ---------------------------------------------------------- */

static void expgain_elab_entry(model_instance *instance, int phase) {
    if (phase == -1) {
        instance->quantities[q_input]->mode = -1;
        instance->quantities[q_output]->mode = 1;
        instance->implicit_state_count = 1;
    } else if (phase == 0) {
        /* The runtime's report channel is the model's only way to speak;
         * it does not stop the run. */
        if (!(instance->generics[generic_l]->value > 0.0)) {
            ac_gcc_error_message(0, "EXPGAIN: the limit L must be positive");
        }
    }
}

static void expgain_elab_1(model_instance *instance) {
    orva_ask_for_implicit_states(instance->implicit_state_count);
    initialize_ztf_quantities(instance);
    instance->object_index = index_objet_courant();
}

static void expgain_elab_2(model_instance *instance) {
    quantity_record *output = instance->quantities[q_output];
    orva_exchange_quantity_idx(1, output, *output->value);
}

static void expgain_elab_3(model_instance *instance) {
    (void)instance;
    fdr_reserve_mat_loc(loc_output, KORVEL_KIND_STATE, 1, KORVEL_KIND_STATE, 1);
    fdr_reserve_mat_loc(loc_input, KORVEL_KIND_STATE, 1, KORVEL_KIND_CONNECTION, 1);
}

/* ---- Iteration --------------------------------------------------------------- */

static void expgain_iter(model_instance *instance, int jacobian) {
    quantity_record *zq = instance->quantities[q_z];
    sim_update_qztf(zq);
    const double gain = math_real_exp(instance->generics[generic_a]->value);
    const double limit = instance->generics[generic_l]->value;
    const double u = gain * *zq->value;
    const double y = *instance->quantities[q_output]->value;
    /* Inside the limits (bounds included) the slope is the gain; outside, 0. */
    const int linear = u >= -limit && u <= limit;
    const double limited = linear ? u : (u > limit ? limit : -limit);
    Solve_State(1, y - limited);
    if (jacobian == 0) {
        return;
    }
    fas_add_mat_term_index(loc_output, 1.0);
    const double dz = get_fnz_deriv(zq->ztf);
    fas_add_mat_term_index(loc_input, linear ? -(gain * dz) : 0.0);
}

static void expgain_iter_ac(model_instance *instance, int jacobian) {
    quantity_record *zq = instance->quantities[q_z];
    ac_update_scalar_ztf_qty(zq);
    /* The slope at the operating point: the gain inside the limits, 0 at one. */
    const double limit = instance->generics[generic_l]->value;
    const double u = math_real_exp(instance->generics[generic_a]->value) * *zq->value;
    const ac_complex gain = u >= -limit && u <= limit
                                ? ac_exp(real2complex(instance->generics[generic_a]->value))
                                : real2complex(0.0);
    const ac_complex y = *instance->quantities[q_output]->ac_value;
    Solve_State_Complex(1, ac_sub(y, ac_mul(gain, *zq->ac_value)));
    if (jacobian == 0) {
        return;
    }
    fas_add_mat_term_index_cmplx(loc_output, real2complex(1.0));
    ac_complex h = zq->ac_transfer;
    get_fnz_ac_deriv(zq->ztf, &h.re, &h.im);
    fas_add_mat_term_index_cmplx(loc_input, ac_minus(ac_mul(gain, h)));
}

/* ---- Binding record --------------------------------------------------------- */

static const elab_step_fn expgain_elab_steps[] = {expgain_elab_1, expgain_elab_2, expgain_elab_3,
                                                  0};
static const each_iter_fn expgain_iter_table[] = {expgain_iter, expgain_iter_ac, 0};

EXPGAIN_EXPORT extern const elab_funcs_record elab_funcs;
const elab_funcs_record elab_funcs = {
    expgain_elab_entry, {0, 0, 0}, expgain_elab_steps, expgain_iter_table};
