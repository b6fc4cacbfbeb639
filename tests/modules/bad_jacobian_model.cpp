// A test module: the KORVEL model's equation F = y - K*z with a wrong
// partial derivative. Its location-2 entry is half of -K*dz/dx, the kind of
// slip the host's Jacobian check exists to catch. Like the real module it
// exports only elab_funcs and calls only host operations.
#include "model/export.h"
#include "model/host_interface.h"
#include "tests/modules/gain_stage.h"

namespace {

// KORVEL's records: the input, the output, the z-domain quantity.
struct Model {
    static constexpr int input = 0, output = 1, z = 2;
    static constexpr double z_entry_factor = 0.5; // wrong: the factor 0.5
};

void elaborate(model_instance *instance, int phase) {
    if (phase == -1) {
        gain_stage::declare_ports<Model>(instance);
    } else if (phase == 0) {
        vams_calloc(1, 12);
        add_endComputed(
            instance,
            [](model_instance *self) {
                vhdl_update_fas_envir(self->object_index);
                if (IS_AC_MODE()) {
                    ac_update_scalar_ztf_qty(self->quantities[Model::z]);
                } else {
                    sim_update_qztf(self->quantities[Model::z]);
                }
            },
            3);
    }
}

const elab_step_fn steps[] = {gain_stage::ask_for_states, gain_stage::exchange_output<Model>,
                              gain_stage::reserve_entries, nullptr};
const each_iter_fn iterations[] = {gain_stage::iterate<Model>, gain_stage::iterate_ac<Model>,
                                   nullptr};

} // namespace

extern "C" KORVEL_EXPORT const elab_funcs_record elab_funcs = {
    elaborate, {nullptr, nullptr, nullptr}, steps, iterations};
