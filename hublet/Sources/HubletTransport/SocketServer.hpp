// Listens on a Unix-domain socket path, names each client "c1", "c2", ...,
// and exchanges lines with them. It takes no path from a live server, clears
// a socket file left by a dead one and removes its own when it stops.
//
// All state lives on the server's strand. start, stop, path, connectionCount
// and events wait for the strand (inline when already on it, so handlers may
// call them); never call those from a thread that must run the strand.
// send, broadcast and close only queue their work.
#pragma once

#include "HubletTransport/LineConnection.hpp"
#include "ParlorixPlatform/async/EventQueue.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/strand.hpp>

#include <compare>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace hublet {

struct SocketEvent {
  enum class Kind { opened, line, closed };
  Kind kind;
  std::string client;
  std::string line;  // only for `line`

  static SocketEvent opened(std::string client) { return {Kind::opened, std::move(client), {}}; }
  static SocketEvent lineFrom(std::string client, std::string line) {
    return {Kind::line, std::move(client), std::move(line)};
  }
  static SocketEvent closed(std::string client) { return {Kind::closed, std::move(client), {}}; }
  friend auto operator<=>(const SocketEvent&, const SocketEvent&) = default;
};

class SocketServer : public std::enable_shared_from_this<SocketServer> {
 public:
  struct Handlers {
    std::function<void(const std::string&)> opened;
    std::function<void(const std::string&, const std::string&)> line;
    std::function<void(const std::string&)> closed;
  };
  using Events = std::shared_ptr<parlorix::EventQueue<SocketEvent>>;

  static constexpr std::int64_t defaultMaxLineBytes = 67108864;
  static constexpr std::int64_t defaultMaxQueuedBytes = 268435456;

  static std::shared_ptr<SocketServer> make(boost::asio::any_io_executor executor,
                                            std::optional<Handlers> handlers,
                                            std::int64_t maxLineBytes, std::int64_t maxQueuedBytes);
  ~SocketServer();

  // Throws TransportError.
  void start(const std::string& path);
  void stop();
  std::optional<std::string> path();
  std::size_t connectionCount();
  // Every event from now on; already finished after stop. Dropping the
  // stream unsubscribes it.
  Events events();
  void send(const std::string& client, const std::string& line);
  void broadcast(const std::string& line);
  void close(const std::string& client);

  SocketServer(boost::asio::any_io_executor executor, std::optional<Handlers> handlers,
               std::int64_t maxLineBytes, std::int64_t maxQueuedBytes);

 private:
  template <class Work>
  auto onStrand(Work work) -> decltype(work());
  template <class Work>
  void later(Work work);

  void clearTheWay(const std::string& path);
  void awaitClients();
  void acceptAll();
  void emit(const SocketEvent& event);
  void shutDown();

  LineConnection::Strand strand_;
  std::optional<Handlers> handlers_;
  std::int64_t maxLineBytes_;
  std::int64_t maxQueuedBytes_;
  std::optional<std::string> listenPath_;
  std::unique_ptr<boost::asio::posix::stream_descriptor> acceptSource_;
  std::map<std::string, std::shared_ptr<LineConnection>> connections_;
  std::int64_t nextID_ = 0;
  bool stopped_ = false;
  std::vector<std::weak_ptr<parlorix::EventQueue<SocketEvent>>> streams_;
};

}  // namespace hublet
