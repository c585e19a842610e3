#!/usr/bin/env bash
# 64-bit ARM Linux: cross-built with Debian's aarch64 compiler (the scalar
# path; GoogleTest built with the same compiler), checked (an AArch64 shared
# object exporting exactly the six functions), then run under user-mode QEMU
# with the cross libc.
#
# Under emulation the whole suite costs several times its native time, more
# than CI can give a part, so CI builds and runs the tests that say whether
# this platform differs: the golden results, the API and platform tests and
# the test host through the shipped library. IDCHAR_ARM64_FULL=1 builds and
# runs the whole suite (it passes; a few minutes on two cores).
set -euo pipefail
source "$(dirname "$0")/common.sh"
need_packages "${IDCHAR_TOOL_PACKAGES[@]}" cmake ninja-build g++-aarch64-linux-gnu binutils-aarch64-linux-gnu \
  libc6-dev-arm64-cross qemu-user googletest file

build="$IDCHAR_ROOT/build-ci/arm64"
cmake -G Ninja -S "$IDCHAR_ROOT" -B "$build" -DCMAKE_BUILD_TYPE=Release -DIDCHAR_WERROR=ON \
  -DCMAKE_TOOLCHAIN_FILE="$IDCHAR_ROOT/cmake/toolchain-aarch64.cmake" \
  -DIDCHAR_BUILD_TOOLS=OFF -DIDCHAR_BUILD_BENCH=OFF

if [ "${IDCHAR_ARM64_FULL:-0}" = 1 ]; then
  cmake --build "$build" -j "$(idchar_jobs)"
  # The cross libc has no character-set converters (Debian ships them with
  # the target's own libc6), so the two tests that decode GBK through iconv
  # cannot run under emulation; on an ARM64 machine they do.
  selection=(-E '^(cli_output_test\.CliOutput\.CodeNamesFromTheClassList|codes_table_test\.CommittedCharset\.EveryCodeDecodesToItsCharacter)$')
else
  targets=(idchar idchar_host idchar_host_copies golden_test)
  for source in "$IDCHAR_ROOT"/tests/api_*_test.cpp "$IDCHAR_ROOT"/tests/platform_*_test.cpp; do
    targets+=("$(basename "$source" .cpp)")
  done
  cmake --build "$build" -j "$(idchar_jobs)" --target "${targets[@]}"
  selection=(-R '^(golden_test|api_[a-z_]*_test|platform_[a-z_]*_test)\.|^Host')
fi

lib="$build/bin/libidchar.so"
fail() { echo "arm64: $*"; exit 1; }
file -L "$lib" | grep -q "ELF 64-bit LSB shared object, ARM aarch64" ||
  fail "not an AArch64 shared object: $(file -L "$lib")"
exports=$(aarch64-linux-gnu-nm -D --defined-only "$lib" | awk '$2 != "A" {print $2, $3}' | sort |
  tr '\n' ' ')
expected="T FreeGrayChineseLibrary T LoadGrayChineseLibrary T RecogGrayChineseChar T RecogGrayChineseCharEx T RecogGrayChineseFamilyName T RecogGrayNumberCharEx "
[ "$exports" = "$expected" ] || fail "unexpected exports: $exports"

ctest --test-dir "$build" -j "$(idchar_jobs)" --output-on-failure "${selection[@]}"
