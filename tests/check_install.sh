#!/bin/sh
# The installed tree and the Debian package, from a built Linux tree:
#  1. cmake --install into a temporary prefix gives the standard layout, and
#     the installed headers include nothing outside include/korvel/;
#  2. the archive is position-independent (it links into a shared object);
#  3. a C and a C++ unit compile against the installed headers alone, and a
#     C program links with pkg-config's flags and runs;
#  4. a consumer project finds the package (find_package(korvel 1.0)) in the
#     prefix alone, gets the floating-point flags, links korvel::ac_functions
#     and runs; a request for version 2 is refused;
#  5. the installed tolvan runs the installed module, and a model module
#     built out of tree against the prefix alone runs beside it
#     (tests/check_second_model.sh);
#  6. cpack -G DEB makes the package, whose control fields and files
#     (dpkg -x into a scratch root) are as above under /usr.
# Usage: check_install.sh [BUILD_DIR]   (default build/default)
set -eu
cd "$(dirname "$0")/.."
build="${1:-build/default}"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM
prefix="$tmp/prefix"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || { echo "check_install: no project version in $build/CMakeCache.txt" >&2; exit 1; }
failures=0
fail() {
    echo "check_install: $*" >&2
    failures=$((failures + 1))
}

# The files every installed tree holds, below its prefix.
check_layout() {
    root="$1"
    for f in \
        include/korvel/ac_functions.h \
        include/korvel/host_interface.h \
        lib/libac_functions.a \
        lib/cmake/korvel/korvelConfig.cmake \
        lib/cmake/korvel/korvelConfigVersion.cmake \
        lib/cmake/korvel/korvelTargets.cmake \
        lib/pkgconfig/korvel.pc \
        lib/korvel/KORVEL.so \
        lib/korvel/KORVEL.json \
        bin/tolvan \
        share/korvel/examples/lowpass_gain.cir \
        share/korvel/examples/lib/zblocks.lib \
        share/korvel/examples/second_model/CMakeLists.txt \
        share/doc/korvel/README.md \
        share/doc/korvel/LICENSE \
        share/doc/korvel/CHANGELOG.md \
        share/doc/korvel/architecture.md; do
        [ -f "$root/$f" ] || fail "$root: $f missing"
    done
    [ -x "$root/bin/tolvan" ] || fail "$root: bin/tolvan is not executable"
    headers=$(find "$root/include/korvel" -mindepth 1 -printf '%f\n' | sort | tr '\n' ' ')
    [ "$headers" = "ac_functions.h host_interface.h " ] ||
        fail "$root: include/korvel holds '$headers', not the two public headers"
    # Every quoted include must be a file beside the header; <...> only for
    # the C library.
    for h in "$root"/include/korvel/*.h; do
        grep -E '^[[:space:]]*#[[:space:]]*include' "$h" | while read -r line; do
            case "$line" in
            *'"'*)
                name=$(echo "$line" | sed 's/.*"\(.*\)".*/\1/')
                [ -f "$root/include/korvel/$name" ] || echo "$h: $line"
                ;;
            *'<math.h>'* | *'<stdint.h>'*) ;;
            *) echo "$h: $line" ;;
            esac
        done
    done >"$tmp/bad_includes"
    [ ! -s "$tmp/bad_includes" ] || fail "includes outside include/korvel: $(cat "$tmp/bad_includes")"
}

echo "== cmake --install into a temporary prefix"
cmake --install "$build" --prefix "$prefix" >"$tmp/install.log"
check_layout "$prefix"

echo "== The archive is position-independent"
c++ -shared -o "$tmp/pic.so" -Wl,--whole-archive "$prefix/lib/libac_functions.a" \
    -Wl,--no-whole-archive || fail "libac_functions.a does not link into a shared object"

echo "== C and C++ units against the installed headers"
cat >"$tmp/consumer.c" <<'EOF'
#include <korvel/host_interface.h>
#include <korvel/ac_functions.h>
#include <stdio.h>
#include <string.h>

/* The one host operation that the runtime calls. */
void ac_gcc_error_message(int zero, const char *message) {
    (void)zero;
    fprintf(stderr, "%s\n", message);
}

int main(void) {
    const ac_complex a = {1.0, 2.0}, b = {3.0, 4.0};
    const ac_complex p = ac_mul(a, b);
    model_instance instance;
    memset(&instance, 0, sizeof instance);
    printf("%.17g %.17g %d\n", p.re, p.im, instance.object_index);
    return !(p.re == -5.0 && p.im == 10.0);
}
EOF
cp "$tmp/consumer.c" "$tmp/consumer.cpp"
cc -std=c99 -Wall -Wextra -Werror -pedantic -I "$prefix/include" -c "$tmp/consumer.c" \
    -o "$tmp/consumer_c.o" || fail "a C99 unit does not compile against the installed headers"
