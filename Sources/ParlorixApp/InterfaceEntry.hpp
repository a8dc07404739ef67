// The application with its desktop interface: runs the interface on the
// calling thread until the person quits or SIGTERM ends it.
#pragma once

#include "ParlorixApp/EngineHost.hpp"
#include "ParlorixApp/InstanceDoor.hpp"
#include "ParlorixApp/Lifecycle.hpp"
#include "ParlorixPlatform/environment/DevelopmentEnvironment.hpp"
#include "ParlorixUI/app/InterfacePerson.hpp"

namespace parlorix::InterfaceEntry {

// A display is there and the development switch PARLORIX_HEADLESS is not.
bool wanted();
// Returns the exit status. A quit from the interface runs the lifecycle's
// shared shutdown after the interface's own part.
// While it runs, `person` hands the engine's requests to the approval cards.
int run(int argc, char** argv, EngineHost& host, Lifecycle& lifecycle, Lifecycle::Strand main,
        InterfacePerson& person);
// Ends the interface: a running one at once, one still starting as soon
// as its event loop runs. From any thread.
void end(int status);
// Brings the main window forward (now, or once the interface is up), with
// the launcher's token a second start carried. From any thread.
void showMain(std::optional<InstanceDoor::Activation> activation);

}  // namespace parlorix::InterfaceEntry
