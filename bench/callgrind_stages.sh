#!/bin/bash
# Where one field's calls spend their instructions: callgrind over N calls
# (only the calls collected), each function's own count per call, summed
# into the pipeline's stages (preparation, filter, quantisation and
# pooling, classifier), then the largest functions.
#   bench/callgrind_stages.sh [BIN_DIR] [N] [FIELD]
# FIELD is chinese, surname or number; BIN_DIR as for callgrind_calls.sh.
set -euo pipefail
bin=${1:-build/bin}
calls=${2:-100}
field=${3:-chinese}
export IDCHAR_MODEL_DIR=${IDCHAR_MODEL_DIR:-$bin}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
IDCHAR_COUNT_CALLS=$field:$calls valgrind --tool=callgrind --callgrind-out-file="$out/calls.out" \
  --collect-atstart=no --toggle-collect='idchar::RecognitionContext::Recognise*' \
  "$bin/bench_calls" >"$out/log" 2>&1 || { cat "$out/log"; exit 1; }
callgrind_annotate --inclusive=no --threshold=100 "$out/calls.out" |
  awk -v calls="$calls" '
    function stage(name) {
      if (name ~ /Evaluate(Lines|Rows|Columns)|BandStages|LineProducts|FftStages|FilterBand|ExactInverse|ExactByte|CollectTerms|TransposeSpectrum|PixelSum|GaborBank::Filter/) return "filter";
      if (name ~ /Quantise|SumAnyOrder|SumInOrder|SumInRuns|SumQuantised|SumBlocks|PoolEight|PoolPadded|GaborBank::Pool|PoolGrids|FeatureLevel|LevelsOf|AnyOrderSums|MeansAnyOrder|PoolCell|OpenRowTotals/) return "quantise, pool";
      if (name ~ /Resample|Contrast|Centroid|RowMoments|RegionMoments|DirectionalMax|GrayHistogram|Upscale|Downscale|InvertRegion|StretchTable|StretchRow|StretchSixteen|StretchCuts|GrayTable|Smooth|RoundSlots|AxisMap|Normalise|RescaleBox|ReduceMax|GridShuffles|CoordinateMaps|ScaleOntoGrid|ResampleSeparable/) return "preparation";
      if (name ~ /Coarse|ProjectOnAxes|ProjectFeatures|ProjectBlock|PairTotals|ClassifyFeatures|CompleteDistances|SortCandidates|introselect|introsort|insertion_sort|GroupMinima|Discriminant|SelectCandidates|SelectBy|WindowDistances|FirstStage|CoarseBounds|PlaceByRank|NthSmallest/) return "classifier";
      return "other";
    }
    /PROGRAM TOTALS/ { gsub(",", "", $1); total = $1; next }
    /^ *[0-9,]+ \(/ {
      n = $1; gsub(",", "", n);
      name = $0; sub(/^[^)]*\) +/, "", name); sub(/ \[\/[^]]*\]$/, "", name); sub(/^[^:]*:/, "", name);
      s = stage(name); sum[s] += n; own[name] += n
    }
    END {
      printf "%-16s %10.0f\n", "whole call", total / calls;
      n = split("preparation,filter,quantise, pool,classifier,other", order, ",");
      for (i = 1; i <= n; ++i) {
        s = order[i]; if (s == "quantise") { s = "quantise, pool"; ++i }
        printf "%-16s %10.0f\n", s, sum[s] / calls;
      }
      print "functions of 5000 or more per call:";
      for (f in own)
        if (own[f] / calls >= 5000) printf "%10.0f  %s\n", own[f] / calls, substr(f, 1, 90) | "sort -rn";
    }'
