# Helpers shared by every component's CMakeLists.txt.

set(VANTOREL_PCH_HEADERS
  <algorithm> <chrono> <cstdint> <expected> <functional> <map> <memory> <mutex>
  <optional> <string> <string_view> <utility> <vector> <nlohmann/json.hpp>)

# The interpreter the Python tests run, the system's before any other: a
# version manager's python3 shim first on a developer's PATH takes seconds to
# start, and the tests start hundreds of interpreters.
find_program(VANTOREL_TEST_PYTHON NAMES python3 PATHS /usr/bin /bin NO_DEFAULT_PATH)
find_program(VANTOREL_TEST_PYTHON NAMES python3)
set(vantorel_test_search_path /usr/bin:/bin)
if(VANTOREL_TEST_PYTHON)
  get_filename_component(vantorel_test_python_dir ${VANTOREL_TEST_PYTHON} DIRECTORY)
  if(NOT vantorel_test_python_dir MATCHES "^/(usr/)?bin$")
    set(vantorel_test_search_path ${vantorel_test_python_dir}:/usr/bin:/bin)
  endif()
else()
  set(VANTOREL_TEST_PYTHON python3)
endif()
# The search path every test runs with under CTest, whatever the developer's
# PATH holds: the system's directories after that interpreter's. Tests start
# python3, uv and the binary's own runtime probes by name.
set(VANTOREL_TEST_RUN_PATH ${vantorel_test_search_path}:/usr/sbin:/sbin)
# A sanitizer tree runs the same tests several times slower: those that
# move a whole session file of hundreds of megabytes take minutes there.
if(VANTOREL_SANITIZE OR VANTOREL_TSAN)
  set(vantorel_test_timeout 1200)
else()
  set(vantorel_test_timeout 300)
endif()
set(VANTOREL_TEST_PROPERTIES TIMEOUT ${vantorel_test_timeout} ENVIRONMENT PATH=${VANTOREL_TEST_RUN_PATH})
# The sanitizer build reads the leak reports it ignores, and why, from
# testing/lsan.supp; the tests' children inherit the setting.
if(VANTOREL_SANITIZE)
  list(APPEND VANTOREL_TEST_PROPERTIES ENVIRONMENT_MODIFICATION
       LSAN_OPTIONS=set:suppressions=${CMAKE_SOURCE_DIR}/testing/lsan.supp)
endif()
# The stub uv of testing/stubs, run by that interpreter whatever PATH says.
# The signal dispositions it was started with are read by the shell with
# its built-ins (a shell waiting for a child blocks signals), before the
# interpreter changes its own, and handed to the stub (STUB_UV_SIGNALS).
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/testing/stubs/uv
     CONTENT "#!/bin/sh\nif [ -r /proc/$$/status ]; then\n  while IFS= read -r l; do case $l in Sig*) STUB_UV_SIGNALS=\"$STUB_UV_SIGNALS$l\n\";; esac; done < /proc/$$/status\n  export STUB_UV_SIGNALS\nfi\nexec \"${VANTOREL_TEST_PYTHON}\" \"${CMAKE_SOURCE_DIR}/testing/stubs/uv\" \"$@\"\n" @ONLY)
file(CHMOD ${CMAKE_BINARY_DIR}/testing/stubs/uv PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The definitions every test program is compiled with: integration tests find
# the real binary through them; tests of the managed Python runtime put
# VANTOREL_TEST_STUB_PATH on PATH (the stub uv, then the test interpreter)
# and run scripts with VANTOREL_TEST_PYTHON (testing/stub_path.h).
set(VANTOREL_TEST_DEFINITIONS
  VANTOREL_BINARY="${CMAKE_BINARY_DIR}/vantorel"
  VANTOREL_BUILD_DIR="${CMAKE_BINARY_DIR}"
  VANTOREL_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  VANTOREL_TEST_PYTHON="${VANTOREL_TEST_PYTHON}"
  VANTOREL_TEST_STUB_PATH="${CMAKE_BINARY_DIR}/testing/stubs:${vantorel_test_search_path}")

# Two precompiled headers serve the whole build, one for the libraries and
# one for the test programs: a header per target came to some 150 MB of disk
# and a compile each, which is most of a build's size on a small CI disk.
# The test one is built with the test definitions, so a program's own further
# definitions only add to what it was built with.
# A tree built without them (make clang) compiles every source with only its
# own includes, so that one missing an include fails there.
option(VANTOREL_PCH "Compile with the shared precompiled headers" ON)
if(VANTOREL_PCH)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/vantorel_pch.cc CONTENT "// Holds the shared precompiled headers.\n")
  add_library(vantorel_pch OBJECT ${CMAKE_BINARY_DIR}/vantorel_pch.cc)
  target_link_libraries(vantorel_pch PRIVATE nlohmann_json::nlohmann_json)
  target_precompile_headers(vantorel_pch PRIVATE ${VANTOREL_PCH_HEADERS})
  target_compile_options(vantorel_pch PRIVATE ${VANTOREL_SECTION_FLAGS})
  add_library(vantorel_test_pch OBJECT ${CMAKE_BINARY_DIR}/vantorel_pch.cc)
  target_link_libraries(vantorel_test_pch PRIVATE nlohmann_json::nlohmann_json GTest::gtest)
  target_compile_definitions(vantorel_test_pch PRIVATE ${VANTOREL_TEST_DEFINITIONS})
  target_precompile_headers(vantorel_test_pch PRIVATE ${VANTOREL_PCH_HEADERS} <gtest/gtest.h>)
