// The desktop interface of the application: decides whether it can run,
// builds the controller with its tray and ports, and runs Qt's event loop
// on the thread that calls run() (the process's main thread).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "ParlorixEngine/Engine.hpp"
#include "ParlorixPlatform/environment/DevelopmentEnvironment.hpp"
#include "ParlorixUI/app/InterfacePerson.hpp"
#include "ParlorixUI/widgets/WindowActivation.hpp"

namespace parlorix::Interface {

// Whether to run with windows: a display is there (X11 or Wayland) and the
// development switch PARLORIX_HEADLESS is absent.
bool wanted(const Environment& development, const Environment& process);

// Runs the interface until the application quits; gives the exit status.
// `shutdown` is the application's shared shutdown: it is started after the
// interface's own part of quitting and calls its argument once done, on any
// thread. `developmentHome` keeps the settings inside a development data
// folder. While the interface runs, `person` (when given) hands the
// engine's requests to the approval cards.
int run(int argc, char** argv, std::shared_ptr<Engine> engine,
        std::function<void(std::function<void()>)> shutdown,
        std::optional<std::filesystem::path> developmentHome, InterfacePerson* person = nullptr);

// Ends the interface with the status (from any thread): a running one at
// once, one still starting as soon as its event loop runs.
void end(int status);

// Brings the main window forward, as a second start of the application
// asks, with the token its launcher gave it; from any thread. Asked before
// the interface runs, it does so once the interface is up.
void showMain(std::optional<LaunchActivation> activation = std::nullopt);

}  // namespace parlorix::Interface
