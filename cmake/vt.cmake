# vt_library(<package> SOURCES ... DEPS ...): one static library per package,
# target name vt_<package>, includes rooted at the repository.
function(vt_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PCH" ${ARGN})
  add_library(vt_${name} STATIC ${ARG_SOURCES})
  target_include_directories(vt_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(vt_${name} PUBLIC ${ARG_DEPS})
  if(ARG_PCH)
    target_precompile_headers(vt_${name} PRIVATE ${ARG_PCH})
  endif()
endfunction()

# vt_tests(<package> SOURCES ... DEPS ...): the package's tests in one
# GoogleTest binary, registered with ctest.
function(vt_tests name)
  if(NOT VT_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(vt_${name}_test ${ARG_SOURCES})
  target_link_libraries(vt_${name}_test PRIVATE vt_${name} ${ARG_DEPS}
                        GTest::gtest GTest::gtest_main)
  target_compile_definitions(vt_${name}_test PRIVATE
                             VT_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_test(NAME vt_${name}_test COMMAND vt_${name}_test
           WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
endfunction()
