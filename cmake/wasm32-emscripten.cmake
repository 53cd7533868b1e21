# Build of skydump and skyload to WebAssembly with Debian's Emscripten, for the web page
# (web/):
#
#   cmake -S . -B build-web --toolchain cmake/wasm32-emscripten.cmake
#   cmake --build build-web
#
# (`make web` does both, after cmake/libpng-from-debian.sh wasm32-emscripten, and puts
# the site together.) Each program is a loader (.js) and its module (.wasm), which the
# page's worker runs once per run, as a shell runs the native program.
include(/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake)

# zlib and libpng for WebAssembly: Emscripten's own ports are fetched over the network at
# build time, so cmake/libpng-from-debian.sh builds static ones from Debian's source
# packages, as for Windows, and the versions in use are linked here.
include(${CMAKE_CURRENT_LIST_DIR}/DebianSourceDeps.cmake)
sky_use_debian_source_deps(wasm32-emscripten)
list(PREPEND CMAKE_FIND_ROOT_PATH ${SKY_DEPS_ZLIB} ${SKY_DEPS_LIBPNG})
set(ZLIB_USE_STATIC_LIBS ON)

# Emscripten's optimizer, run at link time, is a node script that needs acorn, which
# Debian installs in its own node-module folder: a node that is not Debian's (a newer
# one from elsewhere) does not look there unless told.
set(_sky_node_path /usr/share/nodejs)
if(NOT "$ENV{NODE_PATH}" STREQUAL "")
  string(APPEND _sky_node_path ":$ENV{NODE_PATH}")
endif()
set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env NODE_PATH=${_sky_node_path})
