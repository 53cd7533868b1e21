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

# The release: both programs, a README.txt for Windows, the licence and the licence
# notices of the libraries linked into the programs, in one zip under dist/. Each file is
# copied into the zip's folder under the name it has there: sky_dist_file(SOURCE NAME)
# adds one as it is, sky_dist_text(SOURCE NAME) a text file with CR LF line ends.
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
function(sky_dist_text source name)
  set(SKY_DIST_COPIES ${SKY_DIST_COPIES}
      COMMAND ${CMAKE_COMMAND} -DIN=${source} -DOUT=${SKY_DIST_STAGE}/${SKY_DIST_NAME}/${name}
              -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/CrlfText.cmake
      PARENT_SCOPE)
endfunction()

# libpng's licence is the LICENSE of the source it was built from, which
# cmake/libpng-from-debian.sh keeps beside the library.
set(SKY_LIBPNG_LICENSE ${SKY_DEPS_LIBPNG}/LICENSE CACHE FILEPATH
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
# Which zlib that is: the one cmake/libpng-from-debian.sh built from Debian's source package,
# whose name and version it keeps beside the library.
set(_sky_zlib_source ${ZLIB_INCLUDE_DIR}/../SOURCE)
if(NOT EXISTS ${_sky_zlib_source})
  message(FATAL_ERROR "${_sky_zlib_source} is missing: the zlib found (${ZLIB_INCLUDE_DIR}) is "
                      "not the one cmake/libpng-from-debian.sh builds")
endif()
file(STRINGS ${_sky_zlib_source} _sky_zlib_built LIMIT_COUNT 1)
file(WRITE ${CMAKE_BINARY_DIR}/dist-notices/LICENSE-zlib.txt
     "skyload.exe links zlib ${ZLIB_VERSION_STRING}, built from Debian's source package "
     "${_sky_zlib_built}, with Debian's patches.\n\n${_sky_zlib_notice}\n")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ZLIB_INCLUDE_DIR}/zlib.h
                                                                ${_sky_zlib_source})

# The MinGW-w64 runtime linked into both programs: its licences, as Debian's package of
# it lists them file by file.
set(SKY_MINGW_RUNTIME_LICENSE /usr/share/doc/mingw-w64-common/copyright CACHE FILEPATH
    "The MinGW-w64 runtime's licences, for the release zip")
if(NOT EXISTS ${SKY_MINGW_RUNTIME_LICENSE})
  message(FATAL_ERROR "${SKY_MINGW_RUNTIME_LICENSE} is missing (apt-get install mingw-w64-common)")
endif()

# The list of files that .ci/run checks the zip against.
sky_dist_file($<TARGET_FILE:skydump> skydump.exe)
sky_dist_file($<TARGET_FILE:skyload> skyload.exe)
sky_dist_text(${CMAKE_SOURCE_DIR}/docs/README-windows.txt README.txt)
sky_dist_text(${CMAKE_SOURCE_DIR}/LICENSE LICENSE.txt)
sky_dist_text(${SKY_LIBPNG_LICENSE} LICENSE-libpng.txt)
sky_dist_text(${CMAKE_BINARY_DIR}/dist-notices/LICENSE-zlib.txt LICENSE-zlib.txt)
sky_dist_text(${SKY_MINGW_RUNTIME_LICENSE} LICENSE-mingw-w64.txt)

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
