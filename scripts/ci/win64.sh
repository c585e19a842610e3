#!/usr/bin/env bash
# 64-bit Windows: the DLL and the test programs cross-built with mingw-w64
# for x86-64, checked (six plain-name exports, no DLL beyond KERNEL32 and
# msvcrt, an import library with the same plain names), then the GoogleTest
# suite and the test host run under 64-bit Wine, headless. As for 32-bit,
# the host also runs from a path with spaces and one with Chinese characters
# under a Chinese locale (code page 936), and the installed package builds
# and runs the example host. The 64-bit loader is called directly, so this
# part needs no 32-bit Wine.
set -euo pipefail
source "$(dirname "$0")/common.sh"
IDCHAR_WINE=/usr/lib/wine/wine64
source "$(dirname "$0")/wine_env.sh"
source "$(dirname "$0")/windows_steps.sh"

need_packages "${IDCHAR_TOOL_PACKAGES[@]}" cmake ninja-build g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine wine64 \
  googletest locales

IDCHAR_MINGW=x86_64-w64-mingw32
IDCHAR_TOOLCHAIN="$IDCHAR_ROOT/cmake/toolchain-mingw64.cmake"
build="$IDCHAR_ROOT/build-ci/win64"
windows_build "$build"
windows_check_images "$build"
# x64 has one calling convention and no name decoration: the import library
# the linker writes from the .def file resolves the plain names.
symbols=$("$IDCHAR_MINGW-nm" "$build/lib/libidchar.dll.a" | awk '$2 == "T" || $2 == "I" {print $3}')
for symbol in LoadGrayChineseLibrary FreeGrayChineseLibrary RecogGrayChineseChar \
  RecogGrayChineseCharEx RecogGrayNumberCharEx RecogGrayChineseFamilyName; do
  echo "$symbols" | grep -qx "$symbol" || windows_fail "import library lacks $symbol"
  echo "$symbols" | grep -qx "__imp_$symbol" || windows_fail "import library lacks __imp_$symbol"
done
echo "win64: exports, imports and import library as expected"

wine_start "$build"
ctest --test-dir "$build" -j "$(idchar_jobs)" --output-on-failure
windows_host_runs "$build"
windows_install_check "$build"
