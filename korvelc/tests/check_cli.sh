#!/bin/sh
# korvelc on the command line: a module with an error gives its one line and
# exit status 2 and writes nothing; a good one writes its four files, the
# same bytes on a second run.
# Usage: check_cli.sh KORVELC MODULE.va
set -u
korvelc=$1
good=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM
failures=0
fail() {
    echo "check_cli: $*" >&2
    failures=$((failures + 1))
}

printf 'module M(in, out);\ninput in; output out; electrical in, out;\nanalog V(out) <+ ddt(V(in));\nendmodule\n' >"$tmp/bad.va"
status=0
"$korvelc" "$tmp/bad.va" -o "$tmp/bad" 2>"$tmp/bad.err" || status=$?
[ "$status" -eq 2 ] || fail "an error exits with $status, not 2"
[ "$(cat "$tmp/bad.err")" = "$tmp/bad.va:3:18: error: ddt is not supported (the model has no time derivative)" ] ||
    fail "the error line is '$(cat "$tmp/bad.err")'"
[ ! -e "$tmp/bad" ] || fail "an error still writes $(ls "$tmp/bad")"

"$korvelc" "$good" -o "$tmp/a" || fail "the good module does not compile"
"$korvelc" "$good" -o "$tmp/b" || fail "the good module does not compile twice"
[ "$(ls -A "$tmp/a" | wc -l)" -eq 4 ] || fail "the output folder holds: $(ls -A "$tmp/a")"
diff -r "$tmp/a" "$tmp/b" >&2 || fail "a second run writes other bytes"

mkdir -p "$tmp/blocked/SOFTLIM.json"
status=0
"$korvelc" "$good" -o "$tmp/blocked" 2>"$tmp/blocked.err" || status=$?
[ "$status" -eq 1 ] || fail "a folder in the way of a file: status $status, not 1"
[ "$(ls -A "$tmp/blocked")" = SOFTLIM.json ] ||
    fail "a folder in the way of one file, and still written: $(ls -A "$tmp/blocked")"

status=0
"$korvelc" "$good" -o "$tmp/c" --model OTHER 2>"$tmp/name.err" || status=$?
[ "$status" -eq 2 ] && [ ! -e "$tmp/c" ] || fail "--model with another name: status $status"

[ "$failures" -eq 0 ] || exit 1
echo "check_cli: errors write nothing, output is the same bytes each run"
