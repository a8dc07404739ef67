# Shared rules for every module of the project.

# Include roots: "HubletJSON/JSON.hpp" resolves under hublet/Sources,
# "ParlorixCore/Envelope.hpp" under Sources, "velmora/binary/Node.hpp" under
# the top of the tree.
set(PARLORIX_INCLUDE_ROOTS
  "${PROJECT_SOURCE_DIR}"
  "${PROJECT_SOURCE_DIR}/Sources"
  "${PROJECT_SOURCE_DIR}/hublet/Sources"
  "${PROJECT_SOURCE_DIR}/XPCVelmoraService/Sources"
  "${PROJECT_SOURCE_DIR}/Renovo/Sources"
  "${PROJECT_SOURCE_DIR}/Framewright/Sources")

function(parlorix_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  # GCC 12 below -O3 inlines a coroutine frame's allocation (Boost.Asio's
  # aligned_alloc inside the frame's own operator new) but not its release,
  # and takes the frame's operator delete for a mismatch in every coroutine.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-mismatched-new-delete)
  endif()
endfunction()

# A test's own files are optimised lightly: each runs its cases once, and
# the code they test keeps the build's level. -Og (the passes that cost
# little) compiles a test batch in 70-95 % of the time of -O1, which itself
# takes about two thirds of -O2 there (docs/engineering.md, Build). A debug
# build keeps -O0.
function(parlorix_test_code target)
  target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-Og>)
endfunction()

# parlorix_module(<Name> SOURCES ... [PUBLIC_LINKS ...] [PRIVATE_LINKS ...])
# A static library named like the module. A module without sources yet is an
# interface library so that others can already link it.
function(parlorix_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LINKS;PRIVATE_LINKS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${PARLORIX_INCLUDE_ROOTS})
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LINKS} PRIVATE ${ARG_PRIVATE_LINKS})
    parlorix_warnings(${name})
    if(PARLORIX_DEVELOPMENT)
      target_compile_definitions(${name} PRIVATE PARLORIX_DEVELOPMENT=1)
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PARLORIX_INCLUDE_ROOTS})
    target_link_libraries(${name} INTERFACE ${ARG_PUBLIC_LINKS})
  endif()
endfunction()

# Test files are compiled a batch at a time (CMake's unity build): they
# share their heavy headers (GoogleTest, Asio, the fakes, the generated
# protobufs) and the code those expand to, so a batch costs about as much as
# two of its files alone. A file whose file-local names clash with a
# neighbour's is named in parlorix_tests_alone() and compiled on its own.
option(PARLORIX_UNITY_TESTS "Compile test files in batches" ON)
set(PARLORIX_UNITY_BATCH 8 CACHE STRING "Test files per batch")

# What every test file is compiled with; a precompiled header the tests
# share is made with the same (cmake/ParlorixPrecompiled.cmake).
function(parlorix_test_flags target)
  # In a batch a test file is no longer the file GCC compiles, and GCC then
  # warns about each of its file-local types that a header's template uses.
  if(PARLORIX_UNITY_TESTS AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  target_link_libraries(${target} PRIVATE GTest::gtest GTest::gmock)
  parlorix_warnings(${target})
  parlorix_test_code(${target})
endfunction()

# parlorix_tests(<Name> SOURCES ... [LINKS ...])
# One GoogleTest executable per module, its cases registered with CTest. Its
# main (Tests/support/TestMain.cpp) gives each run HOME and XDG folders of
# its own.
function(parlorix_tests name)
  if(NOT PARLORIX_BUILD_TESTS)
    return()
  endif()
  # ENVIRONMENT: variables (NAME=value) every test of the executable runs with.
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  # cmake/ParlorixPrecompiled.cmake gives each test executable its headers.
  set_property(GLOBAL APPEND PROPERTY PARLORIX_TEST_TARGETS ${name})
  set_target_properties(${name} PROPERTIES UNITY_BUILD ${PARLORIX_UNITY_TESTS}
                                           UNITY_BUILD_BATCH_SIZE ${PARLORIX_UNITY_BATCH})
  target_link_libraries(${name} PRIVATE ${ARG_LINKS} ParlorixTestMain)
  parlorix_test_flags(${name})
  # Each case is labelled with its executable, so that a build of a few
  # executables (scripts/tsan) runs exactly theirs: ctest -L <name>.
  if(ARG_ENVIRONMENT)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 120 LABELS ${name} ENVIRONMENT "${ARG_ENVIRONMENT}")
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 LABELS ${name})
  endif()
