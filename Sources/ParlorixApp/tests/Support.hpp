// What the application's tests share: an io_context on a few threads with a
// main strand, the tests' temporary folder, and a bridge client that speaks
// lines.
#pragma once

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "HubletJSON/JSON.hpp"
#include "ParlorixApp/EngineServer.hpp"
#include "ParlorixCore/Version.hpp"
#include "ParlorixTransport/Handshake.hpp"
#include "ParlorixTransport/LineSocketClient.hpp"
#include "Tests/support/TemporaryFolder.hpp"

namespace parlorix::testing {

using Strand = boost::asio::strand<boost::asio::any_io_executor>;

// The process's io_context as the application runs it: several threads, one
// main strand.
class Threads {
 public:
  Threads() : work_(io_.get_executor()), main(boost::asio::make_strand(io_.get_executor())) {
    for (int i = 0; i < 3; ++i)
      pool_.emplace_back([this] { io_.run(); });
  }
  ~Threads() {
    work_.reset();
    io_.stop();
    for (auto& thread : pool_)
      thread.join();
  }

  // Runs the function on the main strand and gives its result.
  template <class F>
  auto onMain(F f) -> decltype(f()) {
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto result = task.get_future();
    boost::asio::post(main, [&task] { task(); });
    return result.get();
  }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> pool_;

 public:
  Strand main;
};

// The executors apart from the main one that the application gives the
// server for the connections that open beside others: as there, an
// io_context of one thread each, so that two connections placed on one of
// them could not run at once.
struct ApartThreads {
  ApartThreads() {
    for (auto& context : contexts)
      work.emplace_back(context.get_executor());
    for (auto& context : contexts)
      threads.emplace_back([&context] { context.run(); });
  }
  ~ApartThreads() {
    work.clear();
    for (auto& context : contexts)
      context.stop();
    join();
  }
  EngineServer::Apart executors() {
    EngineServer::Apart apart;
    for (auto& context : contexts)
      apart.pools.emplace_back(context.get_executor());
    return apart;
  }
  // Lets the connections' strands finish closing once the server stopped,
  // while the main executor still runs: their work holds the server's
  // state and the engine's, whose strands are the main executor's. The
  // socket server's count waits for its strand, which has handed each
  // connection's closing to the connection's strand by then.
  void drain(EngineServer& server) {
    (void)server.server().clientCount();
    work.clear();
    join();
  }

  boost::asio::io_context contexts[2];
  std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
  std::vector<std::thread> threads;

 private:
  void join() {
    for (auto& thread : threads)
      if (thread.joinable()) thread.join();
  }
};

// One bridge connection, read with time limits.
class Bridge {
 public:
  explicit Bridge(const std::string& socket) : client_(socket) {}

  void send(const std::string& line) { client_.send(line); }
  int fd() const { return client_.fd(); }
  // Sends several lines in one write, as one packet would carry them.
  void sendTogether(const std::vector<std::string>& lines) {
    std::string joined;
    for (const auto& line : lines)
      joined += line + "\n";
    joined.pop_back();
    client_.send(joined);
  }
  std::optional<std::string> line(double seconds = 5) { return client_.readLine(seconds); }
  std::optional<hublet::JSON> json(double seconds = 5) {
    auto text = line(seconds);
    if (!text) return std::nullopt;
    return hublet::JSON::parse(*text);
  }
  // The hello of a helper of this version; true when the welcome came back.
  bool admit(std::optional<std::string_view> role = std::nullopt) {
    send(Handshake::hello(ParlorixVersion::string, "Test Client", role));
    auto reply = line();
    return reply && reply->find("\"welcome\"") != std::string::npos;
  }
  // True when the engine closed the connection within the time.
  bool closedByEngine(double seconds = 5) {
    if (line(seconds)) return false;
    pollfd entry{client_.fd(), POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(seconds * 1000)) <= 0) return false;
    char byte;
    return ::recv(client_.fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
  }

 private:
  LineSocketClient client_;
};

// A tools/call request line.
inline std::string toolCall(const std::string& id, const std::string& tool) {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"tools/call","params":{"name":")" + tool +
         R"(","arguments":{}}})";
}

inline std::string cancellation(const std::string& id) {
  return R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)" + id +
         "}}";
}

// The compact "id" of a reply.
inline std::string idOf(const hublet::JSON& reply) {
  const hublet::JSON* id = reply["id"];
  return id ? id->stringified(0) : "(none)";
}

}  // namespace parlorix::testing
