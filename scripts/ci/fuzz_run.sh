#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a given time.
#   fuzz_run.sh [SECONDS [TARGET...]]   default: 600 seconds, every target
#   FUZZ_SEED   libFuzzer seed (default 1)
# Each target starts from its committed seeds (fuzz/corpus/<target>/); what it
# finds goes into build-ci/fuzz/corpus/<target>/ (the repository is left
# alone) and crashing inputs into build-ci/fuzz/artifacts/<target>/.
set -euo pipefail
source "$(dirname "$0")/common.sh"
need_packages cmake ninja-build clang libclang-rt-dev

seconds="${1:-600}"
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(code_table model_file recognition)
seed="${FUZZ_SEED:-1}"

build="$IDCHAR_ROOT/build-ci/fuzz"
CC=clang CXX=clang++ cmake -G Ninja -S "$IDCHAR_ROOT" -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_FLAGS="-gline-tables-only" -DCMAKE_CXX_FLAGS="-gline-tables-only" \
  -DIDCHAR_FUZZ=ON -DIDCHAR_SANITIZE="address;undefined" -DIDCHAR_WERROR=ON \
  -DIDCHAR_BUILD_TESTS=OFF -DIDCHAR_BUILD_TOOLS=OFF -DIDCHAR_BUILD_BENCH=OFF
cmake --build "$build" -j "$(idchar_jobs)" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# The model files written for every input are 19 MB: keep them in memory
# when there is room (container /dev/shm is often only 64 MB).
if [ -w /dev/shm ] && [ "$(df -Pk /dev/shm | awk 'NR == 2 {print $4}')" -gt 262144 ]; then
  export TMPDIR=/dev/shm
fi

status=0
for target in "${targets[@]}"; do
  case "$target" in
    code_table) max_len=12000 ;;
    model_file) max_len=1200 ;;
    recognition) max_len=16384 ;;
    *) max_len=4096 ;;
  esac
  corpus="$build/corpus/$target"
  artifacts="$build/artifacts/$target"
  mkdir -p "$corpus" "$artifacts"
  echo "=== fuzz_$target for $seconds s (seed $seed)"
  if ! "$build/bin/fuzz_$target" -max_total_time="$seconds" -seed="$seed" -max_len="$max_len" \
    -timeout=60 -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$artifacts/" \
    "$corpus" "$IDCHAR_ROOT/fuzz/corpus/$target" 2>"$build/fuzz_$target.log"; then
    status=1
    tail -n 60 "$build/fuzz_$target.log"
  fi
  grep -E '^(stat::|#[0-9]+ +DONE)|cov: ' "$build/fuzz_$target.log" | tail -n 8
done
exit $status
