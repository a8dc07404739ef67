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

# parlorix_tests(<Name> SOURCES ... [LINKS ...])
# One GoogleTest executable per module, its cases registered with CTest.
function(parlorix_tests name)
  if(NOT PARLORIX_BUILD_TESTS)
    return()
  endif()
  # ENVIRONMENT: variables (NAME=value) every test of the executable runs with.
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LINKS} GTest::gtest GTest::gmock GTest::gtest_main)
  parlorix_warnings(${name})
  if(ARG_ENVIRONMENT)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 120 ENVIRONMENT "${ARG_ENVIRONMENT}")
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
  endif()
endfunction()
