#!/usr/bin/env bash
# The Python package: builds the extension with warnings as errors, runs the
# Python tests (binding, threads, Dask cluster) against the build tree, then
# installs the package component into a scratch prefix and imports it from
# there with data files beside it, as the set-up command leaves it.
set -euo pipefail
source "$(dirname "$0")/common.sh"
need_packages "${IDCHAR_BUILD_PACKAGES[@]}" "${IDCHAR_PYTHON_PACKAGES[@]}"

build="$IDCHAR_ROOT/build-ci/python"
python=/usr/bin/python3
cmake -G Ninja -S "$IDCHAR_ROOT" -B "$build" -DCMAKE_BUILD_TYPE=Release -DIDCHAR_WERROR=ON \
  -DPython3_EXECUTABLE="$python" -DIDCHAR_BUILD_BENCH=OFF
cmake --build "$build" -j "$(idchar_jobs)" --target idchar_python golden_dump make_test_data idchar_cli

# Seeded data files in bin/: the command and the installed package read them.
"$build/bin/make_test_data" --seed 3 --out "$build/bin"
PYTHONPATH="$build/python" "$python" -m pytest -q -p no:cacheprovider "$IDCHAR_ROOT/python/tests"

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --component Python --prefix "$prefix"
site=$(find "$prefix" -type d -name dist-packages -o -type d -name site-packages | head -n 1)
(cd / && env -u IDCHAR_MODEL_DIR PYTHONPATH="$site" "$python" -c "
import os, idchar
model = idchar.Model()
assert model.directory == os.path.dirname(idchar.__file__), model.directory
print('installed package:', idchar.__file__, model.recognise('$IDCHAR_ROOT/data/samples/number-7.png', field='number')[0])
")
