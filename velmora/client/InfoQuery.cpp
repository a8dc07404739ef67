/*
 * Sends nodes over the current socket and pairs each info query with the node that answers it. A
 * query registers a waiter under its id, sends its frame and then waits in awaitAnswer, where the
 * waiter's queue races a timer. A stream-end or stream-error node can arrive in place of the
 * answer; sendIQ then passes the saved frame to retryFrame, which sends the same bytes once more
 * after a reconnect. The id therefore has to stay the same from the first send to the last wait.
 */
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "velmora/client/InfoQueries.hpp"

#include "velmora/binary/Encoder.hpp"
#include "velmora/client/Client.hpp"
#include "velmora/util/Format.hpp"

namespace velmora {

namespace asio = boost::asio;

const Node& xmlStreamEndNode() {
  static const Node node("xmlstreamend");
  return node;
}

namespace {

// Either tag in place of an answer means the stream ended before the server replied, so the query
// may be sent again.
bool isDisconnectNode(const Node& node) {
  return node.Tag == "xmlstreamend" || node.Tag == "stream:error";
}

}  // namespace

// True for code "401" or a conflict of type "replaced" or "device_removed". A plain "xmlstreamend"
// gives false, so a query cut off by it is still retried.
bool isAuthErrorDisconnect(const Node& node) {
  if (node.Tag != "stream:error") return false;
  const auto code = node.Attrs.find("code");
  if (code != node.Attrs.end() && code->second.text() && *code->second.text() == "401") return true;
  // Without a conflict child the lookup stays on the stream error itself.
  const Node conflict = node.GetChildByTag("conflict");
  const auto type = conflict.Attrs.find("type");
  if (type == conflict.Attrs.end() || !type->second.text()) return false;
  return *type->second.text() == "replaced" || *type->second.text() == "device_removed";
}

// The executor parameter is moved from here, so responseWaiters_ is built from the member, which
// has to stay declared before it.
InfoQueries::InfoQueries(Client& client, asio::any_io_executor executor, std::string uniqueID)
    : client_(client),
      executor_(std::move(executor)),
      sendLog_(client.Log->Sub("Send")),
      uniqueID_(std::move(uniqueID)),
      responseWaiters_(executor_) {}

// The counter is raised first: with the prefix "ab-" the ids run "ab-1", "ab-2" and so on.
std::string InfoQueries::generateRequestID() {
  return uniqueID_ + std::to_string(++idCounter_);
}

asio::awaitable<InfoQueries::Pending> InfoQueries::sendIQAsyncAndGetData(Context ctx,
                                                                         InfoQuery& query) {
  // The id is written into the caller's query, since sendIQ needs it again for a retry.
  if (query.ID.empty()) query.ID = generateRequestID();
  // Registered before the send, because the answer can arrive while this coroutine is still
  // suspended in it and would then find no waiter.
  auto waiter = responseWaiters_.wait(query.ID);
  binary::AttrMap attrs{{"id", query.ID}, {"xmlns", query.Namespace}, {"type", query.Type}};
  if (!query.SMaxID.empty()) attrs.emplace("smax_id", query.SMaxID);
  if (!query.To.IsEmpty()) attrs.emplace("to", query.To);
  if (!query.Target.IsEmpty()) attrs.emplace("target", query.Target);
  Node node("iq", std::move(attrs), query.Content);
  std::exception_ptr failure;
  socket::Bytes data;
  try {
    data = co_await sendNodeAndGetData(ctx, std::move(node));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    responseWaiters_.cancel(query.ID, waiter);
    std::rethrow_exception(failure);
  }
  co_return Pending{waiter, std::move(data)};
}

asio::awaitable<Node> InfoQueries::awaitAnswer(Context ctx, std::shared_ptr<ResponseQueue> queue,
                                               Duration timeout) {
  using namespace asio::experimental::awaitable_operators;
  auto timer = std::make_shared<asio::steady_timer>(executor_);
  // Without a positive time-out the timer never runs out by itself, but it is still needed:
  // cancelling it is how a cancelled context ends the wait.
  if (timeout > Duration::zero())
    timer->expires_after(client_.timing_->realDelay(timeout));
  else
    timer->expires_at(asio::steady_timer::time_point::max());
  std::weak_ptr<asio::steady_timer> weak = timer;
  auto registration = ctx.onCancel([weak, executor = executor_] {
    // Posted because a timer must not be touched from two threads at once; the weak pointer makes
    // a cancellation that comes after the wait do nothing.
    asio::post(executor, [weak] {
      if (auto live = weak.lock()) live->cancel();
    });
  });
  // Catches a context cancelled earlier: cancelling a timer nobody waits on yet wakes nothing.
  if (ctx.cancelled()) std::rethrow_exception(ctx.err());
  auto receive = queue->async_receive(asio::as_tuple(asio::use_awaitable));
  auto expire = timer->async_wait(asio::as_tuple(asio::use_awaitable));
  // With as_tuple an aborted wait completes normally. As an exception it would count as a failed
  // branch, and the operator would go on waiting for the queue.
  auto first = co_await (std::move(receive) || std::move(expire));
  // The timer finished first, by expiry or by cancellation; the context tells which.
  if (first.index() == 1) {
    if (ctx.cancelled()) std::rethrow_exception(ctx.err());
    throw ErrIQTimedOut;
  }
  auto& [ec, node] = std::get<0>(first);
  // A closed queue: the waiter was cleared while its slot was taken.
  if (ec) co_return xmlStreamEndNode();
  co_return std::move(node);
}

// A zero time-out becomes 75 seconds, while a negative one means no limit. The retry gets the full
// time again, so by default the waits can add up to 75 + 5 + 75 = 155 seconds.
asio::awaitable<Node> InfoQueries::sendIQ(Context ctx, InfoQuery query) {
  if (query.Timeout == Duration::zero()) query.Timeout = DefaultIQTimeout;
  Pending sent = co_await sendIQAsyncAndGetData(ctx, query);
  Node answer = co_await awaitAnswer(ctx, sent.answer, query.Timeout);
  if (isDisconnectNode(answer)) {
    if (query.NoRetry) throw DisconnectedError("info query", answer);
    answer = co_await retryFrame(ctx, "info query", query.ID, std::move(sent.data),
                                 std::move(answer), query.Timeout);
  }
  if (answer.Tag == "iq") {
    const auto type = answer.Attrs.find("type");
    const std::string* text = type == answer.Attrs.end() ? nullptr : type->second.text();
    if (text && *text == "result") co_return answer;
    if (text && *text == "error") throw parseIQError(answer);
  }
  // Reached by a node that is no "iq", or one whose type is missing or neither "result" nor
  // "error"; the error carries the node.
  throw IQError(0, "", std::nullopt, answer);
}

asio::awaitable<Node> InfoQueries::retryFrame(Context ctx, std::string kind, std::string id,
                                              socket::Bytes data, Node endNode, Duration timeout) {
  if (isAuthErrorDisconnect(endNode)) {
    client_.Log->Debugf(
        "%s (%s) was interrupted by websocket disconnection (%s), not retrying as it looks like "
        "an auth error",
        id, kind, endNode.String());
    throw DisconnectedError(kind, endNode);
  }
  client_.Log->Debugf(
      "%s (%s) was interrupted by websocket disconnection (%s), waiting for reconnect to "
      "retry...",
      id, kind, endNode.String());
  if (!co_await client_.WaitForConnection(std::chrono::seconds(5))) {
    client_.Log->Debugf("Websocket didn't reconnect within 5 seconds of failed %s (%s)", kind, id);
    throw DisconnectedError(kind, endNode);
  }
  // The local copy keeps this send on one socket even if the client's changes during a suspension.
  // It can be null if the connection went away again.
  auto ns = client_.socket_;
  if (!ns) throw ErrNotConnected;
  // The resent bytes still carry the old id, so the new waiter has to use it too.
  auto waiter = responseWaiters_.wait(id);
  std::exception_ptr failure;
  try {
    co_await ns->SendFrame(ctx, std::move(data));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    responseWaiters_.cancel(id, waiter);
    std::rethrow_exception(failure);
  }
  Node answer = co_await awaitAnswer(ctx, waiter, timeout);
  // A second lost stream ends the query, which limits it to one resend.
  if (isDisconnectNode(answer)) {
    client_.Log->Debugf(
        "Retrying %s %s was interrupted by websocket disconnection (%s), not retrying "
        "anymore",
        kind, id, answer.String());
    throw DisconnectedError(util::format("%s (retry)", kind), answer);
  }
  co_return answer;
}

asio::awaitable<socket::Bytes> InfoQueries::sendNodeAndGetData(Context ctx, Node node) {
  auto ns = client_.socket_;
  if (!ns) throw ErrNotConnected;
  socket::Bytes data = binary::Marshal(node);
  if (sendLog_->enabled(util::log::Logger::Level::Debug)) sendLog_->Debugf("%s", node.String());
  std::exception_ptr failure;
  try {
    // SendFrame takes its bytes over, so it gets a copy; the original goes to the caller, either
    // as the result or inside SendFailed.
    socket::Bytes copy = data;
    co_await ns->SendFrame(ctx, std::move(copy));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // The bytes stay useful to a caller that resends after a reconnect.
    throw SendFailed(data, failure);
  }
  co_return data;
}

asio::awaitable<void> InfoQueries::sendNode(Context ctx, Node node) {
  co_await sendNodeAndGetData(std::move(ctx), std::move(node));
}

}  // namespace velmora
