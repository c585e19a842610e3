# 64-bit Windows (x86-64) with mingw-w64 on Debian.
#
# The -posix compilers: the win32 thread model has no std::mutex. Their
# winpthread runtime is linked statically (like libgcc and libstdc++), so the
# DLL and the programs depend on KERNEL32.dll and msvcrt.dll only.
# x86-64 computes in SSE2 already and the Windows x64 ABI keeps the stack
# 16-byte aligned, so no arithmetic or alignment flags are needed here.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(IDCHAR_MINGW_PREFIX x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${IDCHAR_MINGW_PREFIX}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${IDCHAR_MINGW_PREFIX}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${IDCHAR_MINGW_PREFIX}-windres)
find_program(CMAKE_OBJDUMP NAMES ${IDCHAR_MINGW_PREFIX}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${IDCHAR_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

# Test programs run under 64-bit Wine (ctest and gtest discovery use the
# emulator). Debian's wine64 package keeps its loader out of PATH; calling it
# directly needs no 32-bit Wine beside it.
find_program(IDCHAR_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(IDCHAR_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${IDCHAR_WINE})
endif()

# The host's GoogleTest is built for Linux; build it with this toolchain.
set(IDCHAR_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources built with the toolchain")
