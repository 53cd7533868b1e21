#!/usr/bin/env bash
# cmake/libpng-from-debian.sh TARGET [--check]: the static zlib and libpng that skyload
# links when it is built for TARGET, mingw-w64-i686 (skyload.exe) or wasm32-emscripten
# (the web page's skyload). Debian has no libpng for either, and its MinGW zlib
# (libz-mingw-w64-dev) lacks the security fixes of Debian's own zlib; so this builds both
# from Debian's own source packages (zlib, then libpng1.6 against it, each with Debian's
# patches) with the toolchain cmake/TARGET.cmake, and installs them into a cache that
# every build tree of the user shares, outside the tree so that a fresh clone or `make
# clean` does not build them again: they change only with Debian's source.
#
#   ${SKY_DEPS_DIR:-$HOME/.cache/skytools}/TARGET/
#       zlib-VERSION/     include/, lib/libz.a, LICENSE and SOURCE (the source package and
#                         its version, which the zip's notices name)
#       libpng-VERSION/   include/, lib/libpng16.a, LICENSE (libpng's, for the zip) and SOURCE
#                         (each: .unfetchable lists newer versions whose source apt could
#                         not fetch)
#       zlib, libpng      links to the ones in use, where cmake/TARGET.cmake looks
#       build.log         the last build's output
#
# `make windows` and `make web` run it before configuring their preset, so `make
# check-windows`, `make check-web`, `make test`, `make dist` and CI do too. For each library it builds the newest version
# whose source apt can fetch, falling back to older ones apt lists (a new revision's
# source has been missing from the archive before), and does nothing when that version is
# in the cache. Removing the directory forces a rebuild. The source comes through
# `apt-get source`, which needs a deb-src entry: as root, one is added for each of
# Debian's own deb entries.
#
# With --check it only says, in one line and with status 1, when it could not get the
# sources: not root, no deb-src entry and nothing in the cache (tests/prerequisites).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
target=${1:-}
case "$target" in
mingw-w64-i686) for_whom="MinGW"; compiler=i686-w64-mingw32-gcc; compiler_package=g++-mingw-w64-i686 ;;
wasm32-emscripten) for_whom="WebAssembly"; compiler=emcc; compiler_package=emscripten ;;
*)
    echo "usage: $0 mingw-w64-i686|wasm32-emscripten [--check]" >&2
    exit 2
    ;;
esac
shift
toolchain=$here/$target.cmake
# Emscripten's optimizer needs acorn from Debian's own node-module folder, which a node
# that is not Debian's does not search (cmake/wasm32-emscripten.cmake says the same to
# the programs' link).
if [ "$target" = wasm32-emscripten ]; then
    export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
fi
cache=${SKY_DEPS_DIR:-${HOME:-}/.cache/skytools}/$target
jobs=${JOBS:-2}

# The library being provided (zlib or libpng) and its source package, set by provide().
name=libpng
package=libpng1.6

say() { echo "$name for $for_whom: $*"; }
fail() {
    echo "$name for $for_whom: $*" >&2
    exit 1
}