endif()
# The test sources are compiled for build speed: at -O2 with debug
# information a large test file took three times as long; the code under test
# (the component libraries, the binary) keeps the build type's flags. Their
# precompiled header is built with the same options, as GCC requires.
set(VANTOREL_TEST_COMPILE_OPTIONS $<$<CONFIG:RelWithDebInfo,Release>:-O1 -g0>)
# g++ 12 reports bounds and overlaps inside libstdc++'s own string code that
# cannot happen once it inlines at -O1 as at -O3 (see the top CMakeLists.txt).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND VANTOREL_TEST_COMPILE_OPTIONS
       $<$<CONFIG:RelWithDebInfo,Release>:-Wno-array-bounds -Wno-stringop-overflow -Wno-restrict>)
endif()
if(VANTOREL_PCH)
  target_compile_options(vantorel_test_pch PRIVATE ${VANTOREL_TEST_COMPILE_OPTIONS})
endif()

# The precompiled headers hold nlohmann/json, most of what they cost to load:
# a source that reaches no JSON through its includes parsed a 100 MB header
# for nothing (sha256.cc took two and a half times as long with it). Such a
# source is compiled without one. Whether a source reaches JSON is read from
# its own includes and theirs, once per configuration; a source whose
# includes changed since only compiles a little slower until the next one.
function(vantorel_reaches_json file out)
  get_property(known GLOBAL PROPERTY "VANTOREL_REACHES_JSON:${file}" SET)
  if(known)
    get_property(result GLOBAL PROPERTY "VANTOREL_REACHES_JSON:${file}")
    set(${out} ${result} PARENT_SCOPE)
    return()
  endif()
  # A header met again on its own include path counts as reaching nothing.
  set_property(GLOBAL PROPERTY "VANTOREL_REACHES_JSON:${file}" FALSE)
  set(result FALSE)
  file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  get_filename_component(dir ${file} DIRECTORY)
  foreach(line ${includes})
    if(line MATCHES "<nlohmann/")
      set(result TRUE)
      break()
    endif()
    if(line MATCHES "\"([^\"]+)\"")
      set(header ${CMAKE_MATCH_1})
      if(EXISTS ${CMAKE_SOURCE_DIR}/${header})
        set(header ${CMAKE_SOURCE_DIR}/${header})
      elseif(EXISTS ${dir}/${header})
        set(header ${dir}/${header})
      else()
        continue()
      endif()
      vantorel_reaches_json(${header} reaches)
      if(reaches)
        set(result TRUE)
        break()
      endif()
    endif()
  endforeach()
  set_property(GLOBAL PROPERTY "VANTOREL_REACHES_JSON:${file}" ${result})
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# The component libraries and test programs are compiled in batches of
# VANTOREL_UNITY_BATCH sources, one unit a batch, so that the headers many
# small sources share are parsed once a batch (the fourteen sources of ai/
# parsed their headers in four times the time one file including all of them
# took). Compiling the libraries of session, ai and agent with what they
# use took 578 s of CPU one source at a time, 360 s in batches of 4 and
# 334 s in batches of 8; batches of 16 bring many more sources' file-local
# names together. The clang tree (make clang) compiles every source on its
# own, so that a missing include is still caught there.
option(VANTOREL_UNITY "Compile the libraries and test programs in batches" ON)
set(VANTOREL_UNITY_BATCH 8 CACHE STRING "Sources a batch of the unity build")

# Sources compiled on their own, outside the batches: file-local helpers of
# the same name as another source's of their batch (tests that each read
# their files their own way, the constants of two binary tests, the
# reference times of two date tests),
# a name the batch would find in another namespace first (`testing::`
# meaning the project's test support where a neighbour declares
# tools::testing), or a class holding types of the file's anonymous
# namespace (GCC warns of that in any but the file compiled).
set(VANTOREL_UNITY_ALONE
  core/tests/python_workspace_run_test.cc
  core/tests/shutdown_binary_test.cc
  python/tests/files_test.cc
  tools/tests/net/package_index_proxy_test.cc
  temporal/tests/resolve_test.cc
  tools/tests/net/tls_connect_proxy.cc)

