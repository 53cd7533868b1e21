# The web page's build (toolchain cmake/wasm32-emscripten.cmake): skydump and skyload as
# WebAssembly, each a module (.wasm) with its loader (.js), and the site (web/) put
# together from them in ${CMAKE_BINARY_DIR}/site.
#
# The page runs each program in a Web Worker as a shell runs the native one: a fresh
# instance per run (the loader is a factory, -sMODULARIZE, that does not start main by
# itself, -sINVOKE_RUN=0), main called with the arguments (callMain), the files on its
# in-memory file system (FS), the map the player chose read where it lies, never copied
# whole (WORKERFS), and the runtime ended at main's end, which flushes standard output
# (-sEXIT_RUNTIME). Memory grows as the map asks, up to what a 32-bit module addresses.
# umask is exported for the worker: the runtime starts with a umask of 0777, under which
# a program's new files could not be read back.

# The loader's factory for PROGRAM: createSkydump, createSkyload, ...
function(sky_web_factory_name program out)
  string(SUBSTRING ${program} 0 1 first)
  string(SUBSTRING ${program} 1 -1 rest)
  string(TOUPPER ${first} first)
  set(${out} create${first}${rest} PARENT_SCOPE)
endfunction()

function(sky_link_web_program target)
  sky_web_factory_name(${target} factory)
  target_link_options(${target} PRIVATE
    -sMODULARIZE=1 -sEXPORT_NAME=${factory} -sINVOKE_RUN=0 -sEXIT_RUNTIME=1
    -sENVIRONMENT=worker,node -sALLOW_MEMORY_GROWTH=1 -sMAXIMUM_MEMORY=4GB
    -sFORCE_FILESYSTEM=1 -lworkerfs.js
    "-sEXPORTED_RUNTIME_METHODS=['callMain','FS']"
    "-sEXPORTED_FUNCTIONS=['_main','_umask']")
endfunction()
