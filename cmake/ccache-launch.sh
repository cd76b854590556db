#!/usr/bin/env bash
# The compiler launcher of every C and C++ compilation: ccache, with the
# precompiled headers made to hit the cache from any build folder.
#
# CMake hands clang a shared precompiled header (KsPrecompiledHeaders.cmake)
# through -Xclang arguments, which ccache hashes as they stand: their
# absolute paths into the build folder made every user of the header miss in
# another folder or clone. Paths under the working folder (the build folder)
# are passed relative instead, to the header's users only: the header's own
# compilation stays tied to its folder, since a header taken from another
# folder's compilation would name that folder's files. The header holds
# absolute paths, so
# its bytes differ per folder: ccache hashes <header>.sum instead
# (ccache's pch_external_checksum), which this script writes after
# compiling a header: a digest of the compile options (with the folder's own
# paths left out) and of the contents of every file the header read.
set -uo pipefail
args=() pch_out="" depfile="" prev="" creates=0
for arg in "$@"; do
    [ "$arg" = "-emit-pch" ] && creates=1
done
for arg in "$@"; do
    if [ "$creates" = 0 ] && [ "$prev" = "-Xclang" ] && [[ "$arg" == "$PWD"/* ]]; then
        arg="${arg#"$PWD"/}"
    fi
    case "$prev" in
        -o) [[ "$arg" == *.pch ]] && pch_out="$arg" ;;
        -MF) depfile="$arg" ;;
    esac
    args+=("$arg")
    prev="$arg"
done
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:+$CCACHE_SLOPPINESS,}pch_defines,time_macros,include_file_mtime,include_file_ctime"
export CCACHE_PCH_EXTSUM=true
ccache "${args[@]}"
status=$?
if [ "$status" = 0 ] && [ -n "$pch_out" ] && [ -n "$depfile" ] && [ -f "$depfile" ]; then
    {
        printf '%s\n' "${args[@]}" | grep -v -e '^-o$' -e '\.pch$' -e '\.d$' -e '^-M' | sed "s#$PWD#.#g"
        # The files the header read, by content.
        sed -e 's/^[^:]*://' -e 's/\\$//' "$depfile" | tr ' ' '\n' | grep -v '^$' | sort -u |
            while read -r file; do
                [ -f "$file" ] && sha256sum <"$file"
            done
    } | sha256sum | cut -d' ' -f1 >"$pch_out.sum.tmp" && mv "$pch_out.sum.tmp" "$pch_out.sum"
fi
exit "$status"
