/* The KORVEL model unit's own entries, for the binding record and for tests.
 * None of these is exported from the module; only `elab_funcs` is. */
#ifndef KORVEL_MODEL_KORVEL_MODEL_H
#define KORVEL_MODEL_KORVEL_MODEL_H

#include "model/export.h"
#include "model/host_interface.h"

#ifdef __cplusplus
extern "C" {
#endif

KORVEL_EXPORT extern const elab_funcs_record elab_funcs;

extern const elab_step_fn ams__elab_orva[5];
extern const each_iter_fn ams__each_iter_fct_t[3];

/* Block from the host's allocator, replaced by every phase-0 call. */
extern void *rg;

void elab_desent(model_instance *instance, int phase);
void ams__elab_orva_1(model_instance *instance);
void ams__elab_orva_2(model_instance *instance);
void ams__elab_orva_3(model_instance *instance);
void ams__each_iter(model_instance *instance, int jacobian);
void ams__each_iter_AC(model_instance *instance, int jacobian);
void ams__compute_explicit(model_instance *instance);
void ams__ac_compute_explicit(model_instance *instance);
void ams__end_computed(model_instance *instance);
ac_complex sim_ztf_get_ac_orva_numden(void *ztf, ac_complex start);

#ifdef __cplusplus
}
#endif

#endif
