// A test module: the model GAINZ, output = K * z + OFS, with z the host's
// z-domain transfer of the input; K = 0 is reported at elaboration, a
// negative OFS in AC at every call. Its records are shaped unlike KORVEL's
// (see GAINZ.json): four quantities, the z-domain one first, the input
// second, an unused third and the output last; two generics. Like the real
// module it exports only elab_funcs and calls only host operations.
#include "model/export.h"
#include "model/host_interface.h"
#include "tests/modules/gain_stage.h"

namespace {

enum { z_q = 0, input_q = 1, unused_q = 2, output_q = 3 };

struct Model {
    static constexpr int input = input_q, output = output_q, z = z_q;
    static constexpr double z_entry_factor = 1.0;
};

void elaborate(model_instance *instance, int phase) {
    if (phase == -1) {
        gain_stage::declare_ports<Model>(instance);
        // A report at elaboration fails the run.
        if (instance->generics[0]->value == 0.0) {
            ac_gcc_error_message(0, "zero gain (elaboration)");
        }
    }
}

// A quantity without a role reads the host's zero, in every iteration:
// the host keeps it for as long as the instance runs.
double offset(model_instance *instance) {
    return instance->generics[1]->value + *instance->quantities[unused_q]->value;
}

// A report at every AC call, as a runtime function's would be: tests
// see that a model's reports keep their order.
void report(model_instance *instance, int jacobian) {
    if (instance->generics[1]->value < 0.0) {
        ac_gcc_error_message(0, jacobian != 0 ? "negative offset, no AC part (assembly)"
                                              : "negative offset, no AC part (residual)");
    }
}

const elab_step_fn steps[] = {gain_stage::ask_for_states, gain_stage::exchange_output<Model>,
                              gain_stage::reserve_entries, nullptr};
const each_iter_fn iterations[] = {gain_stage::iterate<Model, offset>,
                                   gain_stage::iterate_ac<Model, report>, nullptr};

} // namespace

extern "C" KORVEL_EXPORT const elab_funcs_record elab_funcs = {
    elaborate, {nullptr, nullptr, nullptr}, steps, iterations};
