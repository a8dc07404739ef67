/*
 * Brings up the engine side in a fixed order and decides whom it trusts. A look at this copy's own
 * signature gives one answer that is used twice: for whether the WhatsApp service may be started,
 * and for which helpers the socket admits. The engine then starts as a task on the main strand
 * while the constructor goes on to open the socket. A gate shared by that task and the server
 * tells when the start has ended.
 */
#include "ParlorixApp/EngineHost.hpp"
#include "ParlorixApp/SystemMediaReader.hpp"

#include <boost/asio/co_spawn.hpp>

#include <chrono>
#include <exception>
#include <string>
#include <utility>

#include "ParlorixApp/SystemLog.hpp"
#include "ParlorixApp/UnavailableWhatsAppEngine.hpp"
#include "ParlorixPlatform/async/Spawn.hpp"
#include "ParlorixPlatform/codeidentity/ApplicationSeal.hpp"
#include "ParlorixPlatform/codeidentity/CodeRequirement.hpp"
#include "ParlorixPlatform/codeidentity/CodeStatus.hpp"
#include "ParlorixPlatform/codeidentity/CodeVerifier.hpp"
#include "ParlorixPlatform/codeidentity/GuestCode.hpp"
#include "ParlorixPlatform/environment/DevelopmentEnvironment.hpp"
#include "ParlorixStore/Store.hpp"
#include "ParlorixTransport/LineSocketClient.hpp"
#include "ParlorixTransport/ReleasedHelpers.hpp"
#include "ParlorixTransport/SocketError.hpp"
#include "ParlorixXPC/XPCWhatsAppEngine.hpp"

