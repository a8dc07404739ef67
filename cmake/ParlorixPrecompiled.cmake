# Precompiled headers for the libraries whose files parse the same heavy
# headers again and again: the WhatsApp client's face and its message
# protobufs, Qt's and the interface's own (docs/engineering.md, Build). A
# header listed here is parsed once per library instead of once per file;
# every file of the library sees it first, so a file that needs it must
# still include it itself (PARLORIX_PRECOMPILE=OFF shows a missing one).
option(PARLORIX_PRECOMPILE "Precompile the heaviest common headers of the big libraries" ON)

# parlorix_precompile(<target> <header> ...)
function(parlorix_precompile target)
  if(NOT PARLORIX_PRECOMPILE OR NOT TARGET ${target})
    return()
  endif()
  target_precompile_headers(${target} PRIVATE ${ARGN})
  # clang stamps its precompiled header with the time it was made, which
  # ccache would take for a changed input at every build.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(${target} PRIVATE -Xclang -fno-pch-timestamp)
  endif()
endfunction()

parlorix_precompile(velmora_client
  <velmora/client/Client.hpp>
  <waE2E/WAWebProtobufsE2E.pb.h>)
# The engine's owners nearly all see what they share (the strand, the store,
# the service, Asio's coroutines) through EngineContext.hpp, about 2.7 s to
# parse alone.
parlorix_precompile(ParlorixEngine
  <ParlorixEngine/EngineContext.hpp>)
parlorix_precompile(ParlorixUIModel
  <QtCore/QObject>
  <QtCore/QString>
  <QtCore/QDateTime>
  <QtCore/QLocale>
  <ParlorixUI/model/EngineModel.hpp>)
parlorix_precompile(ParlorixUIWidgets
  <QtWidgets/QWidget>
  <QtWidgets/QVBoxLayout>
  <QtWidgets/QHBoxLayout>
  <QtGui/QPainter>
  <ParlorixUI/widgets/Style.hpp>
  <ParlorixUI/widgets/Components.hpp>)
parlorix_precompile(ParlorixUI
  <QtWidgets/QApplication>
  <ParlorixUI/app/QtPorts.hpp>
  <ParlorixEngine/Engine.hpp>)

# The tests' own headers, precompiled once for all test executables rather
# than once per executable: GoogleTest and Asio for every test, and the
# client's face with the fake world for the tests that run a client. A
# header is reused only by files compiled with the flags it was made with,
# so it is made by a library of its own with the tests' flags; the tests
# built with Qt (which compiles position-independent code) keep none.

# Whether the target reaches one of the libraries, following its links.
function(parlorix_links_any out target)
  set(seen "")
  set(queue ${target})
  set(found FALSE)
  list(LENGTH queue left)
  while(left GREATER 0)
    list(POP_FRONT queue current)
    list(LENGTH queue left)
    # Before the check for a target: an imported target (Qt's) is seen
    # only in the folders that found its package.
    if(current IN_LIST ARGN)
      set(found TRUE)
      break()
    endif()
    if(current IN_LIST seen OR NOT TARGET ${current})
      continue()
    endif()
    list(APPEND seen ${current})
    get_target_property(links ${current} LINK_LIBRARIES)
    get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
    foreach(link IN LISTS links interface)
      if(link)
        string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
        list(APPEND queue ${link})
      endif()
    endforeach()
    list(LENGTH queue left)
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(parlorix_test_header_owner name)
  set(source "${CMAKE_BINARY_DIR}/${name}.cpp")
  file(CONFIGURE OUTPUT "${source}" CONTENT "// Makes the tests' precompiled header.\n")
  add_library(${name} STATIC "${source}")
  parlorix_test_flags(${name})
  set_target_properties(${name} PROPERTIES UNITY_BUILD OFF)
  cmake_parse_arguments(ARG "" "" "LINKS;HEADERS" ${ARGN})
  target_link_libraries(${name} PRIVATE ${ARG_LINKS})
  parlorix_precompile(${name} ${ARG_HEADERS})
endfunction()

get_property(parlorix_test_targets GLOBAL PROPERTY PARLORIX_TEST_TARGETS)
if(PARLORIX_PRECOMPILE AND parlorix_test_targets)
  set(parlorix_test_headers
    <gtest/gtest.h> <gmock/gmock.h>
    <boost/asio/awaitable.hpp> <boost/asio/co_spawn.hpp> <boost/asio/detached.hpp>
    <boost/asio/io_context.hpp> <boost/asio/post.hpp> <boost/asio/steady_timer.hpp>
    <boost/asio/use_awaitable.hpp>
    <chrono> <filesystem> <fstream> <functional> <optional> <string> <thread> <vector>)
  parlorix_test_header_owner(ParlorixTestHeaders
    LINKS Boost::headers HEADERS ${parlorix_test_headers})
  if(TARGET velmora_testsupport)
    parlorix_test_header_owner(ParlorixClientTestHeaders
      LINKS Boost::headers velmora_testsupport
      HEADERS ${parlorix_test_headers} <velmora/testsupport/TestWorld.hpp>
              <waE2E/WAWebProtobufsE2E.pb.h>)
  endif()
  foreach(test IN LISTS parlorix_test_targets)
    parlorix_links_any(qt ${test} Qt6::Core Qt6::Gui Qt6::Widgets Qt6::Test)
    if(qt)
      continue()
    endif()
    # Asio's headers in the shared header name its compiled part.
    target_link_libraries(${test} PRIVATE Boost::headers)
    parlorix_links_any(client ${test} velmora_testsupport)
    if(client AND TARGET ParlorixClientTestHeaders)
      target_precompile_headers(${test} REUSE_FROM ParlorixClientTestHeaders)
    else()
      target_precompile_headers(${test} REUSE_FROM ParlorixTestHeaders)
    endif()
  endforeach()
endif()
