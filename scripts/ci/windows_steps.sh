# The steps the 32-bit and the 64-bit Windows parts share (source it after
# common.sh and wine_env.sh). Each takes the build directory; the caller has
# set IDCHAR_MINGW (the binutils prefix, e.g. x86_64-w64-mingw32) and
# IDCHAR_TOOLCHAIN (the CMake toolchain file).

windows_fail() { echo "$(basename "$0" .sh): $*"; exit 1; }

# Configures and builds everything with the toolchain.
windows_build() {
  cmake -G Ninja -S "$IDCHAR_ROOT" -B "$1" -DCMAKE_BUILD_TYPE=Release -DIDCHAR_WERROR=ON \
    -DCMAKE_TOOLCHAIN_FILE="$IDCHAR_TOOLCHAIN"
  cmake --build "$1" -j "$(idchar_jobs)"
}

# The DLL exports exactly the six plain names; the DLL and the host import
# only the system's DLLs.
windows_check_images() {
  local build="$1" image exports imports
  local expected="FreeGrayChineseLibrary LoadGrayChineseLibrary RecogGrayChineseChar RecogGrayChineseCharEx RecogGrayChineseFamilyName RecogGrayNumberCharEx "
  exports=$("$IDCHAR_MINGW-objdump" -p "$build/bin/idchar.dll" |
    sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk '/\[/ && !/Table/ {print $NF}' |
    sort | tr '\n' ' ')
  [ "$exports" = "$expected" ] || windows_fail "unexpected export table: $exports"
  for image in "$build/bin/idchar.dll" "$build/host/idchar_host.exe"; do
    imports=$("$IDCHAR_MINGW-objdump" -p "$image" | awk '/DLL Name:/ {print $3}' | sort -u |
      tr '\n' ' ')
    [ "$imports" = "KERNEL32.dll msvcrt.dll " ] || windows_fail "$(basename "$image") imports: $imports"
  done
}

# The test host beside the DLL and both data files, in a directory whose path
# has spaces, then in one with Chinese characters under a Chinese locale
# (the module path comes back in code page 936), started from elsewhere.
windows_host_runs() {
  local build="$1"
  if ! locale -a 2>/dev/null | grep -qix 'zh_CN.utf8'; then
    idchar_as_root localedef -i zh_CN -f UTF-8 zh_CN.UTF-8
  fi
  windows_host_from "$build" "$build/host spaces/in a path"
  windows_host_from "$build" "$build/识别 测试/数据 目录" LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8
}

windows_host_from() {
  local build="$1" dir="$2"
  shift 2
  rm -rf "$dir"
  mkdir -p "$dir"
  cp "$build/host/idchar_host.exe" "$build/host/idchar.dll" "$build/host/IdCardCode.dat" \
    "$build/host/chinese.lib" "$dir/"
  (cd "$build/bin" && env "$@" "$IDCHAR_WINE" "$dir/idchar_host.exe" run \
    "$IDCHAR_ROOT/data/golden/expected.tsv")
}

# The installed package: header, DLL and import library, package files; the
# example host built against it and run with seeded data files beside the DLL.
windows_install_check() {
  local build="$1" prefix="$1/install"
  rm -rf "$prefix"
  cmake --install "$build" --prefix "$prefix" >/dev/null
  wine_run "$build/bin/make_test_data.exe" --seed 5 --out "$prefix/bin"
  cmake -G Ninja -S "$IDCHAR_ROOT/examples" -B "$build/example" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$IDCHAR_TOOLCHAIN" -Didchar_DIR="$prefix/lib/cmake/idchar"
  cmake --build "$build/example"
  cp "$build/example/recognise_box.exe" "$prefix/bin/"
  (cd "$build" && wine_run "$prefix/bin/recognise_box.exe" "$IDCHAR_ROOT/examples/sample.pgm" 6 8 50 50)
}
