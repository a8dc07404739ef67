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
