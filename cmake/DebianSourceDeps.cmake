# For a toolchain file of a cross build (cmake/mingw-w64-i686.cmake,
# cmake/wasm32-emscripten.cmake): the zlib and libpng that cmake/libpng-from-debian.sh
# built for TARGET from Debian's own source packages, in the user's cache, searched
# before anything of the toolchain's own. Sets SKY_DEPS_LIBPNG and SKY_DEPS_ZLIB (given on
# the command line, they win).
function(sky_use_debian_source_deps target)
  if(NOT "$ENV{SKY_DEPS_DIR}" STREQUAL "")
    set(deps "$ENV{SKY_DEPS_DIR}/${target}")
  else()
    set(deps "$ENV{HOME}/.cache/skytools/${target}")
  endif()
  if(NOT DEFINED SKY_DEPS_LIBPNG)
    set(SKY_DEPS_LIBPNG "${deps}/libpng" PARENT_SCOPE)
    set(SKY_DEPS_LIBPNG "${deps}/libpng")
  endif()
  if(NOT DEFINED SKY_DEPS_ZLIB)
    set(SKY_DEPS_ZLIB "${deps}/zlib" PARENT_SCOPE)
    set(SKY_DEPS_ZLIB "${deps}/zlib")
  endif()
  # That script builds them with the same toolchain before the cache holds them; the
  # compiler checks read the toolchain file again in projects of their own, which are
  # told so too.
  list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SKY_BUILDING_DEPENDENCY SKY_DEPS_LIBPNG
       SKY_DEPS_ZLIB)
  set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES "${CMAKE_TRY_COMPILE_PLATFORM_VARIABLES}" PARENT_SCOPE)
  if(NOT SKY_BUILDING_DEPENDENCY AND (NOT EXISTS "${SKY_DEPS_LIBPNG}/include/png.h" OR
                                      NOT EXISTS "${SKY_DEPS_ZLIB}/include/zlib.h"))
    message(FATAL_ERROR "No zlib or libpng for ${target} in ${SKY_DEPS_ZLIB} and "
                        "${SKY_DEPS_LIBPNG}: run cmake/libpng-from-debian.sh ${target} first")
  endif()
endfunction()
