# 32-bit Windows (i686) with mingw-w64 on Debian.
#
# The -posix compilers: the win32 thread model has no std::mutex. Their
# winpthread runtime is linked statically (like libgcc and libstdc++), so the
# DLL and the programs depend on KERNEL32.dll and msvcrt.dll only.
# SSE2 arithmetic everywhere: the i686 default is x87, whose extended
# precision would give results that differ from every other build. GCC's
# default stack realignment stays on (32-bit callers only guarantee 4-byte
# alignment), so no -mincoming-stack-boundary here.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(IDCHAR_MINGW_PREFIX i686-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${IDCHAR_MINGW_PREFIX}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${IDCHAR_MINGW_PREFIX}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${IDCHAR_MINGW_PREFIX}-windres)
find_program(CMAKE_OBJDUMP NAMES ${IDCHAR_MINGW_PREFIX}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${IDCHAR_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

# Test programs run under Wine (ctest and gtest discovery use the emulator).
find_program(IDCHAR_WINE NAMES wine)
if(IDCHAR_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${IDCHAR_WINE})
endif()

# The host's GoogleTest is built for Linux; build it with this toolchain.
set(IDCHAR_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources built with the toolchain")