endfunction()

# parlorix_tests_alone(<file> ...)
# Test files of this folder that are compiled on their own, outside the
# batches, because a file-local name of theirs clashes with a neighbour's.
function(parlorix_tests_alone)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# parlorix_tests_run(<test target> <program> ...)
# Programs of this build that a test executable starts when it runs. They
# are built before the tests are linked, not before their files compile: a
# target-level dependency (add_dependencies) would hold every file of the
# tests back until the program, often linked near the end, is there, and the
# longest test batches then compiled alone at the end of a build.
function(parlorix_tests_run target)
  if(NOT TARGET ${target})
    return()
  endif()
  foreach(program IN LISTS ARGN)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "$<TARGET_FILE:${program}>")
  endforeach()
endfunction()

# parlorix_unity_groups(<target> GROUP <name> <file>... [GROUP <name> <file>...]...)
# A library's files compiled a group at a time (CMake's unity build in group
# mode): the files of a group share the template code their coroutines and
# Asio's helpers expand to, which each file alone compiles again. Only the
# files named here are grouped; a file added later is compiled on its own
# until someone puts it into a group whose file-local names it does not
# share. -DPARLORIX_UNITY_GROUPS=OFF compiles every file alone.
option(PARLORIX_UNITY_GROUPS "Compile the big libraries' files in groups" ON)
function(parlorix_unity_groups target)
  if(NOT PARLORIX_UNITY_GROUPS OR NOT TARGET ${target})
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  # As for the test batches: a grouped file is no longer the file GCC
  # compiles, and GCC then warns about each file-local type (a coroutine's
  # frame among them) that a header's template uses.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  set(group "")
  set(expect_name FALSE)
  foreach(arg IN LISTS ARGN)
    if(arg STREQUAL "GROUP")
      set(expect_name TRUE)
    elseif(expect_name)
      set(group "${arg}")
      set(expect_name FALSE)
    else()
      set_property(SOURCE ${arg} TARGET_DIRECTORY ${target} PROPERTY UNITY_GROUP "${target}_${group}")
    endif()
  endforeach()
endfunction()

# parlorix_test_folders()
# Called at the end of each CMakeLists.txt that uses add_test. Each test of
# the folder added with add_test (a script, a driver, the end-to-end client;
# GoogleTest cases get theirs from their main) runs with HOME and the XDG
# base directories in the build tree, test-homes/<test>/, never the
# person's. A test that must run in the person's environment (npm fetching
# the client's packages through the person's npm settings and cache) has the
# test property PARLORIX_PERSON_ENVIRONMENT set.
function(parlorix_test_folders)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    get_property(person TEST ${test} PROPERTY PARLORIX_PERSON_ENVIRONMENT)
    if(person)
      continue()
    endif()
    set(top "${CMAKE_BINARY_DIR}/test-homes/${test}")
    set(environment)
    foreach(variable IN ITEMS HOME=home XDG_CONFIG_HOME=config XDG_DATA_HOME=data
                              XDG_STATE_HOME=state XDG_CACHE_HOME=cache XDG_RUNTIME_DIR=runtime)
      string(REPLACE "=" ";" pair "${variable}")
      list(GET pair 0 name)
      list(GET pair 1 folder)
      file(MAKE_DIRECTORY "${top}/${folder}")
      list(APPEND environment "${name}=${top}/${folder}")
    endforeach()
    # The runtime folder, like the person's, is theirs alone.
    file(CHMOD "${top}/runtime" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT ${environment})
  endforeach()
endfunction()
