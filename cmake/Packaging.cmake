# What `cmake --install` puts where, and the Debian package that CPack builds from it
# (`cpack -G DEB` in the build directory). Only the two programs, their manual pages and
# the package's copyright and changelog are installed: mkxy and the tests are for
# developers. The package is checked with lintian in CI (.ci/run).
include(GNUInstallDirs)

# A packager puts their own name here; the changelog's last entry is signed with it too.
set(SKY_PACKAGE_MAINTAINER "skytools maintainers <maintainers@users.noreply.c-seed-d1dd30bc.example>"
    CACHE STRING "Maintainer field of the Debian package: Name <address>")

# The release, from its record, the changelog's top entry: "skytools (UPSTREAM-REVISION)"
# and the date its signature line ends with. UPSTREAM is the project's version, the one
# the tools' banners print (the game's own tools print it too); a release is a Debian
# revision of it, tagged vUPSTREAM-REVISION (.github/workflows/release.yml), so that a
# newer package upgrades an older one. The manual pages carry the release's day.
file(READ ${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in _sky_changelog)
if(NOT _sky_changelog MATCHES "^skytools \\(([0-9.]+)-([1-9][0-9]*)\\) ")
  message(FATAL_ERROR "cmake/debian/changelog.in must begin with \"skytools (VERSION-REVISION) \"")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "the changelog's top entry is of version ${CMAKE_MATCH_1}, the project "
                      "of ${PROJECT_VERSION}: a new version gets a new entry there and in project()")
endif()
set(SKY_PACKAGE_REVISION ${CMAKE_MATCH_2})
# The first signature line is the top entry's: " -- NAME  Sat, 12 Dec 2026 12:00:00 +0000".
if(NOT _sky_changelog MATCHES "\n -- [^\n]*  [A-Z][a-z][a-z], ([0-9][0-9]?) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
  message(FATAL_ERROR "the top entry of cmake/debian/changelog.in has no signature line with a date")
endif()
set(_sky_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND _sky_months ${CMAKE_MATCH_2} _sky_month)
if(_sky_month LESS 0)
  message(FATAL_ERROR "the changelog's date has no month ${CMAKE_MATCH_2}")
endif()
math(EXPR _sky_month "${_sky_month} + 1")
string(LENGTH "${CMAKE_MATCH_1}" _sky_length)
set(_sky_day ${CMAKE_MATCH_1})
if(_sky_length EQUAL 1)
  set(_sky_day 0${_sky_day})
endif()
if(_sky_month LESS 10)
  set(_sky_month 0${_sky_month})
endif()
set(SKY_RELEASE_DATE ${CMAKE_MATCH_3}-${_sky_month}-${_sky_day})

# Manual pages and the changelog go out compressed, as Debian wants them: at the best
# compression and without the file name and time stamp, so a rebuild gives equal bytes.
# The pages are docs/'s with the release's date in place of @SKY_RELEASE_DATE@ on their
# title line.
find_program(SKY_GZIP gzip REQUIRED)
set(SKY_PACKAGE_FILES ${CMAKE_BINARY_DIR}/package)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${SKY_PACKAGE_FILES}/changelog @ONLY)
foreach(page IN ITEMS skydump.1 skyload.1)
  configure_file(${PROJECT_SOURCE_DIR}/docs/${page} ${SKY_PACKAGE_FILES}/${page} @ONLY)
endforeach()
set(SKY_COMPRESSED)
foreach(source IN ITEMS ${SKY_PACKAGE_FILES}/skydump.1 ${SKY_PACKAGE_FILES}/skyload.1
                        ${SKY_PACKAGE_FILES}/changelog)
  get_filename_component(name ${source} NAME)
  set(compressed ${SKY_PACKAGE_FILES}/${name}.gz)
  add_custom_command(OUTPUT ${compressed}
                     COMMAND ${SKY_GZIP} -9n -c ${source} > ${compressed}
                     DEPENDS ${source}
                     COMMENT "Compressing ${name}")
  list(APPEND SKY_COMPRESSED ${compressed})
endforeach()
add_custom_target(package_files ALL DEPENDS ${SKY_COMPRESSED})

# First of all, the folders the install will create, for its removal (the README's):
# install_folders.txt beside install_manifest.txt.
install(CODE "set(SKY_INSTALL_FOLDERS \"${CMAKE_INSTALL_BINDIR};${CMAKE_INSTALL_MANDIR}/man1;${CMAKE_INSTALL_DOCDIR}\")
set(SKY_FOLDER_LIST \"${CMAKE_BINARY_DIR}/install_folders.txt\")
set(SKY_BUILD_TREE \"${CMAKE_BINARY_DIR}\")")
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/RecordInstallFolders.cmake)
install(TARGETS skydump skyload RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${SKY_PACKAGE_FILES}/skydump.1.gz ${SKY_PACKAGE_FILES}/skyload.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# A package with a Debian revision keeps its changelog as changelog.Debian.gz.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${SKY_PACKAGE_FILES}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR}
        RENAME changelog.Debian.gz)

set(CPACK_PACKAGE_NAME skytools)
set(CPACK_PACKAGE_VENDOR "skytools maintainers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${SKY_PACKAGE_REVISION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "edit a space game's star map with any bitmap editor")
# The long description under that summary: wrapped, since lintian holds the control
# file's lines to 80 columns.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "skydump writes the planets of the game's universe file (the XY file) as black
pixels of a bitmap: a raw PBM (P4), a BMP or a PNG, which GIMP, Paint,
ImageMagick, netpbm, Pillow or any image editor can open. skyload writes the
positions of the black pixels of the edited bitmap (P4, BMP or PNG, in any of
the forms editors save) back into the XY file, in place, after checking both
files: a bad input gets a clear message and leaves the XY file as it was.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SKY_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies on the shared libraries (the C library, libpng, zlib, libacl and
# libattr; the C++ runtime is linked in) are read from the programs themselves by
# dpkg-shlibdeps (from dpkg-dev); without it they are named by hand.
find_program(SKY_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(SKY_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libpng16-16, zlib1g, libacl1, libattr1")
endif()
include(CPack)
