// The client end of one connection to a session server: connects once, says
// hello, sends numbered requests as JSON lines and matches the answers to the
// waiting callers. A request that runs out of time fails alone; the end of
// the connection fails every waiting request.
//
// All state lives on the link's strand; the operations may be awaited from
// any coroutine.
#pragma once

#include "HubletJSON/JSON.hpp"
#include "HubletTransport/LineConnection.hpp"
#include "ParlorixPlatform/async/EventQueue.hpp"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace hublet {

class LinkError : public std::exception {
 public:
  static constexpr const char* gone = "E_SERVER_GONE";
  static constexpr const char* timedOut = "E_TIMED_OUT";

  LinkError(std::string error, std::string code, std::string hint);

  std::string code;
  std::string error;
  std::string hint;

  // The error, and " — " and the hint when there is one.
  const std::string& description() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }
  JSON envelope() const;

  friend bool operator==(const LinkError& a, const LinkError& b) {
    return a.code == b.code && a.error == b.error && a.hint == b.hint;
  }

 private:
  std::string description_;
};

class SessionLink : public std::enable_shared_from_this<SessionLink> {
 public:
  struct Event {
    enum class Kind { updated, closed };
    Kind kind;
    std::string text;  // the uri, or the end reason
    friend bool operator==(const Event&, const Event&) = default;
  };
  using Seconds = std::chrono::duration<double>;

  static std::shared_ptr<SessionLink> make(boost::asio::any_io_executor executor,
                                           std::string socketPath, Seconds timeout,
                                           std::string client, std::string serverDescription);
  ~SessionLink();

  // Unbounded; `closed` comes once and last.
  const std::shared_ptr<parlorix::EventQueue<Event>>& events() const { return events_; }

  boost::asio::awaitable<bool> isConnected();
  // Throws LinkError, or the server's refusal of the hello.
  boost::asio::awaitable<void> connect();
  boost::asio::awaitable<void> disconnect();
  boost::asio::awaitable<JSON> catalogue();
  // A refusal is returned as its envelope.
  boost::asio::awaitable<JSON> call(std::string name, JSON arguments,
                                    std::optional<Seconds> timeout = std::nullopt);
  boost::asio::awaitable<JSON> read(std::string uri, std::optional<Seconds> timeout = std::nullopt);

  SessionLink(boost::asio::any_io_executor executor, std::string socketPath, Seconds timeout,
              std::string client, std::string serverDescription);

 private:
  using Answer = std::variant<JSON, LinkError>;
  using Handler = boost::asio::any_completion_handler<void(std::exception_ptr, Answer)>;
  struct Waiter;

  boost::asio::awaitable<void> connectHere();
  boost::asio::awaitable<Answer> request(JSONObject body, Seconds limit);
  void begin(Handler handler, std::int64_t id, JSONObject body, Seconds limit);
  void received(const std::string& line);
  void settle(std::int64_t id, std::exception_ptr failure, Answer answer);
  void end(const std::string& reason);

  LineConnection::Strand strand_;
  std::string socketPath_;
  Seconds timeout_;
  std::string client_;
  std::string serverDescription_;
  std::shared_ptr<parlorix::EventQueue<Event>> events_;
  std::shared_ptr<LineConnection> connection_;
  std::map<std::int64_t, Waiter> waiters_;
  std::int64_t nextID_ = 0;
  std::optional<std::string> ended_;
};

}  // namespace hublet
