#!/bin/sh
# Reads KORVEL.dll's export and import tables with the cross toolchain's
# objdump and checks them:
#  - the export table holds elab_funcs and nothing else;
#  - the DLL imports, by name, every host operation from tolvan.exe and
#    nothing else from it, and no host operation from any other DLL (so the
#    runtime's cbrt is the host's, not the C runtime's);
#  - the mathematics functions that the runtime uses are imported from the C
#    runtime DLL, not linked in from MinGW-w64's static replacements.
# Usage: check_pe_tables.sh KORVEL.dll [objdump]
set -eu
module="$1"
objdump="${2:-x86_64-w64-mingw32-objdump}"

host_ops="orva_ask_for_implicit_states initialize_ztf_quantities bb_RF_der index_objet_courant
Set_Deriv orva_exchange_quantity_idx fdr_reserve_mat_loc vams_calloc add_endComputed
sim_update_qztf ac_update_scalar_ztf_qty Solve_State Solve_State_Complex fas_add_mat_term_index
fas_add_mat_term_index_cmplx get_fnz_deriv get_fnz_ac_deriv vhdl_update_fas_envir IS_AC_MODE
ac_gcc_error_message cbrt"

tables=$("$objdump" -p "$module")
fail=0
problem() {
    echo "$module: $*" >&2
    fail=1
}

# Export table: the lines after "[Ordinal/Name Pointer] Table" up to a blank line.
exports=$(printf '%s\n' "$tables" |
    awk '/\[Ordinal\/Name Pointer\] Table/ {on = 1; next} on && NF == 0 {on = 0} on {print $NF}')
[ "$exports" = "elab_funcs" ] || problem "exports are not exactly elab_funcs:" $exports

# Import table: "DLL:name" for every entry imported by name; an entry
# imported by ordinal has no name and shows up as "DLL:" and fails below.
imports=$(printf '%s\n' "$tables" | awk '
    /^[ \t]*DLL Name:/ {dll = $3; next}
    /^[ \t]*vma:/ && dll != "" {on = 1; next}
    on && NF == 0 {on = 0; dll = ""; next}
    on {print dll ":" (NF >= 3 ? $3 : "")}')
from_host=$(printf '%s\n' "$imports" | sed -n 's/^tolvan\.exe://p' | sort)
expected=$(printf '%s\n' $host_ops | sort)
if [ "$from_host" != "$expected" ]; then
    problem "imports from tolvan.exe differ from the host operations:"
    printf '%s\n' "$expected" >"${TMPDIR:-/tmp}/korvel_expected.$$"
    printf '%s\n' "$from_host" | diff "${TMPDIR:-/tmp}/korvel_expected.$$" - >&2 || true
    rm -f "${TMPDIR:-/tmp}/korvel_expected.$$"
fi
for op in $host_ops; do
    elsewhere=$(printf '%s\n' "$imports" | grep -v '^tolvan\.exe:' | grep ":$op\$" || true)
    [ -z "$elsewhere" ] || problem "host operation $op also imported as $elsewhere"
done
for fn in sqrt pow exp log sin cos atan2 sinh cosh floor ceil modf; do
    printf '%s\n' "$imports" | grep -q -i -x "msvcrt\.dll:$fn" ||
        problem "$fn is not imported from the C runtime DLL"
done

[ "$fail" -eq 0 ] || exit 1
echo "KORVEL.dll: exports elab_funcs only; imports the 21 host operations from tolvan.exe; mathematics functions from msvcrt.dll"
