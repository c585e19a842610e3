#!/usr/bin/env bash
# The installed package as users see it: cmake --install puts the header,
# the versioned shared library, both data files beside it, a pkg-config file
# and a CMake package into a prefix; the example host is built against it
# both ways (find_package and pkg-config), also after the prefix has been
# moved, and recognises the bundled image with seeded data files.
set -euo pipefail
source "$(dirname "$0")/common.sh"
need_packages cmake ninja-build g++ gcc pkg-config

build="$IDCHAR_ROOT/build-ci/install"
prefix="$build/prefix"
fail() { echo "install_check: $*"; exit 1; }

cmake -G Ninja -S "$IDCHAR_ROOT" -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DIDCHAR_BUILD_TESTS=OFF -DIDCHAR_BUILD_BENCH=OFF -DIDCHAR_BUILD_TOOLS=ON
cmake --build "$build" -j "$(idchar_jobs)" --target idchar idchar_cxx make_test_data
# Data files in the build's bin/ are installed beside the library.
"$build/bin/make_test_data" --seed 5 --out "$build/bin"
rm -rf "$prefix" "$build/moved"
cmake --install "$build" --prefix "$prefix" --component Runtime
cmake --install "$build" --prefix "$prefix" --component Development

libdir=$(find "$prefix" -name 'libidchar.so.*.*.*' -printf '%h\n' | head -n 1)
[ -n "$libdir" ] || fail "no versioned shared library installed"
for f in "$prefix/include/idchar.h" "$libdir/libidchar.so" "$libdir/IdCardCode.dat" \
  "$libdir/chinese.lib" "$libdir/pkgconfig/idchar.pc" "$libdir/cmake/idchar/idcharConfig.cmake" \
  "$prefix/include/idchar/recognition.hpp" "$libdir/libidchar_cxx.a"; do
  [ -e "$f" ] || fail "missing $f"
done
soname=$(objdump -p "$libdir/libidchar.so" | awk '/SONAME/ {print $2}')
[ "$soname" = "libidchar.so.1" ] || fail "soname $soname"

sample="$IDCHAR_ROOT/examples/sample.pgm"
check_run() {
  local out
  out=$("$@" "$sample" 6 8 50 50)
  echo "$out" | head -n 3
  [ "$(echo "$out" | grep -c '^[0-9]  [0-9A-F]\{4\}  ')" = 10 ] || fail "unexpected output: $out"
}

# find_package(idchar), run from another working directory.
cmake -G Ninja -S "$IDCHAR_ROOT/examples" -B "$build/example" -DCMAKE_PREFIX_PATH="$prefix"
cmake --build "$build/example"
(cd / && check_run "$build/example/recognise_box")

# pkg-config, after moving the whole prefix elsewhere.
mv "$prefix" "$build/moved"
moved_libdir="${libdir/#$prefix/$build/moved}"
export PKG_CONFIG_PATH="$moved_libdir/pkgconfig"
cc -std=c99 -Wall -Wextra -Werror -o "$build/recognise_box_pc" "$IDCHAR_ROOT/examples/recognise_box.c" \
  $(pkg-config --cflags --libs idchar) -Wl,-rpath,"$(pkg-config --variable=libdir idchar)"
(cd / && check_run "$build/recognise_box_pc")
echo "install_check: passed"
