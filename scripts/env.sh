# Sourced by the scripts: set-up, build folders and compiler cache settings.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
KS_DEPS_DIR="$(bash "$ROOT/scripts/setup.sh" | tail -n1)"
export KS_DEPS_DIR
# A fresh clone in another folder still hits the cache.
export CCACHE_BASEDIR="$ROOT"
export CCACHE_NOHASHDIR=true
export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/ccache}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-4G}"
JOBS="${JOBS:-$(nproc)}"
# Every build folder compiles with clang-15 unless CC and CXX name another
# compiler (a folder keeps the one it was first configured with). Clang reads
# a precompiled header lazily, where GCC loads all of it (130-256 MB) for
# every file: the test programs cost about half as much. The synthetic guest
# programs stay GCC's code (tests/support/CMakeLists.txt).
export CC="${CC:-clang-15}" CXX="${CXX:-clang++-15}"

# configure_and_build <build-dir> [cmake args...] [-- targets...]
configure_and_build() {
    local dir="$1"; shift
    local args=() targets=()
    while [ $# -gt 0 ]; do
        if [ "$1" = "--" ]; then shift; targets=("$@"); break; fi
        args+=("$1"); shift
    done
    cmake -S "$ROOT" -B "$dir" -G Ninja -DKS_DEPS_DIR="$KS_DEPS_DIR" "${args[@]}" >/dev/null
    if [ ${#targets[@]} -gt 0 ]; then
        cmake --build "$dir" -j "$JOBS" --target "${targets[@]}"
    else
        cmake --build "$dir" -j "$JOBS"
    fi
}

# A virtual X display for the tests and the demo when none is there.
ensure_display() {
    if [ -z "${DISPLAY:-}" ] && command -v Xvfb >/dev/null; then
        local n=97
        while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
        Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
        KS_XVFB_PID=$!
        export DISPLAY=":$n"
        trap 'kill $KS_XVFB_PID 2>/dev/null || true' EXIT
        for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
    fi
}
