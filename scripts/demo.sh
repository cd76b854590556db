#!/usr/bin/env bash
# Sets up the machine, builds, and runs the demo title: a synthetic game dump
# made by the project's own generator is prepared with ks_prepare.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
cd "$ROOT"
configure_and_build "$ROOT/build" -- ks_prepare make_synthetic_dump

DEMO="$ROOT/build/demo"
rm -rf "$DEMO"
"$ROOT/build/tests/support/dump/make_synthetic_dump" --demo "$DEMO/game"
"$ROOT/build/src/tools/ks_prepare/ks_prepare" "$DEMO/game" "$DEMO/out"

echo
echo "Prepared files:"
ls -l "$DEMO/out" "$DEMO/out/trophies/icons"
