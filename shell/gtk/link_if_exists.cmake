# cmake -DSOURCE=<path> -DLINK=<path> -P link_if_exists.cmake
# Makes LINK a symbolic link to SOURCE when SOURCE exists, so the build folder
# has the same layout as an installed application.
if(EXISTS "${SOURCE}")
  if(NOT IS_SYMLINK "${LINK}")
    file(REMOVE_RECURSE "${LINK}")
    file(CREATE_LINK "${SOURCE}" "${LINK}" SYMBOLIC)
  endif()
endif()
