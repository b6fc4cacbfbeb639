#!/bin/sh
# Rebuilds the accuracy test and rewrites the table of docs/accuracy.md
# between its markers with the measured maxima. The test run itself writes
# nothing: only `accuracy_tests --table FILE` measures every case into FILE,
# and it fails, leaving the document as it is, if a sample exceeds its bound.
set -eu
cd "$(dirname "$0")/../.."
cmake -S . -B build/accuracy -DCMAKE_BUILD_TYPE=Release
cmake --build build/accuracy --target accuracy_tests
build/accuracy/tests/accuracy/accuracy_tests --table build/accuracy/accuracy-table.md >/dev/null
awk -v table=build/accuracy/accuracy-table.md '
    /<!-- table begin -->/ { print; while ((getline line < table) > 0) print line; skip = 1; next }
    /<!-- table end -->/ { skip = 0 }
    !skip { print }
' docs/accuracy.md >docs/accuracy.md.new
mv docs/accuracy.md.new docs/accuracy.md
echo "accuracy: table written to docs/accuracy.md"
