#include "ParlorixApp/InterfaceEntry.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "ParlorixUI/app/Interface.hpp"

namespace parlorix::InterfaceEntry {

namespace asio = boost::asio;

bool wanted() {
  return Interface::wanted(DevelopmentEnvironment::current(), DevelopmentEnvironment::process());
}

int run(int argc, char** argv, EngineHost& host, Lifecycle& lifecycle, Lifecycle::Strand main,
        InterfacePerson& person) {
  auto shutdown = [&lifecycle, main](std::function<void()> done) {
    asio::co_spawn(
        main,
        [&lifecycle, done = std::move(done)]() -> asio::awaitable<void> {
          co_await lifecycle.applicationShouldTerminate();
          done();
        },
        asio::detached);
  };
  std::optional<std::filesystem::path> developmentHome;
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
