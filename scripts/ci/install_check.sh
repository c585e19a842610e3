#!/usr/bin/env bash
# The installed package as users see it: cmake --install puts the header,
# the versioned shared library, both data files beside it, a pkg-config file,
# a CMake package, the idchar command and its manual page into a prefix; the
# example host is built against it both ways (find_package and pkg-config),
# also after the prefix has been moved, and it and the installed command
# recognise the bundled image with seeded data files, with no environment
# variable set. The README's examples run as written.
set -euo pipefail
source "$(dirname "$0")/common.sh"
need_packages cmake ninja-build g++ gcc pkg-config "${IDCHAR_TOOL_PACKAGES[@]}"

build="$IDCHAR_ROOT/build-ci/install"
prefix="$build/prefix"
fail() { echo "install_check: $*"; exit 1; }

cmake -G Ninja -S "$IDCHAR_ROOT" -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DIDCHAR_BUILD_TESTS=OFF -DIDCHAR_BUILD_BENCH=OFF -DIDCHAR_BUILD_TOOLS=ON
cmake --build "$build" -j "$(idchar_jobs)" --target idchar idchar_cxx idchar_cli make_test_data
# Data files in the build's bin/ are installed beside the library.
"$build/bin/make_test_data" --seed 5 --out "$build/bin"
rm -rf "$prefix" "$build/moved"
cmake --install "$build" --prefix "$prefix" --component Runtime
cmake --install "$build" --prefix "$prefix" --component Development

libdir=$(find "$prefix" -name 'libidchar.so.*.*.*' -printf '%h\n' | head -n 1)
[ -n "$libdir" ] || fail "no versioned shared library installed"
for f in "$prefix/include/idchar.h" "$libdir/libidchar.so" "$libdir/IdCardCode.dat" \
  "$libdir/chinese.lib" "$libdir/pkgconfig/idchar.pc" "$libdir/cmake/idchar/idcharConfig.cmake" \
  "$prefix/include/idchar/recognition.hpp" "$libdir/libidchar_cxx.a" \
  "$prefix/bin/idchar" "$prefix/share/man/man1/idchar.1"; do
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

# The installed command finds the installed data relative to itself, with an
# empty environment, from another working directory.
check_command() {
  local out
  out=$(cd / && env -i "$1/bin/idchar" recognise "$sample" --box 6,8,50,50)
  echo "$out" | head -n 2
  [ "$(echo "$out" | grep -c '^ *[0-9]\{1,2\}  .*  [0-9A-F]\{2,4\}  ')" = 10 ] || fail "unexpected output: $out"
  env -i "$1/bin/idchar" --version >/dev/null || fail "idchar --version"
}
check_command "$prefix"

# The README's examples of the tools, exactly as written, with the installed
# command on PATH, from the source tree.
examples=$(sed -n '/<!-- readme-examples/,/<!-- end readme-examples/p' "$IDCHAR_ROOT/README.md" |
  sed -n '/^```sh$/,/^```$/p' | grep -v '^```')
[ -n "$examples" ] || fail "no README examples found"
while IFS= read -r line; do
  echo "+ $line"
  (cd "$IDCHAR_ROOT" && PATH="$prefix/bin:$PATH" bash -euc "$line" >/dev/null) ||
    fail "README example failed: $line"
done <<< "$examples"
man -l "$prefix/share/man/man1/idchar.1" >/dev/null 2>&1 || [ ! -x "$(command -v man)" ] ||
  fail "the manual page does not format"

# find_package(idchar), run from another working directory.
cmake -G Ninja -S "$IDCHAR_ROOT/examples" -B "$build/example" -DCMAKE_PREFIX_PATH="$prefix"
cmake --build "$build/example"
(cd / && check_run "$build/example/recognise_box")

# The C++ interface through find_package(idchar): idchar::cxx loads the
# installed data files and names the code of class 4399 ('0').
consumer="$build/cxx-consumer"
mkdir -p "$consumer"
cat > "$consumer/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(cxx_consumer CXX)
set(CMAKE_CXX_STANDARD 17)
find_package(idchar 1 REQUIRED)
add_executable(cxx_consumer main.cpp)
target_link_libraries(cxx_consumer PRIVATE idchar::cxx)
CMAKE
cat > "$consumer/main.cpp" <<'CPP'
#include <idchar/recognition.hpp>
#include <cstdio>
int main(int argc, char** argv) {
  if (argc != 2) return 2;
  idchar::ModelLoad load = idchar::RecognitionModel::Load(argv[1]);
  if (!load.model) { std::printf("%s\n", load.error.c_str()); return 1; }
  idchar::RecognitionContext context(load.model);
  return context.ok() && load.model->CodeOf(4399) == '0' ? 0 : 1;
}
CPP
cmake -G Ninja -S "$consumer" -B "$consumer/build" -DCMAKE_PREFIX_PATH="$prefix"
cmake --build "$consumer/build"
"$consumer/build/cxx_consumer" "$libdir" || fail "the C++ interface did not load the installed data"

# pkg-config, after moving the whole prefix elsewhere.
mv "$prefix" "$build/moved"
moved_libdir="${libdir/#$prefix/$build/moved}"
export PKG_CONFIG_PATH="$moved_libdir/pkgconfig"
# The README's line as written: the .pc file carries the rpath.
cc -std=c99 -Wall -Wextra -Werror -o "$build/recognise_box_pc" "$IDCHAR_ROOT/examples/recognise_box.c" \
  $(pkg-config --cflags --libs idchar)
(cd / && check_run env -i "$build/recognise_box_pc")
check_command "$build/moved"
echo "install_check: passed"
