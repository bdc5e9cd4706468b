# Build helpers. A package is one folder and one static library target
# (vt_<package>), its tests one GoogleTest binary (vt_<package>_test).
# A family of components that other code need not link (the PDF loaders,
# the regulation parsers, chunkers, data generators and graph indexer) is a
# sub-folder with a CMakeLists.txt of its own and the target
# vt_<package>_<family> above its package's; any other sub-folder, internal/
# (a package's non-public helpers) among them, joins its package.
#
#   vt_library(loader DEPS vt_model vt_mupdf)   # sources: the folder's *.cc
#   vt_include_subpackages()                     # sub-folders join the package
#   vt_tests(loader)                             # tests: every *_test.cc
#
# SOURCES/TESTS lists are optional: without them a folder's *.cc files (not
# *_test.cc) are the sources and its *_test.cc files the tests, found again
# whenever a file is added. A sub-folder needs a CMakeLists.txt only when it
# does something else (an optional extra, its own system library).
#
# Every library target reuses one precompiled header (cmake/vt_pch.h), every
# test target another (cmake/vt_pch_test.h: the same and gtest), and each
# compiles its sources in batches (unity builds).

# Unity builds: every library and test target compiles its sources in
# batches of VT_UNITY_BATCH_FILES files, so the templates they share (Json,
# gtest, pybind11) are instantiated and optimised once per batch, not once per
# file. Files of one batch share one translation unit: two files of a target
# that define the same name in an anonymous namespace (a helper `logger()`, a
# `struct Statement`) clash, and which files share a batch changes as files
# are added. Give each file's helper a name of its own (or share one helper
# from a header); vt_no_unity(<target> <files>...) keeps a file out of the
# batches.
option(VT_UNITY "Compile each target's sources in batches" ON)
set(VT_UNITY_BATCH_FILES 32 CACHE STRING "Sources per unity batch")

