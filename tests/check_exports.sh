#!/bin/sh
# The module must define and export elab_funcs and nothing else, and must
# leave the host operations undefined for the host executable to supply.
# Usage: check_exports.sh KORVEL.so host_operations.txt
# (the operations one to a line, as the build makes them from
# model/host_interface.h)
set -eu
module="$1"
host_ops=$(cat "${2:?usage: check_exports.sh KORVEL.so host_operations.txt}")
[ -n "$host_ops" ] || { echo "$2 lists no host operations" >&2; exit 1; }
defined=$(nm -D --defined-only "$module" | awk '{print $NF}' | grep -v -x -E '_init|_fini' || true)
if [ "$defined" != "elab_funcs" ]; then
    echo "module exports more than elab_funcs:" >&2
    echo "$defined" >&2
    exit 1
fi
undefined=$(nm -D --undefined-only "$module" | awk '{print $NF}' | sed 's/@.*//')
for op in $host_ops; do
    if ! echo "$undefined" | grep -q -x "$op"; then
        echo "host operation $op is not imported by the module" >&2
        exit 1
    fi
done
echo "exports: elab_funcs only; host operations imported"
