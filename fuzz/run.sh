#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs them, two at a time.
#   fuzz/run.sh [seconds per target] [target ...]
# Seeds come from the shared corpus; each target keeps its grown corpus,
# findings (crash-*, timeout-*, oom-*) and log under $build/fuzz-runs/<target>.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${VELLUMOX_FUZZ_BUILD_DIR:-$root/build-fuzz}"
corpus="${VELLUMOX_CORPUS_DIR:-$root/../shared/corpus}"
seconds="${1:-600}"
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(fuzz_list fuzz_extract fuzz_decode_rar5 fuzz_decode_rar29 fuzz_decode_rar20 fuzz_decode_rar15 fuzz_decrypt)
fi

(cd "$root" && cmake --preset fuzz -B "$build" >/dev/null)
cmake --build "$build" -j2 --target "${targets[@]}"

seeds="$build/fuzz-seeds"
rm -rf "$seeds"
python3 "$root/fuzz/make_seeds.py" "$corpus" "$seeds"

seed_folder() {
  case "$1" in
    fuzz_list | fuzz_extract) echo archive ;;
    fuzz_decode_*) echo "${1#fuzz_decode_}" ;;
    fuzz_decrypt) echo decrypt ;;
  esac
}

run_one() {
  local target="$1" out="$build/fuzz-runs/$1"
  mkdir -p "$out/corpus" "$out/artifacts"
  # The engine refuses windows above its limit (256 MB here); the sanitizers need room beside it.
  "$build/bin/$target" "$out/corpus" "$seeds/$(seed_folder "$target")" \
    -max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=1024 -timeout=20 -max_len=262144 \
    -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -artifact_prefix="$out/artifacts/" -print_final_stats=1 >"$out/log" 2>&1 || true
  echo "$target: $(grep -c . "$out/log") log lines, $(ls "$out/artifacts" | wc -l) findings"
}

for ((i = 0; i < ${#targets[@]}; i += 2)); do
  run_one "${targets[i]}" &
  if [ $((i + 1)) -lt ${#targets[@]} ]; then run_one "${targets[i + 1]}" & fi
  wait
done
