# Run by `cmake --install` before it copies a file (cmake/Packaging.cmake): records the
# folders this install creates, which install_manifest.txt does not list, so that the
# removal the README gives takes them away too, and never a folder that was there before.
#
# In: SKY_INSTALL_FOLDERS, the folders the install puts files in (relative to the prefix,
# or absolute); SKY_FOLDER_LIST, the list to keep, in the build tree beside the manifest;
# SKY_BUILD_TREE. Each of those folders that does not exist yet, and each of its parents
# up to the first that does, is added to the list, deepest first. The folders of an
# earlier install that is still in place stay on it (the same prefix installed again
# creates nothing, but its folders are still the install's). A package's staging
# tree, which CPack installs into under the build tree, is no install of the user's and
# is not recorded.
set(_root "$ENV{DESTDIR}")
if(_root)
  cmake_path(IS_PREFIX SKY_BUILD_TREE "${_root}" NORMALIZE _staging)
  if(_staging)
    return()
  endif()
endif()

# An earlier install's folder stays on the list only while a file of that install is
# still in it: install_manifest.txt, rewritten only at the end of this install, still
# lists that install's files. A folder emptied by the removal and made again by the user
# since is theirs, and is dropped.
set(_folders)
set(_manifest "${SKY_BUILD_TREE}/install_manifest.txt")
if(EXISTS "${SKY_FOLDER_LIST}" AND EXISTS "${_manifest}")
  file(STRINGS "${SKY_FOLDER_LIST}" _earlier)
  file(STRINGS "${_manifest}" _installed)
  foreach(_folder IN LISTS _earlier)
    foreach(_file IN LISTS _installed)
      string(FIND "${_file}" "${_folder}/" _at)
      if(_at EQUAL 0 AND EXISTS "${_file}")
        list(APPEND _folders "${_folder}")
        break()
      endif()
    endforeach()
  endforeach()
endif()

foreach(_destination IN LISTS SKY_INSTALL_FOLDERS)
  if(IS_ABSOLUTE "${_destination}")
    set(_folder "${_root}${_destination}")
  else()
    set(_folder "${_root}${CMAKE_INSTALL_PREFIX}/${_destination}")
  endif()
  cmake_path(NORMAL_PATH _folder)
  string(REGEX REPLACE "/$" "" _folder "${_folder}")
  while(NOT _folder STREQUAL "" AND NOT EXISTS "${_folder}")
    list(APPEND _folders "${_folder}")
    cmake_path(GET _folder PARENT_PATH _folder)
  endwhile()
endforeach()
list(REMOVE_DUPLICATES _folders)

# Deepest first, so that each folder is empty, as far as this install goes, when its turn
# comes: a folder's path is longer than its parent's.
set(_keyed)
foreach(_folder IN LISTS _folders)
  string(LENGTH "${_folder}" _length)
  math(EXPR _key "100000 + ${_length}")
  list(APPEND _keyed "${_key}|${_folder}")
endforeach()
list(SORT _keyed ORDER DESCENDING)
set(_text "")
foreach(_entry IN LISTS _keyed)
  string(REGEX REPLACE "^[0-9]+\\|" "" _folder "${_entry}")
  string(APPEND _text "${_folder}\n")
endforeach()
file(WRITE "${SKY_FOLDER_LIST}" "${_text}")
