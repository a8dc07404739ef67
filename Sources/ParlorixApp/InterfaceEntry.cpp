/*
 * Connects the engine host, the lifecycle and the second start's door to the desktop interface,
 * which does the work behind each call. run() hands it the engine, a shutdown callback and the
 * person, while showMain() converts the door's token to the interface's own type.
 */
#include "ParlorixApp/InterfaceEntry.hpp"

#include "ParlorixPlatform/async/Spawn.hpp"
#include "ParlorixUI/app/Interface.hpp"

namespace parlorix::InterfaceEntry {

namespace asio = boost::asio;

bool wanted() {
  return Interface::wanted(DevelopmentEnvironment::current(), DevelopmentEnvironment::process());
}

int run(int argc, char** argv, EngineHost& host, Lifecycle& lifecycle, Lifecycle::Strand main,
        InterfacePerson& person) {
  auto shutdown = [&lifecycle, main](std::function<void()> done) {
    spawnLogged(
        main,
        [&lifecycle, done = std::move(done)]() -> asio::awaitable<void> {
          // `lifecycle` is captured by reference, so it must outlive this wait; `done` runs only
          // after the shared shutdown has ended.
          co_await lifecycle.applicationShouldTerminate();
          done();
        },
        "engine", "The shutdown the interface asked for failed");
  };
  std::optional<std::filesystem::path> developmentHome;
  // Without PARLORIX_HOME the interface gets no development home, although the host has a home
  // path either way.
  if (DevelopmentEnvironment::current().count("PARLORIX_HOME")) developmentHome = host.paths().home;
  return Interface::run(argc, argv, host.engine(), shutdown, developmentHome, &person);
}

void end(int status) {
  Interface::end(status);
}

void showMain(std::optional<InstanceDoor::Activation> activation) {
  std::optional<LaunchActivation> token;
  if (activation)
    token = LaunchActivation{activation->kind == InstanceDoor::Activation::Kind::xdgActivation
                                 ? LaunchActivation::Kind::xdgActivation
                                 : LaunchActivation::Kind::startupId,
                             std::move(activation->token)};
  Interface::showMain(std::move(token));
}

}  // namespace parlorix::InterfaceEntry
