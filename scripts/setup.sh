#!/usr/bin/env bash
# Makes a Debian 12 machine ready to build, test and run the project.
#
# Idempotent: a second run only checks stamps. Installs Debian 12 packages with
# the system's apt, and fetches what Debian 12 lacks (SDL3, Dear ImGui, newer
# Vulkan headers, Vulkan Memory Allocator, magic_enum) from Debian's own archive
# through a private apt configuration under the cache folder. The archive
# address is read from the machine's apt sources; the system's apt
# configuration is left alone.
#
# Prints the dependency prefix on its last line (also in $KS_DEPS_DIR).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
CACHE="${KS_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/kestrane}"
DEPS="$CACHE/deps"
mkdir -p "$CACHE" "$DEPS"

log() { printf '[setup] %s\n' "$*" >&2; }
warn() { printf '[setup] WARNING: %s\n' "$*" >&2; }

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi

# --- Debian 12 packages -------------------------------------------------------
mapfile -t PKGS < <(grep -v '^\s*#' "$ROOT/scripts/packages-debian12.txt" | sed '/^\s*$/d')
missing=()
for p in "${PKGS[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
if [ ${#missing[@]} -gt 0 ]; then
    log "installing: ${missing[*]}"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# --- private apt for Debian 13 and testing -------------------------------------
APT="$CACHE/apt"
archive_uri() {
    # First Debian archive address named in the machine's sources (not security).
    local f
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list; do
        [ -r "$f" ] || continue
        grep -Eo '(https?|file)://[^ ]+' "$f" | grep -v -- '-security' | grep -E '/debian/?$' | head -n1
    done | head -n1 | sed 's:/*$::'
}

apt_private() {
    apt-get -q -o Dir::Etc::SourceList="$APT/sources.list" -o Dir::Etc::SourceParts=/dev/null \
        -o Dir::State::Lists="$APT/lists" -o Dir::Cache="$APT/cache" \
        -o Dir::State::Status=/var/lib/dpkg/status -o APT::Get::List-Cleanup=0 \
        -o Debug::NoLocking=1 -o APT::Sandbox::User=root "$@"
}
apt_cache_private() {
    apt-cache -o Dir::Etc::SourceList="$APT/sources.list" -o Dir::Etc::SourceParts=/dev/null \
        -o Dir::State::Lists="$APT/lists" -o Dir::Cache="$APT/cache" "$@"
}

ensure_private_apt() {
    [ -n "${PRIVATE_APT_READY:-}" ] && return
    mkdir -p "$APT/lists/partial" "$APT/cache/archives/partial"
    local uri
    uri="$(archive_uri)"
    if [ -z "$uri" ]; then
        echo "[setup] ERROR: no Debian archive address found in /etc/apt sources" >&2
        exit 1
    fi
    local key=/usr/share/keyrings/debian-archive-keyring.gpg
    cat > "$APT/sources.list" <<EOF
deb [signed-by=$key] $uri trixie main
deb-src [signed-by=$key] $uri trixie main
deb [signed-by=$key] $uri testing main
deb-src [signed-by=$key] $uri testing main
EOF
    # Refresh the indexes at most once a day.
    if [ -z "$(find "$APT/lists" -maxdepth 1 -name '*Sources*' -mtime -1 2>/dev/null | head -n1)" ]; then
        log "refreshing Debian 13/testing indexes"
        apt_private update >/dev/null
    fi
    PRIVATE_APT_READY=1
}

# pick_version <suite> <src|deb> <package> <upstream>: prints a Debian version
pick_version() {
    local suite="$1" kind="$2" pkg="$3" upstream="$4" versions chosen
    if [ "$kind" = src ]; then
        versions="$(apt_cache_private showsrc "$pkg" 2>/dev/null | awk '/^Version:/{print $2}')"
    else
        versions="$(apt_cache_private madison "$pkg" 2>/dev/null | awk -F'|' '{gsub(/ /,"",$2); print $2}')"
    fi
    chosen="$(printf '%s\n' "$versions" | grep -E "^([0-9]+:)?${upstream//./\\.}([+~-]|$)" | sort -V | tail -n1 || true)"
    if [ -z "$chosen" ]; then
        # Not there any more: take the suite's current one.
        local all
        all="$(apt_cache_private madison "$pkg" 2>/dev/null | grep -E "[ /]$suite[ /]" | awk -F'|' '{gsub(/ /,"",$2); print $2}')"
        [ -z "$all" ] && all="$versions"
        chosen="$(printf '%s\n' "$all" | sed '/^$/d' | sort -V | tail -n1)"
        if [ -z "$chosen" ]; then
            echo "[setup] ERROR: $pkg is not in Debian $suite" >&2
            exit 1
        fi
        warn "$pkg $upstream has left Debian $suite; using $chosen instead"
    fi
    printf '%s\n' "$chosen"
}

declare -A SPEC
while IFS='=' read -r name value; do
    [[ "$name" =~ ^[A-Z_0-9]+$ ]] || continue
    SPEC[$name]="$value"
done < "$ROOT/scripts/versions.env"

spec_field() { echo "${SPEC[$1]}" | cut -d: -f"$2"; }

# --- header-only packages of Debian 13 ------------------------------------------
HEADERS="$DEPS/headers"
for name in VULKAN_HEADERS VMA MAGIC_ENUM; do
    suite="$(spec_field $name 1)"; pkg="$(spec_field $name 3)"; up="$(spec_field $name 4)"
    stamp="$HEADERS/.stamp-$name-$up"
    [ -f "$stamp" ] && continue
    ensure_private_apt
    ver="$(pick_version "$suite" deb "$pkg" "$up")"
    log "fetching $pkg $ver"
    tmp="$(mktemp -d)"
    (cd "$tmp" && apt_private download "$pkg=$ver" >/dev/null)
    mkdir -p "$HEADERS"
    dpkg-deb -x "$tmp"/*.deb "$tmp/x"
    # Headers only: the Vulkan loader stays Debian 12's.
    cp -a "$tmp/x/usr/include/." "$HEADERS/"
    rm -rf "$tmp"
    rm -f "$HEADERS"/.stamp-"$name"-*
    touch "$stamp"
done

# --- Dear ImGui sources (compiled into the project) ----------------------------
IMGUI_UP="$(spec_field IMGUI 4)"
IMGUI_DIR="$DEPS/imgui"
if [ ! -f "$IMGUI_DIR/.stamp-$IMGUI_UP" ]; then
    ensure_private_apt
    ver="$(pick_version "$(spec_field IMGUI 1)" src imgui "$IMGUI_UP")"
    log "fetching imgui $ver sources"
    tmp="$(mktemp -d)"
    (cd "$tmp" && apt_private source --download-only "imgui=$ver" >/dev/null 2>&1 \
        && dpkg-source -x --skip-patches ./*.dsc src >/dev/null 2>&1)
    rm -rf "$IMGUI_DIR"
    mkdir -p "$IMGUI_DIR"
    cp -a "$tmp/src/." "$IMGUI_DIR/"
    rm -rf "$tmp"
    touch "$IMGUI_DIR/.stamp-$IMGUI_UP"
fi

# --- SDL3, built into a cached prefix -------------------------------------------
SDL_UP="$(spec_field SDL3 4)"
SDL_PREFIX="$DEPS/sdl3"
if [ ! -f "$SDL_PREFIX/.stamp-$SDL_UP" ]; then
    ensure_private_apt
    ver="$(pick_version "$(spec_field SDL3 1)" src libsdl3 "$SDL_UP")"
    log "building SDL3 $ver (once)"
    tmp="$(mktemp -d)"
    (cd "$tmp" && apt_private source --download-only "libsdl3=$ver" >/dev/null 2>&1 \
        && dpkg-source -x ./*.dsc src >/dev/null 2>&1)
    rm -rf "$SDL_PREFIX"
    cmake -S "$tmp/src" -B "$tmp/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$SDL_PREFIX" -DCMAKE_INSTALL_LIBDIR=lib \
        -DSDL_SHARED=ON -DSDL_STATIC=OFF -DSDL_TEST_LIBRARY=OFF -DSDL_TESTS=OFF -DSDL_EXAMPLES=OFF \
        -DSDL_X11=ON -DSDL_WAYLAND=OFF -DSDL_KMSDRM=OFF -DSDL_PIPEWIRE=OFF -DSDL_JACK=OFF \
        -DSDL_SNDIO=OFF -DSDL_ALSA=ON -DSDL_PULSEAUDIO=ON >"$tmp/configure.log" 2>&1 \
        || { cat "$tmp/configure.log" >&2; exit 1; }
    cmake --build "$tmp/build" >"$tmp/build.log" 2>&1 || { tail -n 50 "$tmp/build.log" >&2; exit 1; }
    cmake --install "$tmp/build" >/dev/null
    rm -rf "$tmp"
    touch "$SDL_PREFIX/.stamp-$SDL_UP"
fi

echo "$DEPS"
