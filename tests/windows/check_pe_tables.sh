#!/bin/sh
# Reads KORVEL.dll's export and import tables with the cross toolchain's
# objdump and checks them:
#  - the export table holds elab_funcs and nothing else;
#  - the DLL imports, by name, every host operation from tolvan.exe and
#    nothing else from it, and no host operation from any other DLL (so the
#    runtime's cbrt is the host's, not the C runtime's);
#  - the mathematics functions that the runtime uses are imported from the C
#    runtime DLL, not linked in from MinGW-w64's static replacements.
# Usage: check_pe_tables.sh KORVEL.dll host_operations.txt [objdump]
# (host_operations.txt: the operations one to a line, as the build makes
# them from model/host_interface.h)
set -eu
module="$1"
host_ops=$(cat "${2:?usage: check_pe_tables.sh KORVEL.dll host_operations.txt [objdump]}")
objdump="${3:-x86_64-w64-mingw32-objdump}"
[ -n "$host_ops" ] || { echo "$2 lists no host operations" >&2; exit 1; }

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
echo "KORVEL.dll: exports elab_funcs only; imports every host operation from tolvan.exe; mathematics functions from msvcrt.dll"
