#!/usr/bin/env bash
# Builds the whole test suite with AddressSanitizer and UndefinedBehaviorSanitizer
# in build-sanitize/ (or $VELLUMOX_SANITIZE_BUILD_DIR) and runs it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VELLUMOX_SANITIZE_BUILD_DIR:-$root/build-sanitize}"
"$root/scripts/bootstrap.sh"
start=$(date +%s)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLUMOX_SANITIZE=ON \
  -DVELLUMOX_BUILD_BENCH=OFF "$@" >/dev/null
cmake --build "$build" --parallel "$(nproc)"
built=$(date +%s)
cd "$build"
# Leaks count as failures too; UBSan stops at the first report.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
status=0
QT_QPA_PLATFORM=offscreen ctest --output-on-failure --parallel "$(nproc)" --timeout 1800 || status=$?
echo "sanitize: build $((built - start)) s, tests $(($(date +%s) - built)) s" >&2
exit $status
