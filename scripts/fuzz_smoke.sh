#!/usr/bin/env bash
# A short fuzz smoke: builds every fuzz target (preset "fuzz": clang, both
# sanitizers, assertions on) and runs each once over its seeds from the shared
# corpus and its past findings, without mutating anything. A crash, a
# sanitizer report or a failed assertion fails the run. Longer fuzzing:
# fuzz/run.sh.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VELLUMOX_FUZZ_BUILD_DIR:-$root/build-fuzz}"
corpus="${VELLUMOX_SHARED_DIR:-$root/../shared}/corpus"
"$root/scripts/bootstrap.sh"
cd "$root"
cmake --preset fuzz -B "$build" >/dev/null
targets=(fuzz_list fuzz_extract fuzz_decode_rar5 fuzz_decode_rar29 fuzz_decode_rar20 fuzz_decode_rar15 fuzz_decrypt)
cmake --build "$build" --parallel "$(nproc)" --target "${targets[@]}"

seeds="$build/fuzz-seeds"
rm -rf "$seeds"
python3 "$root/fuzz/make_seeds.py" "$corpus" "$seeds" >/dev/null

status=0
for target in "${targets[@]}"; do
  case "$target" in
    fuzz_list | fuzz_extract) folder=archive ;;
    fuzz_decode_*) folder="${target#fuzz_decode_}" ;;
    fuzz_decrypt) folder=decrypt ;;
  esac
  inputs=("$seeds/$folder")
  if [ -d "$root/tests/hostile/fuzz_regressions/$target" ]; then inputs+=("$root/tests/hostile/fuzz_regressions/$target"); fi
  log="$build/fuzz-smoke-$target.log"
  start=$(date +%s)
  if "$build/bin/$target" -runs=0 -rss_limit_mb=2048 -malloc_limit_mb=1024 -timeout=60 "${inputs[@]}" >"$log" 2>&1; then
    echo "fuzz smoke: $target: $(find "${inputs[@]}" -type f | wc -l) inputs, $(($(date +%s) - start)) s"
  else
    echo "fuzz smoke: $target FAILED, see $log" >&2
    tail -n 30 "$log" >&2
    status=1
  fi
done
exit $status
