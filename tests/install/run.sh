#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs a build tree into a temporary prefix, checks what was installed, and builds a small
# consumer against it, once through pkg-config and once through find_package(ddns), then runs
# both without LD_LIBRARY_PATH, and a C program and a dlopen program against the C interface.
#   run.sh BUILD_DIR CXX [FLAGS] [CC]
#   DDNS_CONSUMER_CMAKE_ARGS   further arguments for configuring the find_package consumer
# FLAGS are added to every consumer compile and link (a sanitizer build's libraries need them).
set -euo pipefail

build_dir="$(cd "$1" && pwd -P)"
cxx="$2"
cc="${4:-cc}"
read -r -a extra <<<"${3:-}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)"
source_dir="$(cd "$here/../.." && pwd -P)"
work="$(mktemp -d "${TMPDIR:-/tmp}/ddns-install-test.XXXXXX")"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
# The consumers name only libddns, as a consumer of DDNS_* alone does when its linker drops
# unused libraries: libddns.so must find libutillib.so by itself.
link_flags=(-Wl,--as-needed)

fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build_dir" --prefix "$prefix" >"$work/install.log" || {
    cat "$work/install.log" >&2
    fail "cmake --install"
}

libdir="$(dirname "$(find "$prefix" -name 'libddns.so' | head -n1)")"
[ -n "$libdir" ] && [ -d "$libdir" ] || fail "libddns.so not installed"
for lib in ddns utillib; do
    [ -e "$libdir/lib$lib.so" ] || fail "lib$lib.so not installed"
    soname="$(readelf -d "$libdir/lib$lib.so" | sed -n 's/.*Library soname: \[\(.*\)\].*/\1/p')"
    [[ "$soname" =~ ^lib$lib\.so\.[0-9]+$ ]] || fail "SONAME of lib$lib.so is '$soname'"
    [ -e "$libdir/$soname" ] || fail "$soname link not installed"
done
# The libraries it loads: the utility library by its SONAME, libuuid and the runtimes; no libmd,
# which the device need not carry.
for lib in ddns utillib; do
    while read -r needed; do
        case "$needed" in
        libutillib.so.1) [ "$lib" = ddns ] || fail "libutillib.so needs itself" ;;
        libuuid.so.1 | libstdc++.so.6 | libgcc_s.so.1 | libc.so.6 | libm.so.6 | ld-*.so.* | ld.so.*) ;;
        libasan.so.* | libubsan.so.* | libtsan.so.*) ;;
        *) fail "lib$lib.so needs $needed" ;;
        esac
    done < <(readelf -d "$libdir/lib$lib.so" | sed -n 's/.*Shared library: \[\(.*\)\].*/\1/p')
done
readelf -d "$libdir/libddns.so" | grep -q 'Shared library: \[libutillib\.so\.1\]' ||
    fail "libddns.so does not name libutillib.so.1"
if readelf --dyn-syms -W "$libdir/libddns.so" | grep -q 'LIBMD'; then
    fail "libddns.so binds symbols of libmd"
fi
for sym in MD5Init MD5Update MD5Final; do
    readelf --dyn-syms -W "$libdir/libutillib.so" | grep -qE " FUNC +GLOBAL +DEFAULT +[0-9]+ $sym\$" ||
        fail "libutillib.so does not export $sym"
done

# Installed as built, with symbols; --strip strips (the distribution's build keeps the debug
# data for its own packages).
for f in "$libdir/libddns.so" "$libdir/libutillib.so" "$prefix/bin/ddns-client"; do
    readelf -S -W "$(readlink -f "$f")" | grep -q ' \.symtab ' || fail "$f installed stripped"
done
cmake --install "$build_dir" --prefix "$work/stripped" --strip >"$work/install-strip.log" || {
    cat "$work/install-strip.log" >&2
    fail "cmake --install --strip"
}
for f in $(find "$work/stripped" -name 'lib*.so.*.*' -type f) "$work/stripped/bin/ddns-client"; do
    ! readelf -S -W "$f" | grep -q ' \.symtab ' || fail "$f not stripped by --strip"
done

