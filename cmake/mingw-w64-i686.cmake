# Cross build of skydump.exe and skyload.exe for 32-bit Windows with MinGW-w64:
#
#   cmake -S . -B build-win --toolchain cmake/mingw-w64-i686.cmake
#   cmake --build build-win
#
# (`make windows` does both, after cmake/libpng-from-debian.sh mingw-w64-i686.) The programs are console
# executables that need no DLL beyond those of Windows itself.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(SKY_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_C_COMPILER ${SKY_MINGW_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${SKY_MINGW_TRIPLET}-g++)
set(CMAKE_RC_COMPILER ${SKY_MINGW_TRIPLET}-windres)

# zlib and libpng for MinGW: cmake/libpng-from-debian.sh builds static ones from Debian's
# own source packages into the user's cache (Debian has no libpng for MinGW, and its
# MinGW zlib lacks the fixes of its own), and the versions in use are linked here.
include(${CMAKE_CURRENT_LIST_DIR}/DebianSourceDeps.cmake)
sky_use_debian_source_deps(mingw-w64-i686)

# Our zlib and libpng before Debian's MinGW files, so that neither found there wins.
set(CMAKE_FIND_ROOT_PATH ${SKY_DEPS_ZLIB} ${SKY_DEPS_LIBPNG} /usr/${SKY_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# zlib's static libz.a, not its import library libz.dll.a, which find_package(ZLIB) (and so
# find_package(PNG)) would otherwise pick: the programs would need zlib1.dll.
set(ZLIB_USE_STATIC_LIBS ON)

# The C and C++ runtimes (libgcc, libstdc++, winpthread) linked in, so that each .exe
# runs on a bare Windows.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# A release carries no symbols.
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")

# Programs of this build run on Linux under Wine, when it is installed.
find_program(SKY_WINE wine)
if(SKY_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${SKY_WINE})
endif()
