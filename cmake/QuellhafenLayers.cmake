# Include roots that follow the link graph.
#
# Sources include headers as "core/<folder>/<file>.hpp". No target gets the
# source tree on its include path; instead each target gets its own root in
# the build tree that holds only its own folder (a symbolic link), as an
# include directory of the given scope. A PUBLIC root propagates along links
# only, so a header of a target that is not linked cannot be found, and an
# upward include fails to compile.

# qh_include_root(<target> <PUBLIC|PRIVATE|INTERFACE> <folder>)
# <folder> is relative to the source root, e.g. "core/base" or "tests/support".
function(qh_include_root target scope folder)
  set(root "${CMAKE_BINARY_DIR}/include/${target}")
  set(link "${root}/${folder}")
  get_filename_component(parent "${link}" DIRECTORY)
  file(MAKE_DIRECTORY "${parent}")
  if(NOT IS_SYMLINK "${link}")
    file(CREATE_LINK "${CMAKE_SOURCE_DIR}/${folder}" "${link}" SYMBOLIC)
  endif()
  target_include_directories(${target} ${scope} "${root}")
endfunction()

# qh_layer(<target>): the library target of the current core/<folder> gets
# that folder as its public include root.
function(qh_layer target)
  file(RELATIVE_PATH folder "${CMAKE_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  qh_include_root(${target} PUBLIC "${folder}")
endfunction()
