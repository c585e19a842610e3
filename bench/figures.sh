#!/bin/bash
# The timings of bench/README.md for one build, on one core: whole calls at
# each level and the load (bench_calls), the classifier's stages on the
# trained model's own feature vectors (bench_classify *Real), the feature
# stages and the preparation (bench_features). Prints "benchmark median-us".
#   bench/figures.sh BIN_DIR [CORE]
# BIN_DIR holds the benchmarks and, unless IDCHAR_MODEL_DIR names another
# directory, chinese.lib and IdCardCode.dat. IDCHAR_BENCH_FEATURES may name
# a file of feature vectors; otherwise bench_calls writes one.
set -euo pipefail
bin=$(cd "${1:-build/bin}" && pwd)
core=${2:-14}
export IDCHAR_MODEL_DIR=${IDCHAR_MODEL_DIR:-$bin}
features=${IDCHAR_BENCH_FEATURES:-}
if [ -z "$features" ]; then
  features=$(mktemp)
  trap 'rm -f "$features"' EXIT
  IDCHAR_WRITE_FEATURES=$features "$bin/bench_calls" >/dev/null
fi
run() {
  taskset -c "$core" "$@" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true 2>/dev/null |
    awk '/_median/ {
      t = $2; if ($3 == "ms") t *= 1000; if ($3 == "ns") t /= 1000;
      sub(/_median$/, "", $1); printf "%s %.1f\n", $1, t }'
}
run "$bin/bench_calls" --benchmark_filter='BM_Call|BM_Load'
IDCHAR_BENCH_MODEL=$IDCHAR_MODEL_DIR/chinese.lib IDCHAR_BENCH_FEATURES=$features \
  run "$bin/bench_classify" --benchmark_filter='Real|BM_TwentyDiscriminants'
run "$bin/bench_features" --benchmark_filter='BM_Filter|BM_Quantise|BM_Pool|BM_PrepareCharacter'
