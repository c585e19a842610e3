#!/usr/bin/env bash
# 32-bit Windows: the DLL and the test programs cross-built with mingw-w64,
# checked (six undecorated exports, no DLL beyond KERNEL32 and msvcrt, an
# import library for __stdcall callers), then the GoogleTest suite and the
# test host run under Wine, headless. The host also runs from a directory
# whose path holds spaces and Chinese characters, under a Chinese locale
# (ANSI code page 936, as on a Chinese Windows), called from elsewhere. The
# installed package builds the example host, which runs too.
set -euo pipefail
source "$(dirname "$0")/common.sh"
source "$(dirname "$0")/wine_env.sh"
source "$(dirname "$0")/windows_steps.sh"

need_i386_architecture
need_packages "${IDCHAR_TOOL_PACKAGES[@]}" cmake ninja-build g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32 \
  googletest locales

IDCHAR_MINGW=i686-w64-mingw32
IDCHAR_TOOLCHAIN="$IDCHAR_ROOT/cmake/toolchain-mingw32.cmake"
build="$IDCHAR_ROOT/build-ci/win32"
windows_build "$build"
windows_check_images "$build"
# The import library resolves the decorated names a __stdcall caller uses.
symbols=$("$IDCHAR_MINGW-nm" "$build/lib/libidchar.dll.a" | awk '$2 == "T" {print $3}')
for symbol in _LoadGrayChineseLibrary@0 _FreeGrayChineseLibrary@0 _RecogGrayChineseChar@16 \
  _RecogGrayChineseCharEx@8 _RecogGrayNumberCharEx@8 _RecogGrayChineseFamilyName@8; do
  echo "$symbols" | grep -qx "$symbol" || windows_fail "import library lacks $symbol"
done
echo "win32: exports, imports and import library as expected"

wine_start "$build"
ctest --test-dir "$build" -j "$(idchar_jobs)" --output-on-failure
windows_host_runs "$build"
windows_install_check "$build"
