# sky_warnings: the warning flags of every target built from this tree, per compiler.
# Each target links it PRIVATE, so the flags never reach a target outside the tree.
# Whether they stop the build is CMAKE_COMPILE_WARNING_AS_ERROR's business (presets).
#
# FIXME: -Wconversion is not on yet; the tree still has implicit narrowing to clean up.
add_library(sky_warnings INTERFACE)
if(CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang|AppleClang)$")
  # MinGW-w64 is GCC too, so the Windows build gets the same warnings.
  target_compile_options(sky_warnings INTERFACE -Wall -Wextra)
elseif(MSVC)
  target_compile_options(sky_warnings INTERFACE /W4)
endif()
