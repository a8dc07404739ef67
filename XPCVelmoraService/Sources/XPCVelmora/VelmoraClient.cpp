#include "XPCVelmora/VelmoraClient.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cmath>

#include "ParlorixPlatform/async/BootClock.hpp"
#include "ParlorixPlatform/async/Spawn.hpp"
#include "XPCVelmora/VelmoraEnvelope.hpp"

namespace parlorix {

namespace asio = boost::asio;
using platform::xpc::ConnectionError;
using platform::xpc::ServiceConnection;
using platform::xpc::ServiceMessage;

namespace {

// On the boot clock, so that time the machine spends suspended counts as
// waiting: a back-off that ran out during a sleep restarts on waking.
asio::awaitable<void> waitOnBootClock(asio::any_io_executor executor,
                                      std::chrono::duration<double> delay) {
  BootTimer timer(executor);
  timer.expires_after(std::chrono::duration_cast<BootClock::duration>(delay));
  boost::system::error_code cutShort;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, cutShort));
}

Wire::Event clientLog(std::string message) {
  return Wire::Event::Log{"error", "XPCVelmora", std::move(message)};
}

}  // namespace

std::shared_ptr<VelmoraClient> VelmoraClient::make(asio::any_io_executor executor,
                                                   std::string serviceName,
                                                   std::filesystem::path executable) {
  // Locally the name only identifies the service; the executable is what
  // gets started.
  (void)serviceName;
  auto factory = [executor, executable] {
    return ServiceConnection::make(executor, platform::xpc::ServiceLaunch{executable, {}});
  };
  return make(executor, std::move(factory));
}

std::shared_ptr<VelmoraClient> VelmoraClient::make(asio::any_io_executor executor,
                                                   MakeConnection makeConnection, Wait wait) {
  if (!wait) {
    wait = [executor](std::chrono::duration<double> delay) {
      return waitOnBootClock(executor, delay);
    };
  }
  return std::shared_ptr<VelmoraClient>(
      new VelmoraClient(std::move(executor), std::move(makeConnection), std::move(wait)));
}

VelmoraClient::VelmoraClient(asio::any_io_executor executor, MakeConnection makeConnection,
                             Wait wait)
    : executor_(std::move(executor)),
      makeConnection_(std::move(makeConnection)),
      wait_(std::move(wait)) {}

std::chrono::duration<double> VelmoraClient::restartDelay(std::int64_t attempt) {
  // Capped before the power so that a long run of interruptions cannot
  // overflow it.
  const double exponent = static_cast<double>(std::clamp<std::int64_t>(attempt - 1, 0, 16));
  return std::chrono::duration<double>(std::min(0.5 * std::pow(2.0, exponent), 30.0));
}

std::shared_ptr<ServiceConnection> VelmoraClient::currentConnection() {
  if (connection_) return connection_;
  auto connection = makeConnection_();
  std::weak_ptr<VelmoraClient> weak = weak_from_this();
  const ServiceConnection* identity = connection.get();
  ServiceConnection::Handlers handlers;
  // The connection holds these, so they hold the client weakly: a client
  // that is gone drops events without a trace.
  handlers.event = [weak](Bytes json) {
    if (auto client = weak.lock()) client->deliver(json);
  };
  handlers.interrupted = [weak] {
    if (auto client = weak.lock()) client->serviceInterrupted();
  };
  handlers.invalidated = [weak, identity] {
    auto client = weak.lock();
    if (!client) return;
    std::lock_guard guard(client->lock_);
    if (client->connection_.get() == identity) client->connection_.reset();
  };
  connection->setHandlers(std::move(handlers));
  connection->resume();
  connection_ = connection;
  return connection;
}

asio::awaitable<Bytes> VelmoraClient::send(ServiceMessage message) {
  std::shared_ptr<ServiceConnection> connection;
  {
    std::lock_guard guard(lock_);
    connection = currentConnection();
  }
  std::optional<std::string> failure;
  Bytes reply;
  try {
    reply = co_await connection->request(std::move(message));
  } catch (const ConnectionError& error) {
    failure = error.description();
  }
  if (failure) {
    throw VelmoraError(VelmoraError::serviceUnavailableCode,
                       "The WhatsApp service is unavailable: " + *failure);
  }
  co_return reply;
}

