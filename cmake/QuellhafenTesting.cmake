# qh_test(<name> SOURCES <files...> LIBS <targets...>)
# One GoogleTest executable per test folder, registered with CTest. It sees
# the headers of its own folder and those of the targets in LIBS. Its tests
# carry the label <name> without "_tests" (base_tests: "base"), so that a
# build of only some folders can run just their tests (ctest -L).
function(qh_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  file(RELATIVE_PATH folder "${CMAKE_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  qh_include_root(${name} PRIVATE "${folder}")
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    QH_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    QH_CORE_BINARY="${CMAKE_BINARY_DIR}/bin/QuellhafenCore")
  string(REGEX REPLACE "_tests$" "" label "${name}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600 LABELS "${label}")
endfunction()

# Adds every direct subfolder of `dir` that has a CMakeLists.txt.
function(qh_add_subfolders dir)
  file(GLOB children LIST_DIRECTORIES true "${dir}/*")
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY "${child}" AND EXISTS "${child}/CMakeLists.txt")
      add_subdirectory("${child}")
    endif()
  endforeach()
endfunction()
