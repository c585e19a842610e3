#!/usr/bin/env bash
# Native build with warnings as errors, the whole test suite, and a check that
# the shared library exports exactly the six functions.
set -euo pipefail
source "$(dirname "$0")/common.sh"
need_packages "${IDCHAR_BUILD_PACKAGES[@]}" fonts-wqy-microhei

build="$IDCHAR_ROOT/build-ci/native"
cmake -G Ninja -S "$IDCHAR_ROOT" -B "$build" -DCMAKE_BUILD_TYPE=Release -DIDCHAR_WERROR=ON
cmake --build "$build" -j "$(idchar_jobs)"

exports=$(nm -D --defined-only "$build/bin/libidchar.so" | awk '$2 == "T" {print $3}' | sort | tr '\n' ' ')
expected="FreeGrayChineseLibrary LoadGrayChineseLibrary RecogGrayChineseChar RecogGrayChineseCharEx RecogGrayChineseFamilyName RecogGrayNumberCharEx "
if [ "$exports" != "$expected" ]; then
  echo "unexpected exports: $exports"
  nm -D --defined-only "$build/bin/libidchar.so"
  exit 1
fi
others=$(nm -D --defined-only "$build/bin/libidchar.so" | awk '$2 != "T" && $2 != "A" {print}' | wc -l)
if [ "$others" != 0 ]; then
  echo "the shared library exports more than the six functions:"
  nm -D --defined-only "$build/bin/libidchar.so" | awk '$2 != "T" && $2 != "A"'
  exit 1
fi

ctest --test-dir "$build" -j "$(idchar_jobs)" --output-on-failure
