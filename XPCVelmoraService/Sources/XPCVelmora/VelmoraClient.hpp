// The application's client of the WhatsApp service: at most one connection,
// made on first use; start with stored options, calls by method name, stop,
// the event handler, and restarts after the service went away.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ParlorixPlatform/xpc/ServiceConnection.hpp"
#include "ParlorixRecords/Wire.hpp"
#include "ParlorixRecords/WireEvent.hpp"
#include "XPCVelmora/VelmoraError.hpp"
#include "XPCVelmora/VelmoraSend.hpp"
#include "XPCVelmora/VelmoraStartOptions.hpp"

namespace parlorix {

// The arguments of a method that takes none: written as {}.
struct Empty {
  friend bool operator==(const Empty&, const Empty&) = default;
};
BOOST_DESCRIBE_STRUCT(Empty, (), ())

// The result of a method whose reply nobody needs: any JSON value reads.
struct Ignored {};

namespace coding {
template <>
struct Coder<Ignored> {
  static hublet::JSON encode(const Ignored&) { return hublet::JSON(nullptr); }
  static Ignored decode(const hublet::JSON&, const Path&) { return {}; }
};
}  // namespace coding

// Shared by every task that reaches WhatsApp (hold it by std::shared_ptr);
// every operation may run from any thread, concurrently. Requests are not
// serialised and have no time limit. Failures are VelmoraError, or the
// record coder's or JSON reader's own error, unchanged.
class VelmoraClient : public std::enable_shared_from_this<VelmoraClient> {
 public:
  // Called on the connection's strand for the service's events, one at a time
  // in the order sent; serviceRestarted and failed-restart logs come from
  // the restart task. Must return promptly; may call back into the client.
  using EventHandler = std::function<void(Wire::Event)>;
  // A new connection that is not yet resumed; called under the client's lock
  // and only when no connection is cached.
  using MakeConnection = std::function<std::shared_ptr<platform::xpc::ServiceConnection>()>;
  // Waits out a restart delay; a wait cut short lets the restart go on.
  using Wait = std::function<boost::asio::awaitable<void>(std::chrono::duration<double>)>;

  // The service named `serviceName`, started from `executable`. Nothing is
  // started or sent yet.
  static std::shared_ptr<VelmoraClient> make(boost::asio::any_io_executor executor,
                                             std::string serviceName,
                                             std::filesystem::path executable);
  // The designated form. `wait` defaults to a timer on the boot clock,
  // which counts time spent suspended.
  static std::shared_ptr<VelmoraClient> make(boost::asio::any_io_executor executor,
                                             MakeConnection makeConnection, Wait wait = {});

  // The delay before restart `attempt` (1 for the first interruption since
  // the last start or successful restart): min(0.5 × 2^(attempt−1), 30) s.
  static std::chrono::duration<double> restartDelay(std::int64_t attempt);

  // Stores the options and the handler (also when the start then fails, so a
  // later interruption restarts with them), resets the restart count and
  // starts the bridge. Throws the envelope's error.
  boost::asio::awaitable<void> start(VelmoraStartOptions options, EventHandler onEvent);
  // Forgets options and handler (no restart and no event after it), asks the
  // service to stop and closes the connection. Returns at once when no
  // connection is open. Never throws.
  boost::asio::awaitable<void> stop();
  // The JSON text of the reply's result. Needs no earlier start.
  boost::asio::awaitable<Bytes> call(std::string method, Bytes arguments);

  // Encodes the arguments, calls and decodes the result; a result that does
  // not decode throws VelmoraError "decoding" naming the method.
  template <class Result, class Arguments>
  boost::asio::awaitable<Result> call(std::string method, Arguments arguments) {
    Bytes encoded = encodeJSONBytes(arguments);
    std::string name = method;
    Bytes result = co_await call(std::move(method), std::move(encoded));
    co_return decodeResult<Result>(name, result);
  }

  // One typed operation per bridge method; arguments are sent as given.
  boost::asio::awaitable<std::vector<Wire::Account>> accounts();
  // The new pairing session's id. No phone asks for a QR code only.
  boost::asio::awaitable<std::string> startPairing(std::optional<std::string> phone);
  boost::asio::awaitable<void> cancelPairing(std::string session);
  // True when WhatsApp confirmed the unlink on the phone.
  boost::asio::awaitable<bool> logout(std::string account);
  boost::asio::awaitable<void> reconnect(std::string account);
  boost::asio::awaitable<Wire::SendResult> sendText(std::string account, std::string to,
                                                    std::string text,
                                                    std::optional<Wire::ReplyReference> replyTo);
  boost::asio::awaitable<Wire::SendResult> sendFile(std::string account, std::string to,
                                                    VelmoraOutgoingFile file);
  boost::asio::awaitable<Wire::SendResult> react(std::string account, Wire::Message to,
                                                 std::string emoji);
  boost::asio::awaitable<void> markRead(std::string account, std::string chat,
                                        std::vector<Wire::Message> messages);
  // The number of bytes written to `to`.
  boost::asio::awaitable<std::int64_t> download(std::string account, Bytes media, std::string to);
  boost::asio::awaitable<std::vector<Wire::Contact>> contacts(std::string account);
  boost::asio::awaitable<std::vector<Wire::Group>> groups(std::string account);
  boost::asio::awaitable<Wire::Group> groupInfo(std::string account, std::string jid);
  boost::asio::awaitable<std::vector<Wire::Lookup>> resolve(std::string account,
                                                            std::vector<std::string> phones);
  boost::asio::awaitable<std::vector<Wire::LIDMapping>> phonesForLIDs(
      std::string account, std::vector<std::string> lids);

 private:
  VelmoraClient(boost::asio::any_io_executor executor, MakeConnection makeConnection, Wait wait);

  template <class Result>
  static Result decodeResult(const std::string& method, const Bytes& result) {
    try {
      return decodeJSON<Result>(std::span<const std::uint8_t>(result));
    } catch (const DecodingError& error) {
      throw VelmoraError("decoding", "Unexpected reply to " + method + ": " + error.description());
    }
  }

  // With lock_ held.
  std::shared_ptr<platform::xpc::ServiceConnection> currentConnection();
  boost::asio::awaitable<Bytes> send(platform::xpc::ServiceMessage message);
  boost::asio::awaitable<Bytes> sendStart(VelmoraStartOptions options);
  void serviceInterrupted();
  void deliver(const Bytes& json);
  void notify(Wire::Event event);
  static boost::asio::awaitable<void> restart(std::shared_ptr<VelmoraClient> self,
                                              std::int64_t attempt,
                                              std::shared_ptr<const VelmoraStartOptions> options);

  boost::asio::any_io_executor executor_;
  MakeConnection makeConnection_;
  Wait wait_;

  // Guards the four fields below and nothing else; never held while waiting
  // for the service or while the handler runs.
  std::mutex lock_;
  std::shared_ptr<platform::xpc::ServiceConnection> connection_;
  // Shared so a restart can tell whether a stop or a newer start came while
  // it waited.
  std::shared_ptr<const VelmoraStartOptions> options_;
  std::shared_ptr<const EventHandler> onEvent_;
  std::int64_t restartAttempt_ = 0;
};

}  // namespace parlorix