# vt_no_unity(<target> <files>...): these files of <target> are compiled on
# their own. A target this build does not make (tests off) is ignored.
function(vt_no_unity target)
  if(NOT TARGET ${target})
    return()
  endif()
  set(files)
  foreach(f ${ARGN})
    if(NOT IS_ABSOLUTE ${f})
      set(f ${CMAKE_CURRENT_SOURCE_DIR}/${f})
    endif()
    list(APPEND files ${f})
  endforeach()
  set_source_files_properties(${files} TARGET_DIRECTORY ${target}
                              PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# Each target compiles only a few batches, yet the shared headers still pay:
# without them each batch parses Json, fmt and gtest (pybind11 for the
# module) itself, and a clean 2-core build took about 1.5 times as long.
option(VT_PCH "Share one precompiled header across targets" ON)

# Test code is compiled without optimisation: most of a test file's compile
# time goes to optimising gtest and Json templates that run once, while the
# code under test keeps the library's optimisation. The tests have their own
# precompiled header (the library's and gtest), built with the same flags.
set(VT_TEST_OPT "-O0" CACHE STRING "Optimisation of test code in optimised builds")
# The sanitized build's test code without debug information: its compile
# takes a seventh less, and a report still names every test function and
# gives the file and line of every library frame (VT_SANITIZE_OPT).
set(VT_SANITIZE_TEST_OPT "-g0" CACHE STRING "Debug level of test code in the sanitized build")

# Test code is compiled by clang when it is installed: at -O0 it compiles
# the test files (their bodies, gtest's and Json's templates) in about 60% of
# GCC's time, and its precompiled header in a third. The libraries under test
# stay with the project's compiler (the same C++ library, so they link as
# one). Fuzz builds keep one compiler for everything.
#
# The sanitized build (VT_SANITIZE) compiles its libraries with clang as
# well, instrumented, since there nothing is optimised and clang's -O0 is the
# faster: every target but the Python module, whose pybind11 units clang's
# front end parses in nearly three times GCC's time. GCC compiles the module
# and links everything with its own sanitizer runtimes, whose interface
# clang's instrumentation calls (the same runtime sources), so one runtime
# serves the whole process (the one scripts/test-sanitized preloads).
option(VT_TEST_CLANG "Compile test code with clang when it is installed" ON)
set(VT_TEST_CXX "")
if(VT_TEST_CLANG AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT VT_FUZZ)
  find_program(VT_CLANGXX NAMES clang++-14 clang++ DOC "clang for the test code")
  if(VT_CLANGXX)
    set(VT_TEST_CXX ${VT_CLANGXX})
  endif()
endif()
# The project compiler's own launcher, for the targets it keeps.
set(VT_GCC_LAUNCHER "${CMAKE_CXX_COMPILER_LAUNCHER}")
if(VT_SANITIZE AND VT_TEST_CXX)
  set(CMAKE_CXX_COMPILER_LAUNCHER
      "${PROJECT_SOURCE_DIR}/cmake/vt_test_cxx;${VT_TEST_CXX};${VT_GCC_LAUNCHER};--")
endif()

function(_vt_test_flags target)
  if(VT_TEST_OPT AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    target_compile_options(${target} PRIVATE ${VT_TEST_OPT})
  endif()
  if(VT_SANITIZE AND VT_SANITIZE_TEST_OPT)
    separate_arguments(opt UNIX_COMMAND "${VT_SANITIZE_TEST_OPT}")
    target_compile_options(${target} PRIVATE ${opt})
  endif()
  if(VT_TEST_CXX)
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER
      "${PROJECT_SOURCE_DIR}/cmake/vt_test_cxx;${VT_TEST_CXX};${VT_GCC_LAUNCHER};--")
  endif()
endfunction()

# Marks <target> as test code (see VT_TEST_OPT); call it before
# _vt_target_defaults(), which then gives the target the tests' header.
function(vt_test_target target)
  set_target_properties(${target} PROPERTIES VT_TEST_CODE ON)
  _vt_test_flags(${target})
endfunction()

# The precompiled headers, each built once in its own target and reused.
add_library(vt_pch STATIC ${PROJECT_SOURCE_DIR}/cmake/vt_pch.cc)
target_link_libraries(vt_pch PUBLIC nlohmann_json::nlohmann_json fmt::fmt)
if(VT_PCH)
  target_precompile_headers(vt_pch PRIVATE ${PROJECT_SOURCE_DIR}/cmake/vt_pch.h)
endif()
if(VT_BUILD_TESTS)
  add_library(vt_pch_test STATIC ${PROJECT_SOURCE_DIR}/cmake/vt_pch.cc)
  target_link_libraries(vt_pch_test PUBLIC nlohmann_json::nlohmann_json fmt::fmt GTest::gtest)
  set_target_properties(vt_pch_test PROPERTIES VT_TEST_CODE ON)
  _vt_test_flags(vt_pch_test)
  if(VT_PCH)
    target_precompile_headers(vt_pch_test PRIVATE ${PROJECT_SOURCE_DIR}/cmake/vt_pch_test.h)
  endif()
endif()

function(_vt_target_defaults target)
  if(VT_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON
                          UNITY_BUILD_BATCH_SIZE ${VT_UNITY_BATCH_FILES})
  endif()
  if(NOT VT_PCH)
    return()
  endif()
  get_target_property(test ${target} VT_TEST_CODE)
  if(test)
    target_precompile_headers(${target} REUSE_FROM vt_pch_test)
  else()
    target_precompile_headers(${target} REUSE_FROM vt_pch)
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    # The header is compiled as position-independent code (-fPIC); an
    # executable built the same way can use it (-fPIE could not).
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(${target} PRIVATE -fPIC)
  endif()
endfunction()

# The folder's own sources (or tests) when none are listed.
function(_vt_glob out dir tests)
  if(tests)
    file(GLOB found CONFIGURE_DEPENDS ${dir}/*_test.cc)
  else()
    file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cc)
    list(FILTER found EXCLUDE REGEX "_test\\.cc$")
  endif()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# vt_library(<name> [SOURCES ...] [DEPS ...]): the static library vt_<name>,
# includes rooted at the repository. Sub-folders added after it with
# vt_include_subpackages() join it.
function(vt_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PCH" ${ARGN})
  if(NOT ARG_SOURCES)
    _vt_glob(ARG_SOURCES ${CMAKE_CURRENT_SOURCE_DIR} FALSE)
  endif()
  add_library(vt_${name} STATIC ${ARG_SOURCES})
  set_property(GLOBAL APPEND PROPERTY VT_LIBRARIES vt_${name})
  target_include_directories(vt_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(vt_${name} PUBLIC ${ARG_DEPS})
  _vt_target_defaults(vt_${name})
  set(VT_PACKAGE ${name} PARENT_SCOPE)
endfunction()

# vt_test_cost(<test> <seconds> <sanitized seconds>): about how long <test>
# runs on two cores in an optimised build and in the sanitized one. ctest
# starts the tests of the highest COST first while the build folder holds
# no timings of its own (a fresh clone's), so that the longest do not start
# last and run alone at the end; call it in the folder that adds the test.
function(vt_test_cost test seconds sanitized)
  if(NOT VT_BUILD_TESTS)
    return()
  endif()
  if(VT_SANITIZE)
    set(seconds ${sanitized})
  endif()
  set_tests_properties(${test} PROPERTIES COST ${seconds})
endfunction()

# vt_tests(<package> [SOURCES ...] [DEPS ...] [COST <seconds> <sanitized>]):
# the package's tests, with those of its sub-folders, in one GoogleTest
# binary registered with ctest (COST: see vt_test_cost). Call it after
# vt_include_subpackages().
function(vt_tests name)
  if(NOT VT_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;COST" ${ARGN})
  if(NOT ARG_SOURCES)
    _vt_glob(ARG_SOURCES ${CMAKE_CURRENT_SOURCE_DIR} TRUE)
  endif()
  get_property(sub_tests GLOBAL PROPERTY VT_TESTS_${name})
  if(NOT ARG_SOURCES AND NOT sub_tests)
    return()
  endif()
  add_executable(vt_${name}_test ${ARG_SOURCES} ${sub_tests})
  target_link_libraries(vt_${name}_test PRIVATE vt_${name} ${ARG_DEPS}
                        GTest::gtest GTest::gtest_main)
  vt_test_target(vt_${name}_test)
  _vt_target_defaults(vt_${name}_test)
  add_test(NAME vt_${name}_test COMMAND vt_${name}_test
           WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  if(ARG_COST)
    vt_test_cost(vt_${name}_test ${ARG_COST})
  endif()
endfunction()

# vt_package_sources(<package> [SOURCES ...] [TESTS ...]): called from a
# sub-folder's CMakeLists.txt to add its sources to the package's library
# and its tests to the package's test binary (the folder's own files when
# neither list is given).
function(vt_package_sources name)
  cmake_parse_arguments(ARG "" "" "SOURCES;TESTS" ${ARGN})
  if(NOT ARG_SOURCES AND NOT ARG_TESTS)
    _vt_glob(ARG_SOURCES ${CMAKE_CURRENT_SOURCE_DIR} FALSE)
    _vt_glob(ARG_TESTS ${CMAKE_CURRENT_SOURCE_DIR} TRUE)
  endif()
  foreach(src ${ARG_SOURCES})
    if(NOT IS_ABSOLUTE ${src})
      set(src ${CMAKE_CURRENT_SOURCE_DIR}/${src})
    endif()
    target_sources(vt_${name} PRIVATE ${src})
  endforeach()
  foreach(test ${ARG_TESTS})
    if(NOT IS_ABSOLUTE ${test})
      set(test ${CMAKE_CURRENT_SOURCE_DIR}/${test})
    endif()
    set_property(GLOBAL APPEND PROPERTY VT_TESTS_${name} ${test})
  endforeach()
endfunction()

# Adds every sub-folder of the current folder: through its CMakeLists.txt
# when it has one, else its files join the current package (VT_PACKAGE, set
# by vt_library) and its own sub-folders are visited the same way.
function(_vt_visit_folder dir package)
  file(GLOB subdirs LIST_DIRECTORIES true CONFIGURE_DEPENDS ${dir}/*)
  foreach(sub ${subdirs})
    if(NOT IS_DIRECTORY ${sub})
      continue()
    endif()
    if(EXISTS ${sub}/CMakeLists.txt)
      add_subdirectory(${sub})
    else()
      _vt_glob(srcs ${sub} FALSE)
      _vt_glob(tests ${sub} TRUE)
      # Files the package already lists by name are not added twice.
      get_target_property(listed vt_${package} SOURCES)
      get_property(listed_tests GLOBAL PROPERTY VT_TESTS_${package})
      set(known)
      foreach(f ${listed} ${listed_tests})
        get_filename_component(f ${f} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
        list(APPEND known ${f})
      endforeach()
      if(known)
        list(REMOVE_ITEM srcs ${known})
        list(REMOVE_ITEM tests ${known})
      endif()
      if(srcs)
        target_sources(vt_${package} PRIVATE ${srcs})
      endif()
      if(tests)
        set_property(GLOBAL APPEND PROPERTY VT_TESTS_${package} ${tests})
      endif()
      _vt_visit_folder(${sub} ${package})
    endif()
  endforeach()
endfunction()

macro(vt_include_subpackages)
  _vt_visit_folder(${CMAKE_CURRENT_SOURCE_DIR} "${VT_PACKAGE}")
endmacro()

# vt_extra(<extra> SOURCES ... [PKG <pkg-config module>...] [LIBS ...]): the
# native code of an optional extra ("video", "image", ...) as its own shared
# module, build/python/vorn_tessary/_extras/libvt_extra_<extra>.so, loaded
# on first use (vorn_tessary/utils/extras.h); the main module never links
# it. Its sources export `extern "C" const void* vt_extra_api()`. When a
# system library it needs is missing here, the module is not built and the
# components that need it raise MissingDependencyError.
set(VT_EXTRAS_DIR ${CMAKE_BINARY_DIR}/python/vorn_tessary/_extras)
function(vt_extra name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PKG;LIBS" ${ARGN})
  set(libs ${ARG_LIBS})
  if(ARG_PKG)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(VT_EXTRA_${name} IMPORTED_TARGET ${ARG_PKG})
    if(NOT VT_EXTRA_${name}_FOUND)
      message(STATUS "extra ${name}: ${ARG_PKG} not found, not built")
      return()
    endif()
    list(APPEND libs PkgConfig::VT_EXTRA_${name})
  endif()
  add_library(vt_extra_${name} MODULE ${ARG_SOURCES})
  set_target_properties(vt_extra_${name} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${VT_EXTRAS_DIR}
    CXX_VISIBILITY_PRESET hidden)
  target_include_directories(vt_extra_${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(vt_extra_${name} PRIVATE ${libs})
  set_property(GLOBAL APPEND PROPERTY VT_EXTRAS vt_extra_${name})
endfunction()

# vt_needs_extra(<test target> <extra>): the tests of <test target> load the
# extra's module, so it is built first (when this build makes both).
function(vt_needs_extra target extra)
  if(TARGET ${target} AND TARGET vt_extra_${extra})
    add_dependencies(${target} vt_extra_${extra})
  endif()
endfunction()

# vt_python_ready: every target of the default build but the test code (the
# GoogleTest binaries and their header, the compile checks), so that
# scripts/test starts pytest on the module while the test binaries compile.
# Call it once every target is declared.
function(_vt_targets_below dir out)
  get_property(found DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    _vt_targets_below(${sub} below)
    list(APPEND found ${below})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()
function(vt_python_ready)
  _vt_targets_below(${PROJECT_SOURCE_DIR} targets)
  get_property(region_checks GLOBAL PROPERTY VT_REGION_CHECKS)
  set(ready)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    get_target_property(test ${t} VT_TEST_CODE)
    get_target_property(excluded ${t} EXCLUDE_FROM_ALL)
    if(type STREQUAL "INTERFACE_LIBRARY" OR test OR excluded OR t IN_LIST region_checks)
      continue()
    endif()
    list(APPEND ready ${t})
  endforeach()
  add_custom_target(vt_python_ready)
  add_dependencies(vt_python_ready ${ready})
endfunction()