# The components, each installed on its own: runtime the shared libraries under their SONAMEs
# (the TLS module among them), development the headers, the unversioned links and the package
# files, client ddns-client and its manual page. Together they are the whole install, and no
# file is in two.
lib="${libdir#"$prefix"/}"
(cd "$prefix" && find . ! -type d -printf '%P\n' | sort) >"$work/whole.list"
for component in runtime development client; do
    cmake --install "$build_dir" --prefix "$work/$component" --component "$component" \
        >"$work/install-$component.log" || {
        cat "$work/install-$component.log" >&2
        fail "cmake --install --component $component"
    }
    (cd "$work/$component" && find . ! -type d -printf '%P\n' | sort) >"$work/$component.list"
    while IFS= read -r f; do
        case "$component:$f" in
        runtime:"$lib"/lib*.so.[0-9]*) ;;
        development:include/ddns/*.h | development:"$lib"/lib*.so | \
            development:"$lib"/pkgconfig/ddns.pc | development:"$lib"/cmake/ddns/*.cmake) ;;
        client:bin/ddns-client | client:share/man/man1/ddns-client.1) ;;
        *) fail "component $component installs $f" ;;
        esac
    done <"$work/$component.list"
done
runtime_want=(libddns.so.1 libutillib.so.1)
if [ -e "$build_dir/lib/libddns_tls.so.1" ]; then runtime_want+=(libddns_tls.so.1); fi
for f in "${runtime_want[@]}"; do
    grep -qxF "$lib/$f" "$work/runtime.list" || fail "component runtime lacks $lib/$f"
done
for f in include/ddns/ddns.h "$lib/libddns.so" "$lib/pkgconfig/ddns.pc" "$lib/cmake/ddns/ddnsConfig.cmake"; do
    grep -qxF "$f" "$work/development.list" || fail "component development lacks $f"
done
grep -qxF bin/ddns-client "$work/client.list" || fail "component client lacks bin/ddns-client"
twice="$(sort "$work"/{runtime,development,client}.list | uniq -d)"
[ -z "$twice" ] || fail "in two components: $twice"
sort "$work"/{runtime,development,client}.list | cmp -s - "$work/whole.list" ||
    fail "the components are not the whole install: $(sort "$work"/{runtime,development,client}.list | diff - "$work/whole.list" | grep '^[<>]' | tr '\n' ' ')"
# The runtime alone serves a program that loads the library: it finds its utility library.
"$cc" -std=c99 -Wall -Wextra -pedantic -Werror "${extra[@]}" "$here/consumer/dlopen_c.c" \
    -o "$work/consumer-dlopen" -I"$prefix/include/ddns" ${CMAKE_DL_LIBS:--ldl} ||
    fail "dlopen consumer"
env -u LD_LIBRARY_PATH "$work/consumer-dlopen" "$work/runtime/$lib/libddns.so.1" \
    >"$work/run.out" 2>&1 || fail "dlopen consumer of the runtime component: $(cat "$work/run.out")"
grep -q '^consumer ok$' "$work/run.out" ||
    fail "dlopen consumer of the runtime component: $(cat "$work/run.out")"

runpath="$(readelf -d "$libdir/libddns.so" | sed -n 's/.*Library runpath: \[\(.*\)\].*/\1/p')"
[ "$runpath" = '$ORIGIN' ] || fail "run path of libddns.so is '$runpath', want \$ORIGIN"

# Headers only in include/ddns/, and only the public ones: the interface of include/, the
# provider base and classes (ddns/*_ddns.h), the platform helpers and the stand-in's utillib.h.
stray="$(find "$prefix/include" -mindepth 1 -maxdepth 1 ! -name ddns)"
[ -z "$stray" ] || fail "installed at the top of include/: $stray"
incdir="$prefix/include/ddns"
public=(ddns.h ddns_c.h ddns_types.h ddns_version.h ddns_export.h PFHelper.h PFTime.h base64.h
    utillib.h)