c++ -std=c++17 -Wall -Wextra -Werror -pedantic -I "$prefix/include" -c "$tmp/consumer.cpp" \
    -o "$tmp/consumer_cpp.o" || fail "a C++17 unit does not compile against the installed headers"

pc="env PKG_CONFIG_PATH=$prefix/lib/pkgconfig PKG_CONFIG_LIBDIR=/nonexistent pkg-config"
[ "$($pc --modversion korvel)" = "$version" ] || fail "korvel.pc: version $($pc --modversion korvel)"
case " $($pc --cflags korvel) " in
*" -I$prefix/lib/pkgconfig/../../include "*"-ffp-contract=off "*) ;;
*) fail "korvel.pc: Cflags $($pc --cflags korvel)" ;;
esac
# shellcheck disable=SC2046 # the flags are words
cc -std=c99 $($pc --cflags korvel) -o "$tmp/consumer_pc" "$tmp/consumer.c" $($pc --libs korvel) &&
    [ "$("$tmp/consumer_pc")" = "-5 10 0" ] || fail "a C program built with pkg-config's flags fails"

echo "== A CMake consumer of find_package(korvel 1.0)"
mkdir -p "$tmp/project"
cp "$tmp/consumer.cpp" "$tmp/project/main.cpp"
cat >"$tmp/project/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(consumer CXX)
find_package(korvel 2.0 QUIET)
if(korvel_FOUND)
  message(FATAL_ERROR "korvel ${korvel_VERSION} was taken for version 2.0")
endif()
find_package(korvel 1.0 REQUIRED)
get_target_property(_options korvel::ac_functions INTERFACE_COMPILE_OPTIONS)
if(NOT "-ffp-contract=off" IN_LIST _options OR NOT "-fno-fast-math" IN_LIST _options)
  message(FATAL_ERROR "korvel::ac_functions carries the options '${_options}'")
endif()
message(STATUS "korvel ${korvel_VERSION} from ${korvel_DIR}")
add_executable(consumer main.cpp)
target_link_libraries(consumer PRIVATE korvel::ac_functions)
EOF
if cmake -S "$tmp/project" -B "$tmp/project/build" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
    >"$tmp/consumer.log" 2>&1 &&
    cmake --build "$tmp/project/build" >>"$tmp/consumer.log" 2>&1; then
    grep -q "korvel $version from $prefix/lib/cmake/korvel" "$tmp/consumer.log" ||
        fail "the consumer found another korvel package: $(grep 'korvel 1' "$tmp/consumer.log")"
    grep -q -- "-ffp-contract=off" "$tmp/project/build/compile_commands.json" ||
        fail "the consumer's compile command lacks -ffp-contract=off"
    [ "$("$tmp/project/build/consumer")" = "-5 10 0" ] || fail "the consumer gives a wrong product"
else
    cat "$tmp/consumer.log" >&2
    fail "the consumer project does not build"
fi

echo "== The installed tolvan with the installed module"
[ "$("$prefix/bin/tolvan" --version)" = "tolvan $version" ] || fail "installed tolvan --version"
"$prefix/bin/tolvan" "$prefix/share/korvel/examples/pole_sweep.cir" -q -j 1 \
    --library "$prefix/lib/korvel/KORVEL.so" --csv "$tmp/out" 2>"$tmp/tolvan.err" &&
    [ -s "$tmp/out/meas.csv" ] || fail "installed tolvan does not run an installed example: $(cat "$tmp/tolvan.err")"

echo "== A second model module built against the installed package"
tests/check_second_model.sh "$build" "$prefix" ||
    fail "the out-of-tree model module (tests/check_second_model.sh) fails"

echo "== cpack -G DEB"
(cd "$build" && cpack -G DEB -B "$tmp/package" >"$tmp/cpack.log" 2>&1) || {
    cat "$tmp/cpack.log" >&2
    fail "cpack -G DEB failed"
}
deb=$(find "$tmp/package" -maxdepth 1 -name "korvel_${version}_*.deb")
if [ -n "$deb" ]; then
    [ "$(dpkg-deb -f "$deb" Package)" = korvel ] || fail "$deb: Package field"
    [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$deb: Version field"
    [ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "$deb: no Maintainer field"
    case "$(dpkg-deb -f "$deb" Depends)" in
    *libklu1*libc6* | *libc6*libklu1*) ;;
    *) fail "$deb: Depends is '$(dpkg-deb -f "$deb" Depends)'" ;;
    esac
    dpkg -x "$deb" "$tmp/root"
    check_layout "$tmp/root/usr"
    outside=$(cd "$tmp/root" && find . -mindepth 1 -maxdepth 1 ! -name usr)
    [ -z "$outside" ] || fail "$deb: files outside /usr: $outside"
else
    fail "cpack made no korvel_${version}_*.deb"
fi

if [ "$failures" -ne 0 ]; then
    echo "check_install: $failures check(s) failed" >&2
    exit 1
fi
echo "check_install: the installed tree and the package are complete"
