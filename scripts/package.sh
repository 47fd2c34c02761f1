#!/usr/bin/env bash
# Builds the project and its Debian package into build/ (or $VELLUMOX_BUILD_DIR).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VELLUMOX_BUILD_DIR:-$root/build}"
"$root/scripts/build.sh"
cd "$build"
cpack --config CPackConfig.cmake >/dev/null
ls "$build"/vellumox_*.deb
