# Include roots that follow the link graph.
#
# Sources include headers as "core/<folder>/<file>.hpp". No target gets the
# source tree on its include path; instead each target gets its own roots in
# the build tree that hold only its own folder (symbolic links), as include
# directories of the given scope. A PUBLIC root propagates along links only,
# so a header of a target that is not linked cannot be found, and an upward
# include fails to compile.
#
# A library's headers for other libraries sit in its folder; its internals sit
# in the subfolder internal/ and are included as
# "core/<folder>/internal/<file>.hpp". The public root links the folder's
# entries one by one, leaving out internal/, which only the library itself
# (and the tests, fuzzers and benchmarks that check its internals) gets, on a
# private root. Another library that includes an internal header fails to
# compile as an upward include does.

# qh_include_root(<target> <PUBLIC|PRIVATE|INTERFACE> <folder>)
# <folder> is relative to the source root, e.g. "core/base" or "tests/support".
# A private root is kept apart from the target's public one, so that nothing
# linked to it can see the private folder.
function(qh_include_root target scope folder)
  if(scope STREQUAL "PRIVATE")
    set(root "${CMAKE_BINARY_DIR}/include/${target}.private")
  else()
    set(root "${CMAKE_BINARY_DIR}/include/${target}")
  endif()
  set(link "${root}/${folder}")
  get_filename_component(parent "${link}" DIRECTORY)
  file(MAKE_DIRECTORY "${parent}")
  if(NOT IS_SYMLINK "${link}")
    file(CREATE_LINK "${CMAKE_SOURCE_DIR}/${folder}" "${link}" SYMBOLIC)
  endif()
  target_include_directories(${target} ${scope} "${root}")
endfunction()

# qh_layer(<target>): the library target of the current folder gets that
# folder, without internal/, as its public include root, and internal/ as a
# private one.
function(qh_layer target)
  file(RELATIVE_PATH folder "${CMAKE_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  set(root "${CMAKE_BINARY_DIR}/include/${target}")
  set(dir "${root}/${folder}")
  if(IS_SYMLINK "${dir}")
    file(REMOVE "${dir}") # a build tree made when the whole folder was linked
  endif()
  file(MAKE_DIRECTORY "${dir}")
  file(GLOB entries CONFIGURE_DEPENDS LIST_DIRECTORIES true RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}"
       "${CMAKE_CURRENT_SOURCE_DIR}/*")
  list(REMOVE_ITEM entries "internal" "CMakeLists.txt")
  # Links of entries that were moved or removed since the last run go.
  file(GLOB linked LIST_DIRECTORIES true RELATIVE "${dir}" "${dir}/*")
  foreach(entry ${linked})
    if(NOT entry IN_LIST entries)
      file(REMOVE "${dir}/${entry}")
    endif()
  endforeach()
  foreach(entry ${entries})
    if(NOT IS_SYMLINK "${dir}/${entry}")
      file(CREATE_LINK "${CMAKE_CURRENT_SOURCE_DIR}/${entry}" "${dir}/${entry}" SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(${target} PUBLIC "${root}")
  if(IS_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/internal")
    qh_include_root(${target} PRIVATE "${folder}/internal")
    set_target_properties(${target} PROPERTIES QH_INTERNAL_FOLDER "${folder}/internal")
  endif()
endfunction()

# qh_internals(<target> <library>...): a test, fuzzer or benchmark that checks
# the internals of the given libraries sees their internal/ headers.
function(qh_internals target)
  foreach(library ${ARGN})
    get_target_property(folder ${library} QH_INTERNAL_FOLDER)
    if(folder)
      qh_include_root(${target} PRIVATE "${folder}")
    endif()
  endforeach()
endfunction()