namespace parlorix {

namespace asio = boost::asio;

namespace {

// Takes both pointers by value so that the coroutine keeps the engine and the gate alive while it
// is suspended.
asio::awaitable<void> startEngine(std::shared_ptr<Engine> engine, std::shared_ptr<Gate> started) {
  try {
    co_await engine->start();
  } catch (const std::exception& error) {
    SystemLog::error("engine", "The WhatsApp service did not start: " + Engine::describe(error));
  } catch (...) {
    SystemLog::error("engine", "The WhatsApp service did not start: " +
                                   Engine::describe(std::current_exception()));
  }
  // Stands after the handlers so that it is reached on failure too; otherwise whatever waits at
  // the gate would wait for ever on an engine that couldn't start.
  started->open();
}

}  // namespace

EngineHost::EngineHost(Strand main, EnginePaths paths, std::shared_ptr<Person> person,
                       std::optional<asio::any_io_executor> blocking,
                       std::vector<asio::any_io_executor> connections)
    : paths_(std::move(paths)) {
  // Comes first because the socket and the database used below have their places among these
  // paths.
  paths_.ensure();
  // Asked before the store is made, so a second copy gives up without opening the database the
  // first one is using.
  if (LineSocketClient::isLive(paths_.socket))
    throw SocketError("Parlorix is already running (its socket is live at " + paths_.socket + ").");

  auto store = std::make_shared<Store>(paths_.database().string());
  // Worked out once and kept, so the service and the helpers are judged by the same answer and a
  // failing signature is logged a single time.
  const bool isSigned = carriesSignature();
  const bool release = !DevelopmentEnvironment::honoured;
  // The WhatsApp service of this application folder, started on first use.
  // Where it is missing (a test binary outside the folder) every request
  // fails as an unreachable service does; so it does when the service is not
  // the one the folder's seal lists, which the application would otherwise
  // run with the person's WhatsApp keys.
  std::shared_ptr<WhatsAppEngine> whatsApp;
  // A refusal doesn't stop the application: it is logged and an engine that is unavailable takes
  // the service's place, so the windows and the socket still come up.
  if (auto refusal = serviceRefusal(applicationFolder(), isSigned, release,
                                    platform::CodeVerifier::builtInAnchors())) {
    SystemLog::error("engine", "The WhatsApp service was not started: " + *refusal + ".");
    whatsApp = std::make_shared<UnavailableWhatsAppEngine>();
  } else {
    whatsApp = std::make_shared<XPCWhatsAppEngine>(
        main.get_inner_executor(), XPCWhatsAppEngine::serviceName, serviceExecutable());
  }
  engine_ = std::make_shared<Engine>(
      main.get_inner_executor(), std::move(store), std::move(whatsApp), std::move(person),
      paths_.sessionDatabase().string(), paths_.downloads(),
      std::vector<std::filesystem::path>{paths_.home}, std::string(Engine::linkedDeviceName),
      std::make_shared<SystemMediaReader>(), paths_.home / "Outbox", nullptr, std::move(blocking));

  // The interface takes a snapshot at most every 0.1 s; an agent's status
  // calls come thousands of times a second, and filling and handing over a
  // snapshot for each (every session's summary, then the interface's copy
  // and its wake) was a tenth of the strand's work with 50 agents.
  engine_->paceCallSnapshots(std::chrono::milliseconds(20));

  // Made before the task and the server because both are given it: one opens it, the other is
  // built with it.
  started_ = std::make_shared<Gate>(main);
  // Only queues the start; the constructor doesn't wait for it and so can't report its failure.
  spawnLogged(main, startEngine(engine_, started_), "engine", "The engine's start failed");

  PeerPolicy peers = policy(isSigned, release);
  // Stays empty when no executors were given, which keeps every connection on the engine's strand.
  std::optional<EngineServer::Apart> apart;
  if (!connections.empty()) apart = EngineServer::Apart{std::move(connections)};
  server_ = std::make_unique<EngineServer>(main, EngineServer::services(engine_, std::move(apart)),
                                           std::move(peers), started_);
  // The last step, since a helper may connect as soon as the socket listens; the engine, the gate
  // and the peer policy are all in place by then.
  server_->server().start(paths_.socket);
}

// Goes up three levels from the running executable, so /opt/Parlorix.app/Contents/MacOS/Parlorix
// gives /opt/Parlorix.app. The link is read from the kernel, so neither the working directory nor
// the name the program was called by matters.
std::filesystem::path EngineHost::applicationFolder() {
  std::error_code error;
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  // <folder>/Contents/MacOS/Parlorix
  return self.parent_path().parent_path().parent_path();
}

std::filesystem::path EngineHost::serviceExecutable() {
  return applicationFolder() / servicePath;
}

std::optional<std::string> EngineHost::serviceRefusal(
    const std::filesystem::path& application, bool signedByTeam, bool release,
    const std::vector<platform::PublicKey>& anchors) {
  if (!signedByTeam && !release) return std::nullopt;
  // The text is a reason without a full stop, since the constructor sets it in the middle of its
  // log line and adds the stop itself.
  return platform::ApplicationSeal::refusalToStart(application, servicePath, anchors);
}

// True means "hold this copy to the signed policy", not "the signature is valid". Callers must not
// take it as proof that the check passed.
bool EngineHost::carriesSignature() {
  try {
    platform::GuestCode self = platform::GuestCode::self();
    auto requirement =
        platform::CodeRequirement::compile(PeerPolicy::teamRequirement(PeerPolicy::team));
    platform::CodeVerifier verifier(platform::CodeVerifier::builtInAnchors());
    const std::int32_t status = verifier.check(self, requirement);
    if (status == platform::CodeStatus::ok) return true;
    // The one way to false. Every other status that isn't ok, and any exception from the steps
    // above, falls to the strict side with a log entry.
    if (status == platform::CodeStatus::unsigned_) return false;
    SystemLog::error("engine", "This copy's own signature does not verify (status " +
                                   std::to_string(status) +
                                   "), so it admits only helpers signed by Parlorix's team.");
    return true;
  } catch (const std::exception& e) {
    SystemLog::error("engine", std::string("This copy could not check its own signature (") +
                                   e.what() +
                                   "), so it admits only helpers signed by Parlorix's team.");
    return true;
  }
}

PeerPolicy EngineHost::policy(bool signedByTeam, bool release) {
  // The open policy, with no team and no released helpers to match, is kept to the one case of an
  // unsigned development build.
  if (!signedByTeam && !release) return PeerPolicy(std::nullopt, {});
  // Logs and then goes on to the return below without leaving, so an unsigned release gets the
  // same strict policy as a signed one.
  if (!signedByTeam) {
    SystemLog::error("engine",
                     "This release is not signed by Parlorix's team, so it accepts no helper. "
                     "Sign it, or use a development build.");
  }
  return PeerPolicy::signed_(PeerPolicy::team, PeerPolicy::helperIdentifier,
                             ReleasedHelpers::cdhashes);
}

}  // namespace parlorix
