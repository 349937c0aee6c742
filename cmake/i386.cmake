# Linux i386 configuration on an x86-64 Debian host with the i386 architecture added:
#   BUILD_DIR=build-i386 bash scripts/build.sh -DCMAKE_TOOLCHAIN_FILE=cmake/i386.cmake -DTESSARY_BUILD_BENCH=OFF
# The i386 programs run on the build machine itself, so this is not a cross build: programs
# built here (the font renderer, the tests) run as they are.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)

set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
# SSE2 arithmetic instead of the x87 unit's extended precision, so that floating-point
# results (the recognition's weights and thresholds) are the same as on x86-64.
set(CMAKE_C_FLAGS_INIT "-m32 -msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-m32 -msse2 -mfpmath=sse")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")

# Libraries and pkg-config files of the i386 packages only; headers are shared with x86-64.
set(CMAKE_LIBRARY_PATH /usr/lib/i386-linux-gnu /lib/i386-linux-gnu)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu /usr/lib)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(FIND_LIBRARY_USE_LIB64_PATHS OFF)

# Programs the tests run (ZXingReader, zbarimg, Python, the browsers) stay x86-64.
