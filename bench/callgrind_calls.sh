#!/bin/bash
# Instructions per recognition call, counted exactly by callgrind (so the
# figure does not depend on the machine's load): N calls of each field on
# the trained model at the best level, only the calls themselves collected.
#   bench/callgrind_calls.sh [BIN_DIR] [N]
# BIN_DIR holds bench_calls, and chinese.lib and IdCardCode.dat unless
# IDCHAR_MODEL_DIR names another directory.
set -euo pipefail
bin=${1:-build/bin}
calls=${2:-200}
export IDCHAR_MODEL_DIR=${IDCHAR_MODEL_DIR:-$bin}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
printf '%-8s %8s %14s %12s\n' field calls instructions per-call
# The three fields run side by side: most of the time is the rendering of
# the boxes, which valgrind slows down as much as the calls.
for field in chinese surname number; do
  IDCHAR_COUNT_CALLS=$field:$calls valgrind --tool=callgrind --callgrind-out-file="$out/$field.out" \
    --collect-atstart=no --toggle-collect='idchar::RecognitionContext::Recognise*' \
    "$bin/bench_calls" >"$out/$field.log" 2>&1 &
done
wait
for field in chinese surname number; do
  grep -q '^summary:' "$out/$field.out" 2>/dev/null || { cat "$out/$field.log"; exit 1; }
  total=$(grep -m1 '^summary:' "$out/$field.out" | awk '{print $2}')
  printf '%-8s %8d %14d %12.0f\n' "$field" "$calls" "$total" "$(echo "$total / $calls" | bc -l)"
done
