// The one way the engine reaches WhatsApp: start the service, call its
// methods by name with JSON arguments, receive its events, stop it.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <string>

#include "ParlorixRecords/RecordCoding.hpp"
#include "ParlorixRecords/WireEvent.hpp"

namespace parlorix {

// Implementations have identity and are shared between tasks (hold them by
// std::shared_ptr); calls may run concurrently and each is independent.
// Failures the service or the client report are thrown as WireError; any
// other failure is thrown unchanged.
//
// An implementation that overrides `call(method, arguments)` hides the typed
// helpers of the same name; reach them through a WhatsAppEngine reference or
// with `using WhatsAppEngine::call;`.
class WhatsAppEngine {
 public:
  // Called from the client's own threads, never the engine's: it must be
  // safe to call from any thread.
  using EventSink = std::function<void(Wire::Event)>;

  virtual ~WhatsAppEngine() = default;

  // Returns once the service has started and loaded its linked accounts; from
  // then on every event goes to `events`. `deviceName` is what the phone
  // shows in its list of linked devices.
  virtual boost::asio::awaitable<void> start(std::string databasePath, std::string deviceName,
                                             EventSink events) = 0;
  // The arguments are the bytes of one JSON object; the result is the bytes
  // of whatever JSON value the method returned (null, a number, ...).
  virtual boost::asio::awaitable<Bytes> call(std::string method, Bytes arguments) = 0;
  // Stops the service; no event is delivered after it returns and an
  // interrupted service is not started again. Never throws; returns at once
  // when no connection is open.
  virtual boost::asio::awaitable<void> stop() = 0;

  // Encodes the arguments record (an encoding failure is thrown before
  // anything is sent), calls the method and decodes its result as `Result`.
  // A result that does not decode throws the decoder's own DecodingError, not
  // a WireError.
  template <class Result, class Arguments>
  boost::asio::awaitable<Result> call(std::string method, Arguments arguments) {
    Bytes encoded = encodeJSONBytes(arguments);
    Bytes result = co_await call(std::move(method), std::move(encoded));
    co_return decodeJSON<Result>(std::span<const std::uint8_t>(result));
  }

  // The same for a method whose result is not needed: any result is accepted.
  template <class Arguments>
  boost::asio::awaitable<void> perform(std::string method, Arguments arguments) {
    Bytes encoded = encodeJSONBytes(arguments);
    co_await call(std::move(method), std::move(encoded));
  }
};

}  // namespace parlorix
