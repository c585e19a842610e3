#!/usr/bin/env bash
# 64-bit ARM Linux: cross-built with Debian's aarch64 compiler (the scalar
# path; GoogleTest built with the same compiler), checked (an AArch64 shared
# object exporting exactly the six functions), then the test suite, the
# golden results and the test host run under user-mode QEMU with the cross
# libc.
set -euo pipefail
source "$(dirname "$0")/common.sh"
need_packages cmake ninja-build g++-aarch64-linux-gnu binutils-aarch64-linux-gnu \
  libc6-dev-arm64-cross qemu-user googletest file

build="$IDCHAR_ROOT/build-ci/arm64"
cmake -G Ninja -S "$IDCHAR_ROOT" -B "$build" -DCMAKE_BUILD_TYPE=Release -DIDCHAR_WERROR=ON \
  -DCMAKE_TOOLCHAIN_FILE="$IDCHAR_ROOT/cmake/toolchain-aarch64.cmake" \
  -DIDCHAR_BUILD_TOOLS=OFF -DIDCHAR_BUILD_BENCH=OFF
cmake --build "$build" -j "$(idchar_jobs)"

lib="$build/bin/libidchar.so"
fail() { echo "arm64: $*"; exit 1; }
file -L "$lib" | grep -q "ELF 64-bit LSB shared object, ARM aarch64" ||
  fail "not an AArch64 shared object: $(file -L "$lib")"
nm=aarch64-linux-gnu-nm
exports=$($nm -D --defined-only "$lib" | awk '$2 != "A" {print $2, $3}' | sort | tr '\n' ' ')
expected="T FreeGrayChineseLibrary T LoadGrayChineseLibrary T RecogGrayChineseChar T RecogGrayChineseCharEx T RecogGrayChineseFamilyName T RecogGrayNumberCharEx "
[ "$exports" = "$expected" ] || fail "unexpected exports: $exports"

# The cross libc has no character-set converters (Debian ships them with
# the target's own libc6), so the two tests that decode GBK through iconv
# cannot run under emulation; on an ARM64 machine they do.
ctest --test-dir "$build" -j "$(idchar_jobs)" --output-on-failure \
  -E '^(cli_output_test\.CliOutput\.CodeNamesFromTheClassList|codes_table_test\.CommittedCharset\.EveryCodeDecodesToItsCharacter)$'
