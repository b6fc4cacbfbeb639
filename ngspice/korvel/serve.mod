/* What every KORVEL code model does, the generic one and those made for
   one module (ngspice/CMakeLists.txt puts this text first in each model's
   cfunc.mod, before the part that reads the model's parameters: cmpp
   translates the macros of cfunc.mod alone, and every model has the same
   ports and static variables). The module's instance (block.h) answers
   each call; this side keeps the transfer's history in the simulator's
   rotating state storage (so a rejected time step rolls it back), sets a
   breakpoint at each sampling instant and turns a fault into a failed
   analysis.

   The model part defines create() (the instance from the parameters),
   lead() (tlead) and the model's entry point, which calls serve(). */

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "ngspice/cktdefs.h"

#include "block/block.h"

enum { HISTORY = 0 };

/* Fails the AC load under way (ac_load.c). */
void korvel_ac_fail(void);

static korvel_block *create(ARGS);
static double lead(ARGS);

static void cm_korvel_callback(ARGS, Mif_Callback_Reason_t reason);

static void report(const char *message)
{
    char text[1100]; /* the prefix and a block's error of up to 1023 bytes */
    if (message == NULL) {
        return; /* said before */
    }
    snprintf(text, sizeof text, "korvel: %s", message);
    cm_message_send(text);
}

/* A code model cannot stop a run: it says why and fails the point. */
static void fail(ARGS, const char *message)
{
    report(message);
    cm_analog_not_converged();
    OUTPUT(out) = 0.0;
    PARTIAL(out, in) = 0.0;
}

#define KORVEL_MAX_COEFFICIENTS 256

/* The instance, or null when it cannot be made (and then said why). */
static korvel_block *make_block(ARGS, const char *module, const double *generics, int ng,
                                const double *num, int nn, const double *den, int nd,
                                double period)
{
    char error[1024];
    korvel_block_transfer transfer;
    korvel_block *block;

    transfer.num = num;
    transfer.num_count = nn;
    transfer.den = den;
    transfer.den_count = nd;
    transfer.period = period;
    block = korvel_block_create(module, generics, ng, transfer, error, sizeof error);
    if (block == NULL) {
        fail(mif_private, error);
    }
    return block;
}

/* The .ic of the output's node, under uic. */
static int output_ic(double *value)
{
    CKTcircuit *ckt = cm_get_circuit();
    const char *name = cm_get_node_name("out", 0);
    CKTnode *node;
    if (ckt == NULL || name == NULL) {
        return 0;
    }
    for (node = ckt->CKTnodes; node != NULL; node = node->next) {
        if (node->name != NULL && strcmp((const char *) node->name, name) == 0) {
            if (node->icGiven) {
                *value = node->ic;
                return 1;
            }
            return 0;
        }
    }
    return 0;
}

static void serve(ARGS)
{
    korvel_block *block;
    double x = INPUT(in), y = 0.0, dydx = 0.0;
    int status = 0;

    if (INIT) {
        STATIC_VAR(block) = NULL;
        block = create(mif_private);
        if (block == NULL) {
            STATIC_VAR(unmade) = 1;
            return;
        }
        STATIC_VAR(block) = block;
        CALLBACK = cm_korvel_callback;
        cm_analog_alloc(HISTORY, korvel_block_history_size(block) * (int) sizeof(double));
    }
    block = (korvel_block *) STATIC_VAR(block);
    if (block == NULL) {
        /* The instance could not be made (and said why): every analysis
           fails. */
        cm_analog_not_converged();
        OUTPUT(out) = 0.0;
        PARTIAL(out, in) = 0.0;
        return;
    }

    if (ANALYSIS == MIF_AC) {
        Complex_t gain;
        status = korvel_block_ac(block, RAD_FREQ, &gain.real, &gain.imag);
        if (status != 0) {
            report(korvel_block_new_error(block));
            korvel_ac_fail();
            return;
        }
        AC_GAIN(out, in) = gain;
        if (korvel_block_first_above_nyquist(block, RAD_FREQ)) {
            char text[256];
            double period = korvel_block_period(block);
            snprintf(text, sizeof text,
                     "korvel: warning: .ac reaches %g Hz, above the Nyquist frequency %g Hz "
                     "of t = %g",
                     RAD_FREQ / (2.0 * M_PI), 0.5 / period, period);
            cm_message_send(text);
        }
        return;
    }

    if (ANALYSIS == MIF_DC) {
        double *history = (double *) cm_analog_get_ptr(HISTORY, 0);
        CKTcircuit *ckt = cm_get_circuit();
        if (ckt != NULL && (ckt->CKTmode & MODEUIC)) {
            double ic = 0.0;
            int given = output_ic(&ic);
            status = korvel_block_at_rest(block, x, given, ic, history, &y, &dydx);
        } else {
            status = korvel_block_dc(block, x, history, &y, &dydx);
        }
    } else {
        const double *previous = (const double *) cm_analog_get_ptr(HISTORY, 1);
        double *history = (double *) cm_analog_get_ptr(HISTORY, 0);
        double next = 0.0;
        status = korvel_block_tran(block, TIME, x, previous, history, &y, &dydx, &next);
        if (status == 0) {
            double before = lead(mif_private);
            double tolerance = 1e-9 * korvel_block_period(block);
            if (before > 0.0 && TIME < next - before - tolerance) {
                cm_analog_set_temp_bkpt(next - before);
            } else {
                cm_analog_set_temp_bkpt(next);
            }
        }
    }
    if (status != 0) {
        fail(mif_private, korvel_block_new_error(block));
        return;
    }
    OUTPUT(out) = y;
    PARTIAL(out, in) = dydx;
}

static void cm_korvel_callback(ARGS, Mif_Callback_Reason_t reason)
{
    if (reason == MIF_CB_DESTROY) {
        korvel_block_destroy((korvel_block *) STATIC_VAR(block));
        STATIC_VAR(block) = NULL;
    }
}