for h in "$source_dir"/ddns/*_ddns.h; do public+=("$(basename "$h")"); done
want="$(printf '%s\n' "${public[@]}" | sort)"
got="$(find "$incdir" -type f -printf '%P\n' | sort)"
[ "$got" = "$want" ] ||
    fail "installed headers are not the public ones: $(diff <(echo "$want") <(echo "$got") | grep '^[<>]' | tr '\n' ' ')"
# No other header of the tree anywhere in the install (client_state.h, ddns_transport.h,
# tls_module.h, ddns_manager.h and the other internal ones).
while IFS= read -r h; do
    name="$(basename "$h")"
    [[ " ${public[*]} " == *" $name "* ]] && continue
    found="$(find "$prefix" -name "$name")"
    [ -z "$found" ] || fail "internal header installed: ${found#"$prefix"/}"
done < <(find "$source_dir/ddns" "$source_dir/tls" "$source_dir/base_component" \
    "$source_dir/tools" -name '*.h')

# Nothing installed names the build machine's trees or the libraries it linked with.
machine_paths=("$source_dir" "$build_dir")
for var in LIBUUID_LIBRARY; do
    path="$(sed -n "s/^$var:FILEPATH=//p" "$build_dir/CMakeCache.txt")"
    [ -n "$path" ] && machine_paths+=("$path")
done
# A sanitizer's reports name the source files, so its instrumented binaries keep their paths:
# only the other files of such a build are checked.
sanitized=0
if [[ " ${3:-} " == *" -fsanitize="* ]]; then sanitized=1; fi
for path in "${machine_paths[@]}"; do
    hits=()
    while IFS= read -r f; do
        if ((sanitized)) && [ "$(head -c 4 "$f" | od -An -c | tr -d ' ')" = '177ELF' ]; then
            continue
        fi
        hits+=("$f")
    done < <(grep -rlaF -e "$path" "$prefix" || true)
    ((${#hits[@]} == 0)) || fail "'$path' appears in: ${hits[*]}"
done
# The package and pkg-config files hold no absolute path at all.
for f in $(find "$prefix" -name '*.cmake' -o -name '*.pc'); do
    hits="$(grep -nE '(^|[[:space:]"=:;(])/[A-Za-z]' "$f" || true)"
    [ -z "$hits" ] || fail "absolute path in ${f#"$prefix"/}: $hits"
done

"$prefix/bin/ddns-client" --version | grep -q '^ddns-client ' || fail "installed ddns-client"

# The manual page: installed, shown by man without warnings, every option of --help in it.
page="$(find "$prefix" -path '*/man1/ddns-client.1*' | head -n1)"
[ -n "$page" ] || fail "man1/ddns-client.1 not installed"
MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$page" >"$work/man.txt" 2>"$work/man.err" ||
    fail "man -l $page: $(cat "$work/man.err")"
[ ! -s "$work/man.err" ] || fail "man -l $page warns: $(cat "$work/man.err")"
grep -q '^NAME' "$work/man.txt" && grep -q 'ddns-client - ' "$work/man.txt" ||
    fail "man -l shows no NAME section"
for option in $("$prefix/bin/ddns-client" --help | grep -oE -- '--[a-z][a-z-]+' | sort -u); do
    grep -qF -e "$option" "$work/man.txt" || fail "$option of --help is not in the manual page"
done
for section in SYNOPSIS OPTIONS 'EXIT STATUS' SIGNALS ENVIRONMENT FILES; do
    grep -q "^$section" "$work/man.txt" || fail "manual page lacks $section"
done

