#!/usr/bin/env bash
# Sets up the machine, builds, and runs the demo titles: synthetic game dumps
# made by the project's own generator are prepared with ks_prepare and booted
# by the runtime: the demo title on the CPU, then the frame title with the GPU
# library in a window (on a virtual X display when there is none): 600 frames
# of its scene, then a frame it writes with the CPU.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
cd "$ROOT"
configure_and_build "$ROOT/build" -- ks_prepare make_synthetic_dump dovo4-probe

DEMO="$ROOT/build/demo"
rm -rf "$DEMO"
"$ROOT/build/tests/support/dump/make_synthetic_dump" --demo "$DEMO/game"
"$ROOT/build/src/tools/ks_prepare/ks_prepare" "$DEMO/game" "$DEMO/out"
"$ROOT/build/tests/support/dump/make_synthetic_dump" --frame "$DEMO/frame-game" >/dev/null
"$ROOT/build/src/tools/ks_prepare/ks_prepare" "$DEMO/frame-game" "$DEMO/frame-out" >/dev/null
# The frame title's settings: frames to draw, then milliseconds for which its
# last drawn frame and its CPU-written frame each stay on screen.
echo "600 2000" >"$DEMO/frame-game/frames.txt"

echo
echo "Prepared files:"
ls -l "$DEMO/out" "$DEMO/out/trophies/icons"

echo
echo "Booting the demo title: dovo4-probe gamecore.so --cpu-only --app0 ../game --content-profile content.bin"
cd "$DEMO/out"
status=0
"$ROOT/build/src/loader/dovo4-probe" gamecore.so --cpu-only --app0 ../game --content-profile content.bin \
    || status=$?
echo
if [ "$status" -eq 0 ]; then
    echo "Demo title exit status 0: every check of the title passed (thread pointer, TLS, module"
    echo "initialisers, process parameters, guards, and one call path into each emulated library:"
    echo "clocks, semaphore and reader-writer lock, direct memory, scePthreadSelf and a mutex, and a"
    echo "save mounted, written or read back, and unmounted; the runtime's exit line shows the whole"
    echo "status, 256 when the save failed)."
else
    # The title's status bits are listed in tests/support/dump/guest/demo_main.c.
    echo "Demo title exit status $status: see tests/support/dump/guest/demo_main.c for what failed." >&2
    exit "$status"
fi

echo
echo "Booting the frame title with the GPU library: dovo4-probe gamecore.so --app0 ../frame-game"
ensure_display
cd "$DEMO/frame-out"
# Its output is kept as well: closing the window ends the runtime with 0 too,
# and only the title's last line tells a finished run from one cut short.
"$ROOT/build/src/loader/dovo4-probe" gamecore.so --app0 ../frame-game | tee "$DEMO/frame.log" \
    || status=${PIPESTATUS[0]}
echo
if [ "$status" -eq 0 ] && ! grep -q "^frame title: 600 frames, mean flip-to-flip" "$DEMO/frame.log"; then
    echo "Frame title cut short: its window was closed before the title finished. The runtime ends"
    echo "with status 0 then, but the title's checks did not all run; leave the window open until the"
    echo "title ends by itself to see them pass."
elif [ "$status" -eq 0 ]; then
    echo "Frame title exit status 0: 600 frames, each a compute dispatch writing the quad's colours,"
    echo "a clear and a textured, vertex-coloured quad on a dark blue target, submitted through the"
    echo "Gnm driver and flipped through video out with both flip calls; their flip events and fences"
    echo "arrived, the flip status and buffer labels are right; then a frame written by the CPU"
    echo "(red, green and blue bands), and a refused index and a refused format, each logged."
else
    # The title's status bits are listed in tests/support/dump/guest/frame_main.c.
    echo "Frame title exit status $status: see tests/support/dump/guest/frame_main.c for what failed." >&2
fi
exit "$status"
