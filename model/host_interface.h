/* The contract between the host simulator and the KORVEL model.
 *
 * The host owns and lays out the three records below; the model reads or
 * writes only these fields, in this order. The host exports the 21
 * operations declared here; the model exports one symbol, the binding
 * record `elab_funcs`, through which the host finds everything else.
 */
#ifndef KORVEL_MODEL_HOST_INTERFACE_H
#define KORVEL_MODEL_HOST_INTERFACE_H

#include <math.h> /* the host's `cbrt` has the C library's name and signature */

#include "runtime/ac_functions.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Host records -------------------------------------------------------- */

typedef struct generic_record {
    double value;
} generic_record;

typedef struct quantity_record {
    double *value;          /* current real value */
    ac_complex *ac_value;   /* current complex AC value */
    int mode;               /* -1 input port, 1 output port */
    void *ztf;              /* host's z-domain transfer descriptor (quantity 2) */
    ac_complex ac_transfer; /* start value of the AC transfer fetch (quantity 2) */
} quantity_record;

typedef struct model_instance {
    generic_record **generics;    /* entry 0: the gain */
    quantity_record **quantities; /* 0 input port, 1 output port, 2 z-domain */
    int object_index;             /* written in step 1, read by the hook */
    int implicit_state_count;     /* set in phase -1, passed to the host in step 1 */
} model_instance;

typedef void (*elab_entry_fn)(model_instance *instance, int phase);
typedef void (*elab_step_fn)(model_instance *instance);
typedef void (*each_iter_fn)(model_instance *instance, int jacobian);
typedef void (*end_computed_fn)(model_instance *instance);

/* The binding record: six pointer-sized entries. */
typedef struct elab_funcs_record {
    elab_entry_fn elab_desent;           /* entry 1 */
    const void *unused[3];               /* entries 2 to 4: null */
    const elab_step_fn *elab_steps;      /* entry 5: null-terminated step table */
    const each_iter_fn *each_iter_table; /* entry 6: {DC/transient, AC, null} */
} elab_funcs_record;

/* Kind characters of fdr_reserve_mat_loc. */
enum { KORVEL_KIND_STATE = 83 /* 'S' */, KORVEL_KIND_CONNECTION = 67 /* 'C' */ };

/* ---- Host operations ----------------------------------------------------- */

#ifndef KORVEL_HOST_OP
#define KORVEL_HOST_OP
#endif

/* The host operations, listed once: X(return type, name, (parameters),
 * (arguments)). The declarations below, the Windows export list, the export
 * and import checks, the test hosts and the host's adapter all come from
 * this list. KORVEL_OWN_HOST_OPERATIONS are the 20 that this header
 * declares; the 21st, `cbrt`, has the C library's name and signature and is
 * declared by <math.h>. */
#define KORVEL_OWN_HOST_OPERATIONS(X)                                                              \
    X(void, orva_ask_for_implicit_states, (int count), (count))                                    \
    X(void, initialize_ztf_quantities, (model_instance * instance), (instance))                    \
    X(void, bb_RF_der, (void), ())                                                                 \
    X(int, index_objet_courant, (void), ())                                                        \
    X(void, Set_Deriv, (int order), (order))                                                       \
    X(void, orva_exchange_quantity_idx,                                                            \
      (int state, quantity_record *quantity, double start_value), (state, quantity, start_value))  \
    X(void, fdr_reserve_mat_loc, (int location, int kind1, int index1, int kind2, int index2),     \
      (location, kind1, index1, kind2, index2))                                                    \
    X(void *, vams_calloc, (int count, int size), (count, size))                                   \
    X(void, add_endComputed, (model_instance * instance, end_computed_fn hook, int code),          \
      (instance, hook, code))                                                                      \
    X(void, sim_update_qztf, (quantity_record * quantity), (quantity))                             \
    X(void, ac_update_scalar_ztf_qty, (quantity_record * quantity), (quantity))                    \
    X(void, Solve_State, (int state, double residual), (state, residual))                          \
    X(void, Solve_State_Complex, (int state, ac_complex residual), (state, residual))              \
    X(void, fas_add_mat_term_index, (int location, double value), (location, value))               \
    X(void, fas_add_mat_term_index_cmplx, (int location, ac_complex value), (location, value))     \
    X(double, get_fnz_deriv, (void *ztf), (ztf))                                                   \
    X(void, get_fnz_ac_deriv, (void *ztf, double *re, double *im), (ztf, re, im))                  \
    X(void, vhdl_update_fas_envir, (int object_index), (object_index))                             \
    X(int, IS_AC_MODE, (void), ())                                                                 \
    X(void, ac_gcc_error_message, (int zero, const char *message), (zero, message))

/* Every host operation the model imports: the 20 above and the cube root. */
#define KORVEL_HOST_OPERATIONS(X)                                                                  \
    KORVEL_OWN_HOST_OPERATIONS(X)                                                                  \
    X(double, cbrt, (double x), (x))

#define KORVEL_DECLARE_HOST_OPERATION_(type, name, parameters, arguments)                          \
    KORVEL_HOST_OP type name parameters;
KORVEL_OWN_HOST_OPERATIONS(KORVEL_DECLARE_HOST_OPERATION_)
#undef KORVEL_DECLARE_HOST_OPERATION_

#ifdef __cplusplus
}
#endif

#endif
