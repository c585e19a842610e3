#!/usr/bin/env bash
# 32-bit Linux build (-m32 -msse2 -mfpmath=sse, GoogleTest built with the
# same flags) and the whole test suite, the golden results included.
set -euo pipefail
source "$(dirname "$0")/common.sh"
# g++-12-multilib and the i386 kernel headers rather than the g++-multilib
# metapackage, which conflicts with the aarch64 cross compiler.
need_i386_architecture
need_packages "${IDCHAR_TOOL_PACKAGES[@]}" cmake ninja-build g++ g++-12-multilib linux-libc-dev:i386 googletest binutils file

build="$IDCHAR_ROOT/build-ci/linux32"
cmake -G Ninja -S "$IDCHAR_ROOT" -B "$build" -DCMAKE_BUILD_TYPE=Release -DIDCHAR_WERROR=ON \
  -DCMAKE_TOOLCHAIN_FILE="$IDCHAR_ROOT/cmake/toolchain-linux32.cmake" \
  -DIDCHAR_BUILD_TOOLS=OFF -DIDCHAR_BUILD_BENCH=OFF
cmake --build "$build" -j "$(idchar_jobs)"

lib="$build/bin/libidchar.so"
if ! file -L "$lib" | grep -q "ELF 32-bit LSB shared object, Intel 80386"; then
  echo "not a 32-bit x86 shared object: $(file -L "$lib")"
  exit 1
fi
ctest --test-dir "$build" -j "$(idchar_jobs)" --output-on-failure
