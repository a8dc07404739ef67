// A WhatsApp service for engine tests: records every start, call and stop,
// answers calls from a script, can hold or fail the start and hold calls, and
// delivers events on the calling thread or on a thread of its own.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "HubletJSON/JSON.hpp"
#include "ParlorixCore/WhatsAppEngine.hpp"
#include "ParlorixPlatform/async/Resumption.hpp"
#include "ParlorixRecords/WireError.hpp"

namespace parlorix::testing {

class FakeWhatsAppEngine : public WhatsAppEngine {
 public:
  using WhatsAppEngine::call;

  struct Call {
    std::string method;
    hublet::JSON arguments;
  };

  // ---- Script ----

  // Every later call of the method answers with the result, or fails with the
  // error. An unscripted method fails with "unknown_method", as the service
  // does.
  void answer(const std::string& method, hublet::JSON result);
  void fail(const std::string& method, WireError error);
  // Queues one more reply after those already scripted: replies are used in
  // order and the last one stays.
  void thenAnswer(const std::string& method, hublet::JSON result);
  void thenFail(const std::string& method, WireError error);
  // The next start fails with the error (once).
  void failStart(std::exception_ptr error);
  // Starts (and calls of the method) wait until released.
  void holdStart();
  void releaseStart();
  void hold(const std::string& method);
  void release(const std::string& method);

  // ---- Events ----

  // Hands the event to the engine's callback on this thread; false when no
  // start has given one (or stop took it away).
  bool emit(Wire::Event event);
  // Hands the events, in order, to the callback from a new thread, and waits
  // for that thread to finish.
  void emitFromThread(std::vector<Wire::Event> events);

  // ---- What happened ----

  int startCount() const;
  int stopCount() const;
  std::optional<std::string> databasePath() const;
  std::optional<std::string> deviceName() const;
  std::vector<Call> calls() const;
  // The methods called, in order.
  std::vector<std::string> methods() const;
  // Every start, call and stop in order: "start", a method name, "stop".
  std::vector<std::string> journal() const;
  // Calls of the method that are held right now.
  std::size_t heldCalls(const std::string& method) const;

  // ---- WhatsAppEngine ----

  boost::asio::awaitable<void> start(std::string databasePath, std::string deviceName,
                                     EventSink events) override;
  boost::asio::awaitable<Bytes> call(std::string method, Bytes arguments) override;
  boost::asio::awaitable<void> stop() override;

 private:
  struct Reply {
    std::optional<hublet::JSON> result;
    std::optional<WireError> error;
  };

  boost::asio::awaitable<void> waitWhileHeld(const std::string& gate);

  mutable std::mutex mutex_;
  std::map<std::string, std::deque<Reply>> script_;
  std::exception_ptr startFailure_;
  std::set<std::string> held_;
  std::multimap<std::string, Resumption<>> waiting_;
  EventSink events_;
  int starts_ = 0;
  int stops_ = 0;
  std::optional<std::string> databasePath_;
  std::optional<std::string> deviceName_;
  std::vector<Call> calls_;
  std::vector<std::string> journal_;
};

}  // namespace parlorix::testing
