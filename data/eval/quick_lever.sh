#!/usr/bin/env bash
# One training lever on a quick recipe, measured on faces the model never
# saw: the evaluation's held-out Chinese faces and three tuning faces that
# are neither trained on nor part of the evaluation, so that a constant can
# be chosen on the tuning faces and then checked on the test faces.
#   data/eval/quick_lever.sh BUILD_DIR WORK_DIR [TRAINER OPTIONS...]
# The quick recipe: family-name and number classes only, FAMILY_SAMPLES
# (default 360) renders per family-name class, all held-out faces of
# run_eval.sh left out. Tests (family names): wqy-zenhei, arphic-uming +
# arphic-ukai, the tuning faces, and the three test faces in the training
# size mix (mostly small glyphs). THREADS (default 6); CACHE_DIR keeps the
# rendered training set for options that do not change it (the MQDF and
# discriminant constants), so such a run takes seconds. Writes
# WORK_DIR/*.txt and prints one line per test set.
set -euo pipefail
build="${1:?build directory}"
work="${2:?work directory}"
shift 2
bin="$build/bin"
root="$(cd "$(dirname "$0")/../.." && pwd)"
threads="${THREADS:-6}"
test_faces=wqy-zenhei,arphic-uming,arphic-ukai
tune_faces=droid-fallback,arphic-sungtil,arphic-kaitim
latin=liberation-sans,liberation-sans-bold,arimo,dejavu-sans-mono,dejavu-sans-mono-bold
latin="$latin,jetbrains-mono,jetbrains-mono-bold,jetbrains-mono-thin,pt-mono,pt-mono-bold"
latin="$latin,roboto,roboto-bold,roboto-light,roboto-black,roboto-condensed"
latin="$latin,roboto-condensed-bold,quicksand,quicksand-bold,pt-serif"

mkdir -p "$work"
"$bin/make_codes" "$root/data/charset.tsv" "$work/IdCardCode.dat"
"$bin/idchar-train" --out "$work/chinese.lib" --threads "$threads" --quiet --no-check \
  --classes 0-712,4399-4409 --family-samples "${FAMILY_SAMPLES:-360}" \
  --exclude-fonts "$test_faces,$tune_faces,$latin" ${CACHE_DIR:+--cache-dir "$CACHE_DIR"} "$@"
test_set() {
  local name="$1"; shift
  "$bin/idchar-eval" --threads "$threads" --no-progress --model-dir "$work" --fields family \
    "$@" > "$work/$name.txt"
  echo "$name: $(grep -m1 'top-1' "$work/$name.txt")"
}
test_set hei --seed 9001 --fonts wqy-zenhei --family-samples 12
test_set song-kai --seed 9001 --fonts arphic-uming,arphic-ukai --family-samples 12
test_set tuning --seed 7007 --fonts "$tune_faces" --family-samples 4
test_set small --seed 9001 --fonts "$test_faces" --sizes training --family-samples 12
grep -o 'top-1 by ink height.*' "$work/small.txt"
