/* The generic KORVEL code model. The module's instance (block.h) answers
   each call; this side reads the parameters, keeps the transfer's history
   in the simulator's rotating state storage (so a rejected time step rolls
   it back), sets a breakpoint at each sampling instant and turns a fault
   into a failed analysis. */

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "ngspice/cktdefs.h"
#include "ngspice/iferrmsg.h"
#include "ngspice/mifproto.h"

#include "block/block.h"

enum { HISTORY = 0 };

/* Set by a fault in an AC load on this thread: XSPICE's AC load cannot
   fail, so korvel_ac_load (the device's AC load, ac_load.cmake) fails it. */
static _Thread_local int ac_fault;

int korvel_ac_load(GENmodel *model, CKTcircuit *ckt);

int korvel_ac_load(GENmodel *model, CKTcircuit *ckt)
{
    int error;
    ac_fault = 0;
    error = MIFload(model, ckt);
    if (error == OK && ac_fault) {
        error = E_PANIC;
    }
    ac_fault = 0;
    return error;
}

static void cm_korvel_callback(ARGS, Mif_Callback_Reason_t reason);

static void report(const char *message)
{
    char text[1024];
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

static korvel_block *create(ARGS)
{
    char error[1024];
    double generics[64];
    double num[256], den[256];
    int i;
    int ng = PARAM_SIZE(generics), nn = PARAM_SIZE(num), nd = PARAM_SIZE(den);
    korvel_block_transfer transfer;
    korvel_block *block;

    if (ng > 64 || nn > 256 || nd > 256) {
        fail(mif_private, "more than 64 generics or 256 coefficients");
        return NULL;
    }
    for (i = 0; i < ng; i++) {
        generics[i] = PARAM(generics[i]);
    }
    for (i = 0; i < nn; i++) {
        num[i] = PARAM(num[i]);
    }
    for (i = 0; i < nd; i++) {
        den[i] = PARAM(den[i]);
    }
    transfer.num = num;
    transfer.num_count = nn;
    transfer.den = den;
    transfer.den_count = nd;
    transfer.period = PARAM(t);
    block = korvel_block_create(PARAM(module), generics, ng, transfer, error, sizeof error);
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

void cm_korvel(ARGS)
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
            ac_fault = 1;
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
            double lead = PARAM_NULL(tlead) ? 0.0 : PARAM(tlead);
            double tolerance = 1e-9 * korvel_block_period(block);
            if (lead > 0.0 && TIME < next - lead - tolerance) {
                cm_analog_set_temp_bkpt(next - lead);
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
