// Builds and owns the engine side of the application: the data folder, the
// refusal to run beside a running copy, the database, the WhatsApp service
// client, the engine and its start task, the peer policy chosen from the
// application's own signature, and the bridge socket.
//
// Made once, on the main thread before the main strand runs anything of its
// own, with the io_context already running.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/strand.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ParlorixApp/EngineServer.hpp"
#include "ParlorixApp/Gate.hpp"
#include "ParlorixEngine/Approval.hpp"
#include "ParlorixEngine/Engine.hpp"
#include "ParlorixPlatform/codeidentity/PublicKey.hpp"
#include "ParlorixTransport/EnginePaths.hpp"
#include "ParlorixTransport/PeerPolicy.hpp"

namespace parlorix {

class EngineHost final {
 public:
  using Strand = boost::asio::strand<boost::asio::any_io_executor>;

  // Every step in order; throws the first failure, touching nothing after
  // it: the folders' error (std::filesystem::filesystem_error or
  // SocketError), SocketError "Parlorix is already running (its socket is
  // live at <socket>)." before the database is opened, the store's error, or
  // the socket server's error. The engine's start runs as a task on the main
  // strand; its failure is only logged.
  // The engine's blocking store work runs on `blocking` (threads apart from
  // the io_context's), by default on the main strand's inner executor.
  // Bridge connections that open beside others run on `connections` (see
  // EngineServer::Apart); without any all of them run on the engine's strand.
  EngineHost(Strand main, EnginePaths paths, std::shared_ptr<Person> person,
             std::optional<boost::asio::any_io_executor> blocking = std::nullopt,
             std::vector<boost::asio::any_io_executor> connections = {});
  EngineHost(const EngineHost&) = delete;
  EngineHost& operator=(const EngineHost&) = delete;

  const EnginePaths& paths() const { return paths_; }
  const std::shared_ptr<Engine>& engine() const { return engine_; }
  EngineServer& server() const { return *server_; }
  // Open once the engine's start task has ended, however it ended. Belongs to
  // the main strand.
  const std::shared_ptr<Gate>& started() const { return started_; }

  // Signed by the team: only helpers signed by it (or released ones). Not
  // signed, development build: any helper of the same user. Not signed,
  // release build: logged, and the signed policy all the same.
  static PeerPolicy policy(bool signedByTeam, bool release);

  // Whether the application's own code carries a signature, and is so held
  // to the signed policy. Only a copy with no signature at all is the open
  // development build: a signature that fails its check (a changed file, a
  // stranger's key, a file too large to hash, an unreadable executable)
  // holds the copy to the signed policy, which then admits only the team's
  // helpers, rather than opening the socket to any of them. Such a failure
  // is logged.
  static bool carriesSignature();

  // The application folder that holds this executable.
  static std::filesystem::path applicationFolder();
  // The WhatsApp service beside this executable in the application folder.
  static std::filesystem::path serviceExecutable();
  // The service's place in the application folder.
  static constexpr std::string_view servicePath =
      "Contents/XPCServices/XPCVelmoraService.xpc/Contents/MacOS/XPCVelmoraService";

  // Why the service of `application` must not be started, or nothing. A
  // signed application, or any release build, starts only the service its
  // folder's seal lists, sealed by one of `anchors`; an unsigned
  // development build starts whatever service it finds.
  static std::optional<std::string> serviceRefusal(const std::filesystem::path& application,
                                                   bool signedByTeam, bool release,
                                                   const std::vector<platform::PublicKey>& anchors);

 private:
  EnginePaths paths_;
  std::shared_ptr<Engine> engine_;
  std::shared_ptr<Gate> started_;
  std::unique_ptr<EngineServer> server_;
};

}  // namespace parlorix
