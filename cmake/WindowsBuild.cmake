# What a Windows build adds: checks of the two executables, the script that runs the
# end-to-end tests of a Linux build against them under Wine, and the release zip.
set(SKY_WINDOWS_PROGRAMS skydump skyload)

# The executables themselves: 32-bit console programs that load no DLL beyond those
# every Windows has. A runtime DLL of MinGW slipping in would fail on a user's machine.
if(CMAKE_OBJDUMP)
  foreach(program IN LISTS SKY_WINDOWS_PROGRAMS)
    add_test(NAME ${program}_is_a_standalone_console_exe
             COMMAND ${CMAKE_COMMAND} -DEXE=$<TARGET_FILE:${program}> -DOBJDUMP=${CMAKE_OBJDUMP}
                     -P ${CMAKE_CURRENT_LIST_DIR}/CheckWindowsExe.cmake)
  endforeach()
endif()

# run-e2e-under-wine.sh HOST_BUILD [ctest options]: the Linux build's test programs start
# this build's programs through the emulator (see tests/support/tool_runner.h).
if(CMAKE_CROSSCOMPILING_EMULATOR)
  set(SKY_EMULATOR "${CMAKE_CROSSCOMPILING_EMULATOR}")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/run_e2e_under_wine.sh.in
                 ${CMAKE_BINARY_DIR}/run-e2e-under-wine.sh.in @ONLY)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/run-e2e-under-wine.sh
       INPUT ${CMAKE_BINARY_DIR}/run-e2e-under-wine.sh.in
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                        WORLD_READ WORLD_EXECUTE)
endif()

# The release: both programs, the README and the licence notices of the libraries linked
# into them, in one zip under dist/. Each file is copied into the zip's folder under the
# name it has there; sky_dist_file(SOURCE NAME) adds one.
set(SKY_DIST_DIR ${CMAKE_SOURCE_DIR}/dist CACHE PATH "Where the release zip is written")
set(SKY_DIST_NAME skytools-${PROJECT_VERSION}-win32)
set(SKY_DIST_STAGE ${CMAKE_BINARY_DIR}/dist-stage)
file(MAKE_DIRECTORY ${SKY_DIST_STAGE})
set(SKY_DIST_COPIES)
function(sky_dist_file source name)
  set(SKY_DIST_COPIES ${SKY_DIST_COPIES}
      COMMAND ${CMAKE_COMMAND} -E copy ${source} ${SKY_DIST_STAGE}/${SKY_DIST_NAME}/${name}
      PARENT_SCOPE)
endfunction()

# libpng's licence is the LICENSE of the source it was built from, which
# cmake/mingw-libpng.sh keeps beside the library.
set(SKY_LIBPNG_LICENSE ${SKY_MINGW_LIBPNG}/LICENSE CACHE FILEPATH
    "libpng's licence, for the release zip")
# zlib's is the notice that opens zlib.h, the header the programs were built with; zlib
# asks that it stay with every copy.
file(READ ${ZLIB_INCLUDE_DIR}/zlib.h _sky_zlib_header LIMIT 8192)
string(FIND "${_sky_zlib_header}" "*/" _sky_notice_end)
if(NOT _sky_zlib_header MATCHES "^/\\* zlib.h" OR _sky_notice_end EQUAL -1)
  message(FATAL_ERROR "${ZLIB_INCLUDE_DIR}/zlib.h does not open with zlib's notice")
endif()
math(EXPR _sky_notice_length "${_sky_notice_end} - 3")
string(SUBSTRING "${_sky_zlib_header}" 3 ${_sky_notice_length} _sky_zlib_notice)
string(STRIP "${_sky_zlib_notice}" _sky_zlib_notice)
file(WRITE ${CMAKE_BINARY_DIR}/dist-notices/LICENSE-zlib.txt "${_sky_zlib_notice}\n")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ZLIB_INCLUDE_DIR}/zlib.h)

sky_dist_file($<TARGET_FILE:skydump> skydump.exe)
sky_dist_file($<TARGET_FILE:skyload> skyload.exe)
sky_dist_file(${CMAKE_SOURCE_DIR}/README.md README.md)
sky_dist_file(${SKY_LIBPNG_LICENSE} LICENSE-libpng.txt)
sky_dist_file(${CMAKE_BINARY_DIR}/dist-notices/LICENSE-zlib.txt LICENSE-zlib.txt)

add_custom_target(dist
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${SKY_DIST_STAGE}/${SKY_DIST_NAME}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${SKY_DIST_STAGE}/${SKY_DIST_NAME} ${SKY_DIST_DIR}
  ${SKY_DIST_COPIES}
  COMMAND ${CMAKE_COMMAND} -E tar cf ${SKY_DIST_DIR}/${SKY_DIST_NAME}.zip --format=zip
          ${SKY_DIST_NAME}
  WORKING_DIRECTORY ${SKY_DIST_STAGE}
  DEPENDS ${SKY_WINDOWS_PROGRAMS}
  COMMENT "Packing ${SKY_DIST_DIR}/${SKY_DIST_NAME}.zip"
  VERBATIM)
