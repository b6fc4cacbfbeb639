/* The code model's view of one KORVEL module instance: a C interface, so
 * that the code model (C, through cmpp) drives the module without seeing
 * its records, and the module's side sees no ngspice header.
 *
 * A block loads its module by name, elaborates one instance of it and
 * answers each call of the code model: the module's implicit states are
 * solved locally for the given input, and the block gives the output and
 * its derivative with respect to the input (DC and transient) or the
 * complex gain (AC). The transfer's history lives in storage that the
 * caller owns (ngspice's rotating state vectors), so a rejected time step
 * costs the block nothing.
 *
 * Every function that can fail returns 0 on success; the reason is then
 * korvel_block_error's text. */
#ifndef KORVEL_NGSPICE_BLOCK_H
#define KORVEL_NGSPICE_BLOCK_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct korvel_block korvel_block;

/* The transfer H(z) = (num[0] + num[1] z^-1 + ...) / (den[0] + ...),
 * sampled every `period` seconds. */
typedef struct korvel_block_transfer {
    const double *num;
    int num_count;
    const double *den;
    int den_count;
    double period;
} korvel_block_transfer;

/* Loads `module` (found by name, in any case, on the search path) and
 * elaborates an instance with `generics` in its descriptor's order. On
 * failure returns null and writes the reason into `error`. */
korvel_block *korvel_block_create(const char *module, const double *generics, int generic_count,
                                  korvel_block_transfer transfer, char *error, size_t error_size);
void korvel_block_destroy(korvel_block *block);
const char *korvel_block_error(const korvel_block *block);
/* The error, the first time this block fails with it; null after: a
 * failed point is retried many times (gmin and source stepping), and
 * the user needs the reason once. */
const char *korvel_block_new_error(korvel_block *block);

/* Doubles of transient history per instance. */
int korvel_block_history_size(const korvel_block *block);
double korvel_block_period(const korvel_block *block);

/* An operating point (.op, .dc, and the one a transient starts from):
 * output and derivative for input x, and the history after sample 0 of a
 * transient that starts at this point. */
int korvel_block_dc(korvel_block *block, double x, double *history, double *y, double *dydx);

/* The start of a transient without an operating point: a history at rest
 * (past inputs zero, past outputs such that the output starts at
 * `output_ic` when `ic_given`), then sample 0 with input x. */
int korvel_block_at_rest(korvel_block *block, double x, int ic_given, double output_ic,
                         double *history, double *y, double *dydx);

/* A transient point at time t, from the last accepted history `previous`
 * into `history`; `next_instant` is the next sampling instant after it. */
int korvel_block_tran(korvel_block *block, double t, double x, const double *previous,
                      double *history, double *y, double *dydx, double *next_instant);

/* The small-signal gain at angular frequency omega (about the last
 * operating point). */
int korvel_block_ac(korvel_block *block, double omega, double *gain_re, double *gain_im);
/* True the first time that omega is above the Nyquist frequency 1/(2T). */
int korvel_block_first_above_nyquist(korvel_block *block, double omega);

#ifdef __cplusplus
}
#endif

#endif
