#!/usr/bin/env bash
# Builds the program and starts the window; an optional argument names an archive.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VELLUMOX_BUILD_DIR:-$root/build}"
"$root/scripts/build.sh"
exec "$build/bin/vellumox" "$@"
