# 32-bit Linux (i386) with g++-multilib.
#
# SSE2 arithmetic: the i386 default is x87, whose extended precision would
# give results that differ from every other build. Everything (engine, tests,
# GoogleTest) is compiled with the same flags so the ABI and the numbers match.
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_FLAGS_INIT "-m32 -msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-m32 -msse2 -mfpmath=sse")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")
# Look for libraries in the 32-bit directories only.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu)
set(FIND_LIBRARY_USE_LIB64_PATHS OFF)
set_property(GLOBAL PROPERTY FIND_LIBRARY_USE_LIB64_PATHS OFF)

# The host's GoogleTest is 64-bit; build it with these flags.
set(IDCHAR_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources built with the toolchain")
