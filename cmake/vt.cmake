# vt_library(<package> SOURCES ... DEPS ...): one static library per package,
# target name vt_<package>, includes rooted at the repository.
function(vt_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PCH" ${ARGN})
  add_library(vt_${name} STATIC ${ARG_SOURCES})
  set_property(GLOBAL APPEND PROPERTY VT_LIBRARIES vt_${name})
  target_include_directories(vt_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(vt_${name} PUBLIC ${ARG_DEPS})
  if(ARG_PCH)
    target_precompile_headers(vt_${name} PRIVATE ${ARG_PCH})
  endif()
endfunction()

# vt_tests(<package> SOURCES ... DEPS ...): the package's tests, with those
# its sub-packages declared, in one GoogleTest binary registered with ctest.
# Call it after vt_include_subpackages().
function(vt_tests name)
  if(NOT VT_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  get_property(sub_tests GLOBAL PROPERTY VT_TESTS_${name})
  if(NOT ARG_SOURCES AND NOT sub_tests)
    return()
  endif()
  add_executable(vt_${name}_test ${ARG_SOURCES} ${sub_tests})
  target_link_libraries(vt_${name}_test PRIVATE vt_${name} ${ARG_DEPS}
                        GTest::gtest GTest::gtest_main)
  target_compile_definitions(vt_${name}_test PRIVATE
                             VT_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_test(NAME vt_${name}_test COMMAND vt_${name}_test
           WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
endfunction()

# vt_package_sources(<package> SOURCES ... TESTS ...): called from a
# sub-package folder (loader/pdf, utils/id_regulation, ...) to add its sources
# to the package's library and its tests to the package's test binary.
function(vt_package_sources name)
  cmake_parse_arguments(ARG "" "" "SOURCES;TESTS" ${ARGN})
  foreach(src ${ARG_SOURCES})
    target_sources(vt_${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/${src})
  endforeach()
  foreach(test ${ARG_TESTS})
    set_property(GLOBAL APPEND PROPERTY VT_TESTS_${name} ${CMAKE_CURRENT_SOURCE_DIR}/${test})
  endforeach()
endfunction()

# Adds every sub-folder of the current folder that has a CMakeLists.txt.
macro(vt_include_subpackages)
  file(GLOB _vt_subdirs LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(_vt_dir ${_vt_subdirs})
    if(IS_DIRECTORY ${_vt_dir} AND EXISTS ${_vt_dir}/CMakeLists.txt)
      add_subdirectory(${_vt_dir})
    endif()
  endforeach()
endmacro()
