#!/usr/bin/env bash
# Regenerates the bundled sample images with our own renderer: one character
# box each, on a card-like ground with the degradation of a phone photo.
#   data/samples/make_samples.sh BUILD_DIR
# The file name's prefix tells the field: surname-, number-, else Chinese.
set -euo pipefail
render="${1:-build}/bin/idchar-render"
here="$(cd "$(dirname "$0")" && pwd)"
"$render" --char 王 --font noto-sans-regular --seed 11 --em 40 --out "$here/surname-wang.png"
"$render" --char 省 --font noto-sans-regular --seed 11 --em 40 --out "$here/chinese-sheng.png"
"$render" --char 路 --font noto-sans-regular --seed 13 --em 40 --out "$here/chinese-lu.png"
"$render" --char 7 --font ocr-b --seed 11 --em 50 --out "$here/number-7.png"
"$render" --char X --font ocr-b --seed 11 --em 50 --out "$here/number-x.png"
