#!/usr/bin/env bash
# The evaluation recipe: figures of the default recipe on faces it never saw
# and, for the default model, on unseen degradation seeds of its own faces.
#   data/eval/run_eval.sh BUILD_DIR WORK_DIR [THREADS]
# Writes WORK_DIR/results.md (the table) and WORK_DIR/*.txt (the details:
# figures by face and by ink height, the worst confusions). Trains two
# models: one without the held-out faces, and the default one (reused when
# WORK_DIR/default/chinese.lib exists). TRAIN_ARGS adds trainer options to
# both trainings, e.g. a recipe before it becomes the default.
set -euo pipefail
build="${1:?build directory}"
work="${2:?work directory}"
threads="${3:-$(nproc)}"
bin="$build/bin"
root="$(cd "$(dirname "$0")/../.." && pwd)"

# One Hei, one Song and one Kai face for the Chinese classes; a sans, its
# metric clone and a monospace face (with their bold cuts) for the numbers;
# and a second number set of whole families, one or two per Latin group
# (monospace, sans, condensed, rounded, serif); and a third of monospace
# families unlike any training face (a light cut among them).
held_out_chinese=wqy-zenhei,arphic-uming,arphic-ukai
held_out_numbers=liberation-sans,liberation-sans-bold,arimo,dejavu-sans-mono,dejavu-sans-mono-bold
held_out_families=jetbrains-mono,jetbrains-mono-bold,jetbrains-mono-thin,pt-mono,pt-mono-bold,roboto,roboto-bold,roboto-light,roboto-black,roboto-condensed,roboto-condensed-bold,quicksand,quicksand-bold,pt-serif
held_out_mono=mononoki,mononoki-bold,fantasque-sans-mono,fantasque-sans-mono-bold,hermit-light,hermit,hermit-bold
seed=9001

mkdir -p "$work/heldout" "$work/default"
for d in heldout default; do
  "$bin/make_codes" "$root/data/charset.tsv" "$work/$d/IdCardCode.dat"
done
# shellcheck disable=SC2086
"$bin/idchar-train" --out "$work/heldout/chinese.lib" --threads "$threads" \
  --exclude-fonts "$held_out_chinese,$held_out_numbers,$held_out_families,$held_out_mono" --report "$work/heldout/training.md" \
  ${TRAIN_ARGS:-}
if [ ! -f "$work/default/chinese.lib" ]; then
  # shellcheck disable=SC2086
  "$bin/idchar-train" --out "$work/default/chinese.lib" --threads "$threads" \
    --report "$work/default/training.md" ${TRAIN_ARGS:-}
fi

rm -f "$work/results.md"
eval_run() {
  local name="$1"; shift
  "$bin/idchar-eval" --threads "$threads" --seed "$seed" --markdown "$work/results.md" "$@" \
    | tee "$work/$name.txt"
}
eval_run heldout-hei --model-dir "$work/heldout" --title "held-out Hei face (wqy-zenhei)" \
  --fonts wqy-zenhei --fields family,chinese --samples 4 --family-samples 16
eval_run heldout-song-kai --model-dir "$work/heldout" --title "held-out Song and Kai faces (arphic-uming, arphic-ukai)" \
  --fonts arphic-uming,arphic-ukai --fields family,chinese --samples 2 --family-samples 8
eval_run heldout-numbers --model-dir "$work/heldout" --title "held-out Latin faces (Liberation Sans, Arimo, DejaVu Sans Mono)" \
  --fonts "$held_out_numbers" --fields numbers --number-samples 1000
eval_run heldout-families --model-dir "$work/heldout" --title "held-out Latin families (JetBrains Mono, PT Mono, Roboto, Roboto Condensed, Quicksand, PT Serif)" \
  --fonts "$held_out_families" --fields numbers --number-samples 1000
eval_run heldout-mono --model-dir "$work/heldout" --title "held-out monospace families (mononoki, Fantasque Sans Mono, Hermit)" \
  --fonts "$held_out_mono" --fields numbers --number-samples 1000
eval_run seeds --model-dir "$work/default" --title "training faces, unseen seeds (default model)" \
  --samples 2 --family-samples 8 --number-samples 500
# Tiny print: every glyph as a card 220 to 420 px wide in a photograph
# shows it (em 7 to 10.5 px, enlarged again as the reader rectifies it).
eval_run heldout-tiny --model-dir "$work/heldout" --title "held-out faces, tiny print (wqy-zenhei, arphic-uming, arphic-ukai; Liberation Sans, Arimo, DejaVu Sans Mono)" \
  --fonts "$held_out_chinese,$held_out_numbers" --fields family,chinese,numbers --samples 1 \
  --family-samples 4 --number-samples 300 --tiny 1
eval_run seeds-tiny --model-dir "$work/default" --title "training faces, unseen seeds, tiny print (default model)" \
  --samples 1 --family-samples 4 --number-samples 300 --tiny 1
