#!/usr/bin/env bash
# Leave-one-style-group-out: for each style group, a model trained without
# any face of the group, tested on the group's faces only. This predicts
# print in a style the model has never seen better than held-out single
# faces, whose siblings stay in the training.
#   data/eval/leave_group_out.sh BUILD_DIR WORK_DIR [THREADS]
# A reduced recipe keeps it to about half a minute per group on 8 threads:
# the family-name and number classes only (--classes 0-712,4399-4409),
# 100 renders per family-name class, 6000 per number class. Writes
# WORK_DIR/groups.md (one row per group) and WORK_DIR/GROUP/*.txt.
# EXCLUDE=A,B leaves further faces out of every training (not out of the
# tests), e.g. the faces a recipe adds, to measure the recipe before them;
# TRAIN_ARGS adds trainer options.
set -euo pipefail
build="${1:?build directory}"
work="${2:?work directory}"
threads="${3:-$(nproc)}"
bin="$build/bin"
root="$(cd "$(dirname "$0")/../.." && pwd)"
seed=9001

# group field: the Chinese groups are tested on family names, the Latin
# groups on numbers.
groups="song:family kai:family display:family latin-mono:numbers latin-sans:numbers
latin-condensed:numbers latin-rounded:numbers latin-serif:numbers"

mkdir -p "$work"
rm -f "$work/groups.md"
for entry in $groups; do
  group="${entry%%:*}"
  field="${entry##*:}"
  dir="$work/$group"
  mkdir -p "$dir"
  "$bin/make_codes" "$root/data/charset.tsv" "$dir/IdCardCode.dat"
  # shellcheck disable=SC2086
  "$bin/idchar-train" --out "$dir/chinese.lib" --threads "$threads" --quiet --no-check \
    --classes 0-712,4399-4409 --family-samples 100 --exclude-fonts "$group${EXCLUDE:+,$EXCLUDE}" ${TRAIN_ARGS:-}
  "$bin/idchar-eval" --threads "$threads" --seed "$seed" --no-progress --model-dir "$dir" \
    --title "without $group, tested on $group" --fonts "$group" --fields "$field" \
    --family-samples 12 --number-samples 500 --markdown "$work/groups.md" > "$dir/$field.txt"
done
cat "$work/groups.md"