# Every installed header compiles on its own against the installed tree.
for h in "$incdir"/*.h; do
    printf '#include "%s"\n' "$(basename "$h")" >"$work/one.cpp"
    "$cxx" -std=c++17 -fsyntax-only -Wall -Werror "${extra[@]}" -I"$incdir" "$work/one.cpp" ||
        fail "$(basename "$h") does not compile on its own"
    # No installed header needs libmd's files.
    deps="$("$cxx" -std=c++17 -M "${extra[@]}" -I"$incdir" "$work/one.cpp")"
    [[ "$deps" != *md5.h* ]] || fail "$(basename "$h") includes md5.h"
done
# The C interface compiles as C99 and as C++, pedantic, on its own.
printf '#include "ddns_c.h"\nint main(void) { return ddns_is_run(); }\n' >"$work/c_only.c"
"$cc" -std=c99 -Wall -Wextra -pedantic -Werror -fsyntax-only -I"$incdir" "$work/c_only.c" ||
    fail "ddns_c.h does not compile as C99"
cp "$work/c_only.c" "$work/c_only.cpp"
for std in c++11 c++17; do
    "$cxx" -std=$std -Wall -Wextra -pedantic -Werror -fsyntax-only -I"$incdir" "$work/c_only.cpp" ||
        fail "ddns_c.h does not compile as $std"
done
# The package files name no libmd.
if grep -rlq -e libmd -e Findlibmd "$libdir/pkgconfig" "$libdir/cmake"; then
    fail "the package files name libmd"
fi

# Runs a consumer as an integrator would: no LD_LIBRARY_PATH, and it names only libddns.
run_consumer() {
    local exe="$1" how="$2"
    readelf -d "$exe" | grep -q 'Shared library: \[libddns\.so\.' || fail "$how: no libddns"
    if readelf -d "$exe" | grep -q 'Shared library: \[libutillib'; then
        fail "$how: the consumer names libutillib itself, so its run path would hide the fault"
    fi
    env -u LD_LIBRARY_PATH "$exe" >"$work/run.out" 2>&1 || fail "$how: $(cat "$work/run.out")"
    grep -q '^consumer ok$' "$work/run.out" || fail "$how: $(cat "$work/run.out")"
}

# pkg-config, with the run path README.md gives.
export PKG_CONFIG_PATH="$libdir/pkgconfig"
flags="$(pkg-config --cflags --libs ddns)" || fail "pkg-config --cflags --libs ddns"
cflags_dir="$(pkg-config --cflags-only-I ddns | sed -n 's/^-I\([^ ]*\).*/\1/p')"
[ -n "$cflags_dir" ] && [ "$(cd "$cflags_dir" && pwd -P)" = "$(cd "$incdir" && pwd -P)" ] ||
    fail "pkg-config --cflags does not name include/ddns: $flags"
# shellcheck disable=SC2086
"$cxx" -std=c++17 -Wall -Werror "${extra[@]}" "${link_flags[@]}" "$here/consumer/consumer.cpp" \
    -o "$work/consumer-pc" $flags -Wl,-rpath,"$libdir" || fail "consumer built with: $flags"
run_consumer "$work/consumer-pc" "consumer built with pkg-config"
# Only the package's own .pc is visible: a Requires of something else would fail here.
PKG_CONFIG_LIBDIR="$libdir/pkgconfig" pkg-config --cflags --libs ddns >/dev/null ||
    fail "pkg-config needs more than ddns.pc"

# A C program, built with the C compiler against the installed C interface.
# shellcheck disable=SC2086
"$cc" -std=c99 -Wall -Wextra -pedantic -Werror "${extra[@]}" "${link_flags[@]}" \
    "$here/consumer/consumer_c.c" -o "$work/consumer-c" $flags -Wl,-rpath,"$libdir" ||
    fail "C consumer built with: $flags"
run_consumer "$work/consumer-c" "C consumer"
# A program that only loads the library at run time (built above).
env -u LD_LIBRARY_PATH "$work/consumer-dlopen" "$libdir/libddns.so.1" >"$work/run.out" 2>&1 ||
    fail "dlopen consumer: $(cat "$work/run.out")"
grep -q '^consumer ok$' "$work/run.out" || fail "dlopen consumer: $(cat "$work/run.out")"

# find_package(ddns). A cross build names its toolchain file (and sysroot) here, and the
# prefix becomes one of the roots that the toolchain lets CMake search.
read -r -a consumer_args <<<"${DDNS_CONSUMER_CMAKE_ARGS:-}"
if ((${#consumer_args[@]})); then consumer_args+=(-DCMAKE_FIND_ROOT_PATH="$prefix"); fi
cmake -S "$here/consumer" -B "$work/consumer-build" -DCMAKE_CXX_COMPILER="$cxx" \
    "${consumer_args[@]}" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_FLAGS="${3:-}" \
    -DCMAKE_EXE_LINKER_FLAGS="${3:-} ${link_flags[*]}" >"$work/consumer.log" 2>&1 || {
    cat "$work/consumer.log" >&2
    fail "configuring the find_package consumer"
}
cmake --build "$work/consumer-build" >>"$work/consumer.log" 2>&1 || {
    cat "$work/consumer.log" >&2
    fail "building the find_package consumer"
}
run_consumer "$work/consumer-build/consumer" "consumer built with find_package"
echo "install test passed"