asio::awaitable<Bytes> VelmoraClient::sendStart(VelmoraStartOptions options) {
  ServiceMessage message;
  message.kind = ServiceMessage::Kind::start;
  message.payload = encodeJSONBytes(options);
  co_return co_await send(std::move(message));
}

asio::awaitable<void> VelmoraClient::start(VelmoraStartOptions options, EventHandler onEvent) {
  auto stored = std::make_shared<const VelmoraStartOptions>(std::move(options));
  {
    std::lock_guard guard(lock_);
    // Stored before anything is sent, so events of this very start already
    // reach the new handler.
    options_ = stored;
    onEvent_ = std::make_shared<const EventHandler>(std::move(onEvent));
    restartAttempt_ = 0;
  }
  Bytes reply = co_await sendStart(*stored);
  VelmoraEnvelope::result(reply);
}

asio::awaitable<Bytes> VelmoraClient::call(std::string method, Bytes arguments) {
  ServiceMessage message;
  message.kind = ServiceMessage::Kind::call;
  message.method = std::move(method);
  message.payload = std::move(arguments);
  Bytes reply = co_await send(std::move(message));
  co_return VelmoraEnvelope::result(reply);
}

asio::awaitable<void> VelmoraClient::stop() {
  std::shared_ptr<ServiceConnection> connection;
  {
    std::lock_guard guard(lock_);
    options_.reset();
    onEvent_.reset();
    connection = std::exchange(connection_, nullptr);
  }
  if (!connection) co_return;
  ServiceMessage message;
  message.kind = ServiceMessage::Kind::stop;
  try {
    co_await connection->request(std::move(message));
  } catch (...) {
    // Whatever went wrong, the service is as stopped as it will get.
  }
  connection->invalidate();
}

void VelmoraClient::serviceInterrupted() {
  std::int64_t attempt = 0;
  std::shared_ptr<const VelmoraStartOptions> options;
  {
    std::lock_guard guard(lock_);
    attempt = ++restartAttempt_;
    options = options_;
  }
  if (!options) return;
  // Said at once: the service's accounts went with it, and the restart
  // waits a while before it starts.
  notify(Wire::Event::ServiceInterrupted{});
  spawnLogged(executor_, restart(shared_from_this(), attempt, std::move(options)), "service",
              "Restarting the service failed");
}

asio::awaitable<void> VelmoraClient::restart(std::shared_ptr<VelmoraClient> self,
                                             std::int64_t attempt,
                                             std::shared_ptr<const VelmoraStartOptions> options) {
  co_await self->wait_(restartDelay(attempt));
  {
    // A stop or a newer start while this task waited has decided what runs;
    // starting the old options now would undo it.
    std::lock_guard guard(self->lock_);
    if (self->options_ != options) co_return;
  }
  std::optional<std::string> failure;
  try {
    Bytes reply = co_await self->sendStart(*options);
    VelmoraEnvelope::result(reply);
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (failure) {
    // Reported once; the next interruption brings the next attempt.
    self->notify(clientLog("Could not restart the WhatsApp service: " + *failure));
    co_return;
  }
  {
    std::lock_guard guard(self->lock_);
    self->restartAttempt_ = 0;
  }
  self->notify(Wire::Event::ServiceRestarted{});
}

void VelmoraClient::deliver(const Bytes& json) {
  std::optional<Wire::Event> event;
  try {
    event = Wire::Event::read(json);
  } catch (const std::exception& error) {
    event =
        clientLog("Undecodable event (" + std::to_string(json.size()) + " bytes): " + error.what());
  }
  notify(std::move(*event));
}

void VelmoraClient::notify(Wire::Event event) {
  std::shared_ptr<const EventHandler> handler;
  {
    std::lock_guard guard(lock_);
    handler = onEvent_;
  }
  if (handler && *handler) (*handler)(std::move(event));
}

}  // namespace parlorix
