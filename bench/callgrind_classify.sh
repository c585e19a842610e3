#!/bin/bash
# Instructions per classification (projection, both stages, MQDF) on the
# trained model and real feature vectors, counted exactly by callgrind, with
# the functions of 1000 or more per call; seconds, where the whole-call
# scripts take minutes.
#   bench/callgrind_classify.sh BIN_DIR FEATURES [N]
# BIN_DIR holds count_classify and, unless IDCHAR_MODEL_DIR names another
# directory, chinese.lib. Ranges: Chinese 0-4398, family names 0-712,
# numbers 4399-4409.
set -euo pipefail
bin=${1:-build/bin}
features=$2
calls=${3:-64}
model=${IDCHAR_MODEL_DIR:-$bin}/chinese.lib
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for range in 0:4398 0:712 4399:4409; do
  valgrind --tool=callgrind --callgrind-out-file="$out/calls.out" --collect-atstart=no \
    --toggle-collect='idchar::ClassifyFeatures*' \
    "$bin/count_classify" "$model" "$features" "${range%:*}" "${range#*:}" "$calls" \
    >"$out/log" 2>&1 || { cat "$out/log"; exit 1; }
  echo "range $range"
  callgrind_annotate --inclusive=no --threshold=100 "$out/calls.out" |
    awk -v calls="$calls" '
      /PROGRAM TOTALS/ { gsub(",", "", $1); printf "%10.0f  per call\n", $1 / calls; next }
      /^ *[0-9,]+ \(/ {
        n = $1; gsub(",", "", n);
        name = $0; sub(/^[^)]*\) +/, "", name); sub(/ \[\/[^]]*\]$/, "", name); sub(/^[^:]*:/, "", name);
        if (n / calls >= 1000) printf "%10.0f  %s\n", n / calls, substr(name, 1, 90)
      }'
done
