#!/usr/bin/env bash
# Configures and builds the project into build/ (or $VELLUMOX_BUILD_DIR) with a
# preset of CMakePresets.json: $VELLUMOX_PRESET, "default" when unset (an
# optimised build with debug information). Further arguments go to the configure step.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/bootstrap.sh"
build="${VELLUMOX_BUILD_DIR:-$root/build}"
options=()
if [ -n "${VELLUMOX_BUILD_TYPE:-}" ]; then options+=("-DCMAKE_BUILD_TYPE=$VELLUMOX_BUILD_TYPE"); fi
cd "$root"
cmake --preset "${VELLUMOX_PRESET:-default}" -B "$build" "${options[@]}" "$@" >/dev/null
cmake --build "$build" --parallel "$(nproc)"
