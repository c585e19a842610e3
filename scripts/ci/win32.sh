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

need_i386_architecture
need_packages cmake ninja-build g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32 \
  googletest locales

build="$IDCHAR_ROOT/build-ci/win32"
cmake -G Ninja -S "$IDCHAR_ROOT" -B "$build" -DCMAKE_BUILD_TYPE=Release -DIDCHAR_WERROR=ON \
  -DCMAKE_TOOLCHAIN_FILE="$IDCHAR_ROOT/cmake/toolchain-mingw32.cmake"
cmake --build "$build" -j "$(idchar_jobs)"

dll="$build/bin/idchar.dll"
objdump=i686-w64-mingw32-objdump
fail() { echo "win32: $*"; exit 1; }

# The export table: exactly the six plain names.
exports=$($objdump -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
  awk '/\[/ && !/Table/ {print $NF}' | sort | tr '\n' ' ')
expected="FreeGrayChineseLibrary LoadGrayChineseLibrary RecogGrayChineseChar RecogGrayChineseCharEx RecogGrayChineseFamilyName RecogGrayNumberCharEx "
[ "$exports" = "$expected" ] || fail "unexpected export table: $exports"
# Only the system's DLLs, in the DLL and in the host.
for image in "$dll" "$build/host/idchar_host.exe"; do
  imports=$($objdump -p "$image" | awk '/DLL Name:/ {print $3}' | sort -u | tr '\n' ' ')
  [ "$imports" = "KERNEL32.dll msvcrt.dll " ] || fail "$(basename "$image") imports: $imports"
done
# The import library resolves the decorated names a __stdcall caller uses.
symbols=$(i686-w64-mingw32-nm "$build/lib/libidchar.dll.a" | awk '$2 == "T" {print $3}')
for symbol in _LoadGrayChineseLibrary@0 _FreeGrayChineseLibrary@0 _RecogGrayChineseChar@16 \
  _RecogGrayChineseCharEx@8 _RecogGrayNumberCharEx@8 _RecogGrayChineseFamilyName@8; do
  echo "$symbols" | grep -qx "$symbol" || fail "import library lacks $symbol"
done
echo "win32: exports, imports and import library as expected"

wine_start "$build"
ctest --test-dir "$build" -j "$(idchar_jobs)" --output-on-failure

# The host beside the DLL and both data files, in a directory whose path has
# spaces and Chinese characters, started from another working directory.
# Under a Chinese locale the module path comes back in code page 936.
if ! locale -a 2>/dev/null | grep -qix 'zh_CN.utf8'; then
  idchar_as_root localedef -i zh_CN -f UTF-8 zh_CN.UTF-8
fi
golden="$IDCHAR_ROOT/data/golden/expected.tsv"
run_host_from() {
  local dir="$1"
  shift
  rm -rf "$dir"
  mkdir -p "$dir"
  cp "$build/host/idchar_host.exe" "$build/host/idchar.dll" "$build/host/IdCardCode.dat" \
    "$build/host/chinese.lib" "$dir/"
  (cd "$build/bin" && env "$@" wine "$dir/idchar_host.exe" run "$golden")
}
run_host_from "$build/host spaces/in a path"
run_host_from "$build/识别 测试/数据 目录" LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8

# The installed package: header, DLL and import library, package files; the
# example host built against it and run with seeded data files beside the DLL.
prefix="$build/install"
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
wine "$build/bin/make_test_data.exe" --seed 5 --out "$prefix/bin"
cmake -G Ninja -S "$IDCHAR_ROOT/examples" -B "$build/example" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$IDCHAR_ROOT/cmake/toolchain-mingw32.cmake" \
  -Didchar_DIR="$prefix/lib/cmake/idchar"
cmake --build "$build/example"
cp "$build/example/recognise_box.exe" "$prefix/bin/"
(cd "$build" && wine "$prefix/bin/recognise_box.exe" "$IDCHAR_ROOT/examples/sample.pgm" 6 8 50 50)
