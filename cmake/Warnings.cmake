# sky_warnings: the warning flags of every target built from this tree, per compiler.
# Each target links it PRIVATE, so the flags never reach a target outside the tree.
# Whether they stop the build is CMAKE_COMPILE_WARNING_AS_ERROR's business (presets).
# -Wconversion: every narrowing of a size, an offset or a field is written out, so that
# the reader sees where a value is cut to fewer bits (clang's also covers signedness).
add_library(sky_warnings INTERFACE)
if(CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang|AppleClang)$")
  # MinGW-w64 is GCC too, so the Windows build gets the same warnings.
  target_compile_options(sky_warnings INTERFACE -Wall -Wextra -Wconversion)
elseif(MSVC)
  target_compile_options(sky_warnings INTERFACE /W4)
endif()
