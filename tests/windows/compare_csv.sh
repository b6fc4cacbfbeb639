#!/bin/sh
# Compares two CSV files of the same analysis cell by cell: the same rows and
# columns, text cells equal, numeric cells equal to a relative tolerance
# (default 1e-12) of the larger of the two values and of the largest value
# of that column in the reference: |a - b| <= tol * max(|a|, |b|, column).
# Two mathematics libraries differ by an ulp in sin and cos, so a value that
# is rounding noise beside its column (the imaginary part at a multiple of
# the sampling frequency, sin at a multiple of pi) differs relatively by far
# more; beside its column it is within the tolerance. For the same reason a
# spectrum's decibels and phase (NAME_db, NAME_deg) are compared only where
# its magnitude (NAME_mag) is not such noise. Infinities and NaNs must match
# as text.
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
BEGIN {
    # The reference whole: its rows, and each column largest magnitude.
    rows = 0
    while ((getline line < ref) > 0) {
        sub(/\r$/, "", line)
        reference_line[++rows] = line
        n = split(line, cell, ",")
        for (i = 1; i <= n; ++i) {
            if (rows == 1) {
                header[i] = cell[i]
                column_of[cell[i]] = i
            } else if (numeric(cell[i]) && abs(cell[i] + 0) > largest[i]) {
                largest[i] = abs(cell[i] + 0)
            }
        }
    }
    # A spectrum column of decibels or degrees: its magnitude column.
    for (i in header) {
        stem = header[i]
        if (sub(/_(db|deg)$/, "", stem) && ((stem "_mag") in column_of)) {
            magnitude_of[i] = column_of[stem "_mag"]
        }
    }
}
{
    if (NR > rows) {
        printf "%s: more rows than %s\n", name, ref
        bad = 1
        exit
    }
    n = split(reference_line[NR], want, ",")
    if (n != NF) {
        printf "%s:%d: %d columns, %s has %d\n", name, NR, NF, ref, n
        bad = 1
        next
    }
    for (i = 1; i <= NF; ++i) {
        got = $i
        if (numeric(got) && numeric(want[i])) {
            if (i in magnitude_of) {
                m = magnitude_of[i]
                if (abs(want[m] + 0) <= tol * largest[m]) {
                    continue # the decibels or phase of a noise bin
                }
            }
            a = got + 0
            b = want[i] + 0
            scale = abs(a) > abs(b) ? abs(a) : abs(b)
            scale = largest[i] > scale ? largest[i] : scale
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
    if (!bad && NR < rows) {
        printf "%s: fewer rows than %s\n", name, ref
        bad = 1
    }
    if (bad) {
        exit 1
    }
    printf "%s: %d rows, %d numeric cells within %s of the reference\n", name, NR, cells, tol
}'
