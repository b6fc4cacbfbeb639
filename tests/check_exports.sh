#!/bin/sh
# The module must define and export elab_funcs and nothing else, and must
# leave the host operations undefined for the host executable to supply.
set -eu
module="$1"
defined=$(nm -D --defined-only "$module" | awk '{print $NF}' | grep -v -x -E '_init|_fini' || true)
if [ "$defined" != "elab_funcs" ]; then
    echo "module exports more than elab_funcs:" >&2
    echo "$defined" >&2
    exit 1
fi
undefined=$(nm -D --undefined-only "$module" | awk '{print $NF}' | sed 's/@.*//')
for op in orva_ask_for_implicit_states initialize_ztf_quantities bb_RF_der index_objet_courant \
          Set_Deriv orva_exchange_quantity_idx fdr_reserve_mat_loc vams_calloc add_endComputed \
          sim_update_qztf ac_update_scalar_ztf_qty Solve_State Solve_State_Complex \
          fas_add_mat_term_index fas_add_mat_term_index_cmplx get_fnz_deriv get_fnz_ac_deriv \
          vhdl_update_fas_envir IS_AC_MODE ac_gcc_error_message cbrt; do
    if ! echo "$undefined" | grep -q -x "$op"; then
        echo "host operation $op is not imported by the module" >&2
        exit 1
    fi
done
echo "exports: elab_funcs only; host operations imported"
