// What the client sends the server and the answers it waits for: every node
// goes to the current socket through here, each request gets its id here,
// and the info queries (and message sends) wait here for the node that
// answers them, resending once after a lost stream.
//
// Threading: the client's strand, like the Client that owns it. The request
// counter is touched only there.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "velmora/binary/Node.hpp"
#include "velmora/client/Errors.hpp"
#include "velmora/client/ResponseWaiters.hpp"
#include "velmora/client/Timing.hpp"
#include "velmora/socket/NoiseSocket.hpp"
#include "velmora/types/JID.hpp"
#include "velmora/util/Context.hpp"
#include "velmora/util/log/Logger.hpp"

namespace velmora {

inline constexpr std::chrono::seconds DefaultIQTimeout{75};

// A request to the server answered by an "iq" with the same id.
struct InfoQuery {
  std::string Namespace;
  std::string Type;
  types::JID To;
  types::JID Target;
  std::string ID;
  std::string SMaxID;
  binary::NodeContent Content;
  Duration Timeout{0};  // 0: the default of 75 seconds
  bool NoRetry = false;
};

// A query to the server JID with the given content.
inline InfoQuery serverIQ(std::string ns, std::string type, binary::NodeList content) {
  InfoQuery query;
  query.Namespace = std::move(ns);
  query.Type = std::move(type);
  query.To = types::ServerJID;
  query.Content = std::move(content);
  return query;
}

// The node a waiter gets when the socket goes away under it.
const binary::Node& xmlStreamEndNode();

bool isAuthErrorDisconnect(const binary::Node& node);

// A send that failed, carrying the frame it tried to send.
class SendFailed : public Error {
 public:
  SendFailed(socket::Bytes frame, std::exception_ptr cause)
      : Error(errorText(cause), cause), data(std::move(frame)) {}
  socket::Bytes data;
};

class Client;

class InfoQueries {
 public:
  // An info query sent, with its answer still to come.
  struct Pending {
    std::shared_ptr<ResponseQueue> answer;
    socket::Bytes data;
  };

  // Request ids are the unique prefix followed by a counter.
  InfoQueries(Client& client, boost::asio::any_io_executor executor, std::string uniqueID);

  std::string generateRequestID();
  // The requests waiting for their answer.
  ResponseWaiters& responseWaiters() { return responseWaiters_; }

  boost::asio::awaitable<void> sendNode(Context ctx, binary::Node node);
  // The frame sent, for a resend after a lost stream.
  boost::asio::awaitable<socket::Bytes> sendNodeAndGetData(Context ctx, binary::Node node);
  boost::asio::awaitable<binary::Node> sendIQ(Context ctx, InfoQuery query);
  // Sends the query (giving it an id when it has none) without waiting.
  boost::asio::awaitable<Pending> sendIQAsyncAndGetData(Context ctx, InfoQuery& query);
  // Waits for the queue's answer, the time-out (when positive) or ctx.
  boost::asio::awaitable<binary::Node> awaitAnswer(Context ctx,
                                                   std::shared_ptr<ResponseQueue> queue,
                                                   Duration timeout);
  // Resends the frame once the connection is back and waits for its answer;
  // an auth error ends it at once.
  boost::asio::awaitable<binary::Node> retryFrame(Context ctx, std::string kind, std::string id,
                                                  socket::Bytes data, binary::Node endNode,
                                                  Duration timeout);

 private:
  Client& client_;
  boost::asio::any_io_executor executor_;
  util::log::LoggerPtr sendLog_;
  std::string uniqueID_;
  std::uint64_t idCounter_ = 0;
  ResponseWaiters responseWaiters_;
};

}  // namespace velmora