# The versions of the source package apt knows, newest first, each once.
source_versions() {
    local version sorted=() i
    while read -r version; do
        for i in "${!sorted[@]}"; do
            if [ "$version" = "${sorted[i]}" ]; then
                continue 2
            fi
            if dpkg --compare-versions "$version" gt "${sorted[i]}"; then
                sorted=("${sorted[@]:0:i}" "$version" "${sorted[@]:i}")
                continue 2
            fi
        done
        sorted+=("$version")
    done < <(apt-cache showsrc "$package" 2>/dev/null | sed -n 's/^Version: //p')
    if [ ${#sorted[@]} -gt 0 ]; then
        printf '%s\n' "${sorted[@]}"
    fi
}

has_deb_src() {
    grep -qsE '^[[:space:]]*deb-src[[:space:]]|^Types:.*[[:space:]]deb-src([[:space:]]|$)' \
        /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources
}

# A deb-src entry for each deb entry of Debian's own archive, told by its suite (the
# release's code name, alone or with a suffix such as -updates or -security). Entries of
# other archives are left out: few of them publish sources, and a missing one would make
# every apt-get update fail. Both formats, deb822 (.sources) and one-line (.list).
add_deb_src() {
    local codename
    # shellcheck source=/dev/null
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    [ -n "$codename" ] || fail "cannot tell the Debian release from /etc/os-release; add a deb-src entry to apt's sources and run apt-get update"
    local files=(/etc/apt/sources.list.d/*.sources) lists=(/etc/apt/sources.list /etc/apt/sources.list.d/*.list)
    local stanzas="" lines=""
    if [ -e "${files[0]}" ]; then
        stanzas=$(awk -v codename="$codename" '
            function flush() {
                if (types ~ /(^| )deb( |$)/ && enabled != "no" && suites ~ ("(^| )" codename "([-/][^ ]*)?( |$)"))
                    printf "%s\n", text
                text = ""; types = ""; suites = ""; enabled = ""
            }
            FNR == 1 { flush() }
            /^[[:space:]]*$/ { flush(); next }
            /^#/ { next }
            /^Types:/ {
                types = $0; sub(/^Types:[[:space:]]*/, "", types); gsub(/[[:space:]]+/, " ", types)
                text = text "Types: deb-src\n"; next
            }
            /^Suites:/ { suites = $0; sub(/^Suites:[[:space:]]*/, "", suites); gsub(/[[:space:]]+/, " ", suites) }
            /^Enabled:/ { enabled = tolower($2) }
            { text = text $0 "\n" }
            END { flush() }' "${files[@]}")
    fi
    lines=$({ cat "${lists[@]}" 2>/dev/null || true; } | awk -v codename="$codename" '
        $1 != "deb" { next }
        {
            # deb [options] URI SUITE COMPONENT...: the options, if any, may hold spaces.
            uri = 2
            if ($2 ~ /^\[/) { while (uri < NF && $uri !~ /\]$/) uri++; uri++ }
            if ($(uri + 1) ~ ("^" codename "([-/].*)?$")) { sub(/^deb/, "deb-src"); print }
        }')
    [ -n "$stanzas$lines" ] || fail "apt has no deb entry of Debian $codename to derive a deb-src entry from; add one and run apt-get update"
    local note="# Added by skytools' cmake/libpng-from-debian.sh: the source of Debian's own packages, for apt-get source."
    if [ -n "$stanzas" ]; then
        printf '%s\n%s\n' "$note" "$stanzas" >/etc/apt/sources.list.d/skytools-deb-src.sources
    fi
    if [ -n "$lines" ]; then
        printf '%s\n%s\n' "$note" "$lines" >/etc/apt/sources.list.d/skytools-deb-src.list
    fi
    say "added deb-src entries in /etc/apt/sources.list.d/skytools-deb-src.*; running apt-get update"
}

# The version of the library in use, if the cache holds a whole build.
cached_version() {
    local target
    target=$(readlink "$cache/$name" 2>/dev/null) || return 1
    [ -f "$cache/$target/.complete" ] || return 1
    echo "${target#"$name"-}"
}

use() {
    ln -sfn "$name-$1" "$cache/$name.new"
    mv -T "$cache/$name.new" "$cache/$name"
}

# Fetches and unpacks the source of VERSION in the current directory; false when apt
# cannot fetch it. dpkg-source applies Debian's patches. apt has checked every file
# against the archive's signed index; dpkg-source's warning that it cannot check the
# .dsc's own signature (without debian-keyring) goes to the log.
fetch() {
    local version=$1 dsc
    apt-get source --download-only -qq "$package=$version" >>"$cache/build.log" 2>&1 || return 1
    dsc=$(ls ./*.dsc)
    dpkg-source -x "$dsc" src >>"$cache/build.log" 2>&1 ||
        fail "dpkg-source could not unpack $dsc (see $cache/build.log)"
}

# zlib's static library alone, Release, with the programs' own toolchain; its headers
# (zconf.h as zlib's build makes it) and licence beside it.
build_zlib() {
    local prefix=$1 library config
    if [ "$target" = wasm32-emscripten ]; then
        # zlib's CMake build wants a shared library, which Emscripten cannot make: its own
        # configure script, run through Emscripten's wrappers, builds the static one.
        (cd src && emconfigure ./configure --static && emmake make -j"$jobs" libz.a) \
            >>"$cache/build.log" 2>&1 || return 1
        library=src/libz.a
        config=src/zconf.h
    else
        cmake -S src -B build --toolchain "$toolchain" -DSKY_BUILDING_DEPENDENCY=ON \
            -DCMAKE_BUILD_TYPE=Release >>"$cache/build.log" 2>&1 &&
            cmake --build build --target zlibstatic -j"$jobs" >>"$cache/build.log" 2>&1 || return 1
        library=build/libzlibstatic.a
        config=build/zconf.h
    fi
    mkdir -p "$prefix/include" "$prefix/lib" &&
        cp src/zlib.h "$config" "$prefix/include/" &&
        cp "$library" "$prefix/lib/libz.a" &&
        cp src/LICENSE "$prefix/LICENSE"
}

# libpng's static library alone, no shared one, no tests, no programs; Release, as the
# programs are. The toolchain is the programs' own, which finds the zlib built above.
build_libpng() {
    local prefix=$1
    cmake -S src -B build --toolchain "$toolchain" -DSKY_BUILDING_DEPENDENCY=ON \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
        -DSKIP_INSTALL_EXECUTABLES=ON -DSKIP_INSTALL_PROGRAMS=ON -DSKIP_INSTALL_FILES=ON \
        >>"$cache/build.log" 2>&1 &&
        cmake --build build -j"$jobs" >>"$cache/build.log" 2>&1 &&
        cmake --install build >>"$cache/build.log" 2>&1 &&
        cp src/LICENSE "$prefix/LICENSE"
}

check_only=false
if [ "${1:-}" = --check ]; then
    check_only=true
elif [ $# -gt 0 ]; then
    echo "usage: $0 mingw-w64-i686|wasm32-emscripten [--check]" >&2
    exit 2
fi

command -v $compiler >/dev/null || fail "$compiler is missing (apt-get install $compiler_package)"
command -v dpkg-source >/dev/null || fail "dpkg-source is missing (apt-get install dpkg-dev)"

# Provides the library NAME from the source package PACKAGE: the version in the cache,
# or a new build of it.
provide() {
    name=$1
    package=$2
    local versions current unfetchable failed version work started prefix old
    mapfile -t versions < <(source_versions)
    if [ ${#versions[@]} -eq 0 ]; then
        # Without a source to compare with, what the cache holds is the best there is.
        if current=$(cached_version); then
            $check_only || say "apt offers no source of $package; using $name $current from $cache"
            return 0
        fi
        if [ "$(id -u)" -ne 0 ]; then
            fail "apt offers no source of $package: as root, add a deb-src entry for each deb entry of Debian in /etc/apt/sources.list.d/ and run apt-get update (or run $0 as root, which does)"
        fi
        $check_only && return 0
        has_deb_src || add_deb_src
        apt-get update -qq || fail "apt-get update failed"
        mapfile -t versions < <(source_versions)
        [ ${#versions[@]} -gt 0 ] || fail "apt offers no source of $package even with a deb-src entry"
    fi
    $check_only && return 0

    say "apt offers $package ${versions[*]}"
    # Versions whose source apt could not fetch when the build in use was made are not
    # tried again on every run; a version newer than those is.
    unfetchable=()
    if current=$(cached_version) && [ -f "$cache/$name-$current/.unfetchable" ]; then
        mapfile -t unfetchable <"$cache/$name-$current/.unfetchable"
    fi
    failed=()
    for version in "${versions[@]}"; do
        if [ -f "$cache/$name-$version/.complete" ]; then
            if [ ${#failed[@]} -gt 0 ]; then
                printf '%s\n' "${failed[@]}" >>"$cache/$name-$version/.unfetchable"
            fi
            use "$version"
            say "$name $version is in $cache"
            return 0
        fi
        if [[ " ${unfetchable[*]} " == *" $version "* ]]; then
            say "skipping $version, whose source apt could not fetch before (remove $cache to try again)"
            continue
        fi
        [ ${#failed[@]} -gt 0 ] || : >"$cache/build.log"
        work=$(mktemp -d "$cache/work.XXXXXX")
        trap 'rm -rf "$work"' EXIT
        cd "$work"
        if ! fetch "$version"; then
            say "apt cannot fetch the source of $version; trying the next one"
            failed+=("$version")
            cd "$cache"
            rm -rf "$work"
            continue
        fi
        started=$SECONDS
        say "building $name $version, static, for $target (log: $cache/build.log)"
        prefix=$cache/$name-$version
        rm -rf "$prefix"
        if ! "build_$name" "$prefix"; then
            tail -n 20 "$cache/build.log" >&2
            fail "the build of $name $version failed (whole log: $cache/build.log)"
        fi
        echo "$package $version" >"$prefix/SOURCE"
        if [ ${#failed[@]} -gt 0 ]; then
            printf '%s\n' "${failed[@]}" >"$prefix/.unfetchable"
        fi
        touch "$prefix/.complete"
        use "$version"
        # Older builds are no longer used.
        for old in "$cache/$name"-*; do
            [ "$old" = "$prefix" ] || rm -rf "$old"
        done
        cd "$cache"
        rm -rf "$work"
        trap - EXIT
        say "installed $name $version in $prefix in $((SECONDS - started)) s"
        return 0
    done
    fail "apt could fetch no source of $package (tried ${versions[*]}; see $cache/build.log)"
}

if ! $check_only; then
    mkdir -p "$cache"
    # One build at a time: build trees of the same user share the cache.
    exec 9>"$cache/.lock"
    flock 9
fi
# zlib first: libpng is built against it.
provide zlib zlib
provide libpng libpng1.6
