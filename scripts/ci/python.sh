#!/usr/bin/env bash
# The Python package: builds the extension with warnings as errors, runs the
# Python tests (binding, threads, Dask cluster) against the build tree, then
# installs the package component into a scratch prefix and imports it from
# there with data files beside it, as the set-up command leaves it.
set -euo pipefail
source "$(dirname "$0")/common.sh"
# The build's packages include the reader's and the card renderer's faces,
# so read_line and read_card are tested too.
need_packages "${IDCHAR_BUILD_PACKAGES[@]}" "${IDCHAR_PYTHON_PACKAGES[@]}"

# The native part's build directory and configuration: whichever part runs
# first builds the package, the other finds it built.
build="$IDCHAR_ROOT/build-ci/native"
python=/usr/bin/python3
cmake -G Ninja -S "$IDCHAR_ROOT" -B "$build" -DCMAKE_BUILD_TYPE=Release -DIDCHAR_WERROR=ON
cmake --build "$build" -j "$(idchar_jobs)" --target idchar_python_tests

PYTHONPATH="$build/python" "$python" -m pytest -q -p no:cacheprovider "$IDCHAR_ROOT/python/tests"

# The installed component, imported from elsewhere with data files beside it.
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --component Python --prefix "$prefix"
package=$(find "$prefix" -type d -name idchar -path '*-packages/idchar' | head -n 1)
"$build/bin/make_test_data" --seed 3 --out "$package"
(cd / && env -u IDCHAR_MODEL_DIR PYTHONPATH="$(dirname "$package")" "$python" -c "
import os, idchar
model = idchar.Model()
assert model.directory == os.path.dirname(idchar.__file__), model.directory
print('installed package:', idchar.__file__, model.recognise('$IDCHAR_ROOT/data/samples/number-7.png', field='number')[0])
")
