#!/usr/bin/env bash
# The main job on a fresh machine: install what is missing, build, produce
# both data files beside the library (training the model when it is not
# there yet), recognise the bundled sample images and read the sample card.
#   BUILD_DIR   build directory (default: build)
#   TRAIN_ARGS  extra arguments for the trainer
set -euo pipefail
source "$(dirname "$0")/ci/common.sh"
cd "$IDCHAR_ROOT"

need_packages "${IDCHAR_BUILD_PACKAGES[@]}" "${IDCHAR_PYTHON_PACKAGES[@]}" \
  fonts-noto-cjk fonts-noto-cjk-extra fonts-wqy-microhei fonts-wqy-zenhei \
  fonts-arphic-uming fonts-arphic-ukai fonts-arphic-gbsn00lp fonts-arphic-gkai00mp \
  fonts-droid-fallback fonts-lxgw-wenkai fonts-ocr-b fonts-smiley-sans fonts-dejavu-core \
  fonts-dejavu-extra fonts-liberation2 fonts-freefont-ttf fonts-urw-base35 fonts-croscore \
  fonts-crosextra-carlito fonts-crosextra-caladea fonts-noto-mono \
  fonts-hack fonts-jetbrains-mono fonts-firacode fonts-inconsolata fonts-go fonts-anonymous-pro \
  fonts-monoid fonts-oxygen fonts-paratype fonts-agave fonts-b612 fonts-mplus fonts-roboto-unhinted \
  fonts-open-sans fonts-lato fonts-cantarell fonts-noto-core fonts-league-spartan \
  fonts-linuxlibertine fonts-comfortaa fonts-quicksand fonts-sil-gentium fonts-ebgaramond \
  fonts-babelstone-han fonts-hanazono fonts-arphic-bsmi00lp fonts-arphic-bkai00mp \
  fonts-cns11643-sung fonts-cns11643-kai fonts-cwtex-ming fonts-cwtex-kai fonts-cwtex-fs \
  fonts-ipafont-mincho \
  fonts-3270 fonts-cabin fonts-clear-sans fonts-comic-neue fonts-courier-prime fonts-dosis \
  fonts-fantasque-sans fonts-hermit fonts-inter fonts-jura fonts-karla fonts-league-mono \
  fonts-manrope fonts-monofur fonts-mononoki fonts-ocr-a fonts-osifont fonts-play \
  fonts-routed-gothic fonts-sora fonts-texgyre fonts-yanone-kaffeesatz \
  fontconfig

build="${BUILD_DIR:-build}"
cmake -G Ninja -S . -B "$build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j "$(idchar_jobs)"
bin="$build/bin"

# The code table is small and always regenerated (byte for byte the same).
"$bin/make_codes" data/charset.tsv "$bin/IdCardCode.dat"
if [ ! -f "$bin/chinese.lib" ]; then
  echo "training the default model into $bin/chinese.lib (a few minutes)"
  # shellcheck disable=SC2086
  "$bin/idchar-train" --out "$bin/chinese.lib" ${TRAIN_ARGS:-}
fi

# The Python package for Debian's /usr/bin/python3: installed into its site
# directory under /usr/local, with the data files beside the extension.
idchar_as_root cmake --install "$build" --component Python
(cd / && /usr/bin/python3 -c "import idchar; print(idchar.Model())")

for sample in data/samples/*.png; do
  name=$(basename "$sample" .png)
  field=chinese
  case "$name" in
    surname-*) field=surname ;;
    number-*) field=number ;;
  esac
  echo "--- $sample ($field)"
  "$bin/idchar" recognise "$sample" --field "$field" --top 5
done

# A whole card: the example photograph drawn by the card renderer.
echo "--- data/samples/card-front.jpg (read-card)"
"$bin/idchar" read-card data/samples/card-front.jpg
