#!/bin/sh
# Builds and runs every test: the Linux build and its test suite, then the
# further stages (sanitizers, fuzzing, the Windows build under Wine). Every
# build treats warnings as errors (KORVEL_WERROR=OFF in the environment
# turns that off).
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh test
jobs=$(nproc 2>/dev/null || echo 2)
werror="-DKORVEL_WERROR=${KORVEL_WERROR:-ON}"

echo "== Formatting (clang-format --dry-run with the project's .clang-format)"
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror

echo "== Linux build and tests"
cmake --preset default "$werror"
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs" -E tolvan_mpi_ranks

echo "== tolvan under mpirun: sweeps, Monte Carlo and errors across ranks against one process"
# Its own stage, so that a build that lost MPI fails here (no such test)
# instead of passing without it.
ctest --preset default -R tolvan_mpi_ranks

echo "== Installed tree, CMake package, pkg-config file, a model module built against it, Debian package"
tests/check_install.sh build/default

echo "== ngspice: the code model korvel.cm in Debian's ngspice (against tolvan, closed forms, faults, valgrind)"
# Fetches and configures the installed ngspice's Debian source into
# build/ngspice once; later runs reuse it.
cmake --preset ngspice "$werror"
cmake --build --preset ngspice -j "$jobs"
ctest --preset ngspice -j "$jobs"

echo "== AddressSanitizer and UndefinedBehaviorSanitizer build and tests"
cmake --preset sanitize "$werror"
cmake --build --preset sanitize -j "$jobs"
ctest --preset sanitize -j "$jobs"

echo "== ThreadSanitizer: the threaded tests (hosts on threads, -j)"
cmake --preset tsan "$werror"
cmake --build --preset tsan -j "$jobs" --target host_tests tolvan_cli_tests
ctest --preset tsan -j "$jobs"

echo "== Fuzzing the runtime (libFuzzer and UBSan, 60 s from the generated seed corpus)"
cmake --preset fuzz "$werror"
cmake --build --preset fuzz -j "$jobs"
python3 fuzz/make_corpus.py build/fuzz/seeds
mkdir -p build/fuzz/corpus
build/fuzz/fuzz/korvel_fuzz -max_total_time=60 -seed=1 -print_final_stats=1 \
    -artifact_prefix=build/fuzz/ build/fuzz/corpus build/fuzz/seeds

echo "== Windows x64 build (MinGW-w64) under Wine"
scripts/test-windows.sh
