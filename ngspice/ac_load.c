/* The AC load of every KORVEL code model (ac_load.cmake points the
   device's table at it): XSPICE's own AC load cannot fail, so a code model
   that found a fault in an AC point marks it, and this load fails the
   analysis. */
#include "ngspice/iferrmsg.h"
#include "ngspice/mifproto.h"
#include "ngspice/ngspice.h"

int korvel_ac_load(GENmodel *model, CKTcircuit *ckt);
void korvel_ac_fail(void);

/* Marked by a fault in the AC load under way on this thread. */
static _Thread_local int failed;

void korvel_ac_fail(void) {
    failed = 1;
}

int korvel_ac_load(GENmodel *model, CKTcircuit *ckt) {
    int error;
    failed = 0;
    error = MIFload(model, ckt);
    if (error == OK && failed) {
        error = E_PARMVAL;
    }
    failed = 0;
    return error;
}
