#!/bin/sh
# Compares two CSV files of the same analysis cell by cell: the same rows and
# columns, text cells equal, numeric cells equal to a relative tolerance
# (default 1e-12): |a - b| <= tol * max(|a|, |b|). Zeros must match exactly,
# as must infinities and NaNs.
# Usage: compare_csv.sh REFERENCE.csv OTHER.csv [tolerance]
set -eu
reference="$1"
other="$2"
tolerance="${3:-1e-12}"
tr -d '\r' <"$other" | awk -F, -v tol="$tolerance" -v ref="$reference" -v name="$other" '
function numeric(s) {
    return s ~ /^[ \t]*[-+]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][-+]?[0-9]+)?[ \t]*$/
}
function special(s) {
    s = tolower(s)
    gsub(/[ \t]/, "", s)
    return s ~ /^[-+]?(inf|infinity|nan)$/
}
function abs(x) { return x < 0 ? -x : x }
{
    if ((getline line < ref) <= 0) {
        printf "%s: more rows than %s\n", name, ref
        bad = 1
        exit
    }
    sub(/\r$/, "", line)
    n = split(line, want, ",")
    if (n != NF) {
        printf "%s:%d: %d columns, %s has %d\n", name, NR, NF, ref, n
        bad = 1
        next
    }
    for (i = 1; i <= NF; ++i) {
        got = $i
        if (numeric(got) && numeric(want[i])) {
            a = got + 0
            b = want[i] + 0
            scale = abs(a) > abs(b) ? abs(a) : abs(b)
            if (abs(a - b) > tol * scale) {
                if (++shown <= 20) {
                    printf "%s:%d column %d: %s, reference %s\n", name, NR, i, got, want[i]
                }
                bad = 1
            }
            ++cells
        } else if (special(got) || special(want[i]) || got != want[i]) {
            g = tolower(got); w = tolower(want[i])
            gsub(/[ \t+]/, "", g); gsub(/[ \t+]/, "", w)
            if (g != w) {
                if (++shown <= 20) {
                    printf "%s:%d column %d: \"%s\", reference \"%s\"\n", name, NR, i, got, want[i]
                }
                bad = 1
            }
        }
    }
}
END {
    if (!bad && (getline line < ref) > 0) {
        printf "%s: fewer rows than %s\n", name, ref
        bad = 1
    }
    if (bad) {
        exit 1
    }
    printf "%s: %d rows, %d numeric cells within %s of the reference\n", name, NR, cells, tol
}'