# vantorel_batches(TARGET PCH): TARGET's sources that reach JSON get the
# precompiled header of the target PCH, the others none; with VANTOREL_UNITY
# each kind is compiled in batches of its own.
function(vantorel_batches target pch)
  get_target_property(srcs ${target} SOURCES)
  set(json_srcs)
  set(plain_srcs)
  foreach(src ${srcs})
    if(NOT IS_ABSOLUTE ${src})
      set(src ${CMAKE_CURRENT_SOURCE_DIR}/${src})
    endif()
    vantorel_reaches_json(${src} reaches)
    if(reaches)
      list(APPEND json_srcs ${src})
    else()
      list(APPEND plain_srcs ${src})
    endif()
  endforeach()
  if(json_srcs AND VANTOREL_PCH)
    target_precompile_headers(${target} REUSE_FROM ${pch})
  endif()
  if(plain_srcs AND VANTOREL_PCH)
    set_source_files_properties(${plain_srcs} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endif()
  if(NOT VANTOREL_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  # A source's batch is read from a hash of its path, so that a source added
  # or removed moves no other source to another batch (batches by position
  # shifted every source after it, and with them which names meet in a
  # unit). The number of batches is the least power of two that holds the
  # sources VANTOREL_UNITY_BATCH a batch on average; when a target outgrows
  # it, each batch splits in two and no source joins another's.
  foreach(kind json plain)
    set(batched)
    foreach(src ${${kind}_srcs})
      file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${src})
      if(NOT relative IN_LIST VANTOREL_UNITY_ALONE)
        list(APPEND batched ${src})
      endif()
    endforeach()
    list(LENGTH batched count)
    set(batches 1)
    while(batches LESS 1024)
      math(EXPR capacity "${batches} * ${VANTOREL_UNITY_BATCH}")
      if(NOT capacity LESS count)
        break()
      endif()
      math(EXPR batches "${batches} * 2")
    endwhile()
    foreach(src ${batched})
      file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${src})
      string(MD5 hash ${relative})
      string(SUBSTRING ${hash} 0 6 head)
      math(EXPR batch "0x${head} % ${batches}")
      set_source_files_properties(${src} PROPERTIES UNITY_GROUP ${kind}${batch})
      if(kind STREQUAL "plain" AND VANTOREL_PCH)
        # The batch's unit is made at generation; its properties can be set
        # now, by its name.
        set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${target}.dir/Unity/unity_plain${batch}_cxx.cxx
                                    PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endforeach()
  endforeach()
endfunction()

# vantorel_component(NAME DEPS ...): a static library vantorel_NAME built from
# every .cc in the component folder (tests/ excluded), include root at the repo top.
function(vantorel_component name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  list(FILTER srcs EXCLUDE REGEX "/tests/")
  list(FILTER srcs EXCLUDE REGEX "/main\\.cc$")
  if(NOT srcs)
    # A component that has no sources yet still exports its include root.
    add_library(vantorel_${name} INTERFACE)
    target_include_directories(vantorel_${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(vantorel_${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(vantorel_${name} STATIC ${srcs})
  target_include_directories(vantorel_${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(vantorel_${name} PUBLIC ${ARG_DEPS})
  vantorel_batches(vantorel_${name} vantorel_pch)
  target_compile_options(vantorel_${name} PRIVATE ${VANTOREL_SECTION_FLAGS})
endfunction()

# vantorel_tests(NAME DEPS ...): one GoogleTest program NAME_tests from tests/*.cc.
function(vantorel_tests name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cc)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name}_tests ${srcs})
  target_link_libraries(${name}_tests PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  vantorel_batches(${name}_tests vantorel_test_pch)
  target_compile_definitions(${name}_tests PRIVATE ${VANTOREL_TEST_DEFINITIONS})
  target_compile_options(${name}_tests PRIVATE ${VANTOREL_TEST_COMPILE_OPTIONS})
  target_link_options(${name}_tests PRIVATE ${VANTOREL_TEST_LINK_OPTIONS})
  set_property(GLOBAL APPEND PROPERTY VANTOREL_TEST_TARGETS ${name}_tests)
  gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60 PROPERTIES ${VANTOREL_TEST_PROPERTIES})
  vantorel_test_costs()
endfunction()

# The known long tests' costs (cmake/test_costs.cmake), read by CTest after
# every test of the calling directory: deferred to the directory's end, so
# that it follows every discovery of the directory, once.
function(vantorel_test_costs)
  get_property(done DIRECTORY PROPERTY VANTOREL_TEST_COSTS_ADDED)
  if(done)
    return()
  endif()
  set_property(DIRECTORY PROPERTY VANTOREL_TEST_COSTS_ADDED TRUE)
  cmake_language(DEFER CALL set_property DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES
                 ${CMAKE_SOURCE_DIR}/cmake/test_costs.cmake)
endfunction()
