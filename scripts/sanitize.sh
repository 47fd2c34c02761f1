#!/usr/bin/env bash
# Builds the test suite with AddressSanitizer, UndefinedBehaviorSanitizer and
# assertions on and runs it: the whole suite (preset "sanitize", build-sanitize/),
# or with VELLUMOX_PRESET=sanitize-engine everything but the window
# (build-sanitize-engine/). $VELLUMOX_SANITIZE_BUILD_DIR overrides the folder;
# arguments go to ctest (e.g. -R Corpus).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
preset="${VELLUMOX_PRESET:-sanitize}"
build="${VELLUMOX_SANITIZE_BUILD_DIR:-$root/build-$preset}"
"$root/scripts/bootstrap.sh"
start=$(date +%s)
cd "$root"
cmake --preset "$preset" -B "$build" >/dev/null
cmake --build "$build" --parallel "$(nproc)"
built=$(date +%s)
cd "$build"
# Leaks count as failures too; UBSan stops at the first report.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
status=0
QT_QPA_PLATFORM=offscreen ctest --output-on-failure --parallel "$(nproc)" --timeout 1800 "$@" || status=$?
echo "sanitize: build $((built - start)) s, tests $(($(date +%s) - built)) s" >&2
exit $status
