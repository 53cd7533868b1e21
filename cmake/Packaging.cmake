# What `cmake --install` puts where, and the Debian package that CPack builds from it
# (`cpack -G DEB` in the build directory). Only the two programs, their manual pages and
# the package's copyright and changelog are installed: mkxy and the tests are for
# developers. The package is checked with lintian in CI (.ci/run).
include(GNUInstallDirs)

# A packager puts their own name here; the changelog's last entry is signed with it too.
set(SKY_PACKAGE_MAINTAINER "skytools maintainers <maintainers@users.noreply.c-seed-d1dd30bc.example>"
    CACHE STRING "Maintainer field of the Debian package: Name <address>")

# Manual pages and the changelog go out compressed, as Debian wants them: at the best
# compression and without the file name and time stamp, so a rebuild gives equal bytes.
find_program(SKY_GZIP gzip REQUIRED)
set(SKY_PACKAGE_FILES ${CMAKE_BINARY_DIR}/package)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${SKY_PACKAGE_FILES}/changelog @ONLY)
set(SKY_COMPRESSED)
foreach(source IN ITEMS ${PROJECT_SOURCE_DIR}/docs/skydump.1 ${PROJECT_SOURCE_DIR}/docs/skyload.1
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

install(TARGETS skydump skyload RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${SKY_PACKAGE_FILES}/skydump.1.gz ${SKY_PACKAGE_FILES}/skyload.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${SKY_PACKAGE_FILES}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME skytools)
set(CPACK_PACKAGE_VENDOR "skytools maintainers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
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
