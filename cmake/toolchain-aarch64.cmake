# 64-bit ARM Linux (aarch64) with Debian's cross compiler.
#
# The engine takes its scalar path there: the x86 instruction-set files are
# left out of the build and the dispatcher only ever answers scalar. AArch64
# computes in IEEE single and double precision like SSE2; its fused
# multiply-add stays unused, since the build turns contraction off.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(IDCHAR_CROSS_PREFIX aarch64-linux-gnu)
find_program(CMAKE_C_COMPILER NAMES ${IDCHAR_CROSS_PREFIX}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${IDCHAR_CROSS_PREFIX}-g++ REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${IDCHAR_CROSS_PREFIX})
set(CMAKE_LIBRARY_ARCHITECTURE ${IDCHAR_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under user-mode QEMU with the cross libc as the root for
# the dynamic loader (ctest and gtest discovery use the emulator).
find_program(IDCHAR_QEMU NAMES qemu-aarch64 qemu-aarch64-static)
if(IDCHAR_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${IDCHAR_QEMU} -L /usr/${IDCHAR_CROSS_PREFIX})
endif()

# The host's GoogleTest is built for x86-64; build it with this toolchain.
set(IDCHAR_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources built with the toolchain")
