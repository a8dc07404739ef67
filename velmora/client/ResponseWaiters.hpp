// The client's requests still waiting for their answer: an "iq" or "ack"
// node with the request's id goes to its waiter instead of the handlers.
//
// Threading: the client's strand. It owns the waiters' one-slot queues from
// the request's send until its answer, its cancellation, or the end of the
// connection, which answers every waiter at once.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/experimental/channel.hpp>

#include <map>
#include <memory>
#include <string>

#include "velmora/binary/Node.hpp"

namespace velmora {

using ResponseQueue =
    boost::asio::experimental::channel<void(boost::system::error_code, binary::Node)>;

class ResponseWaiters {
 public:
  explicit ResponseWaiters(boost::asio::any_io_executor executor)
      : executor_(std::move(executor)) {}

  // A waiter made later for the same id takes the answer instead.
  std::shared_ptr<ResponseQueue> wait(const std::string& id) {
    auto queue = std::make_shared<ResponseQueue>(executor_, 1);
    waiters_[id] = queue;
    return queue;
  }
  // Closes the queue; the id is let go only while this queue still holds it.
  void cancel(const std::string& id, const std::shared_ptr<ResponseQueue>& queue) {
    queue->close();
    auto it = waiters_.find(id);
    if (it != waiters_.end() && it->second == queue) waiters_.erase(it);
  }
  // False when the node answers none of the waiting requests.
  bool deliver(const binary::Node& node) {
    if (node.Tag != "iq" && node.Tag != "ack") return false;
    const auto id = node.Attrs.find("id");
    if (id == node.Attrs.end() || !id->second.text()) return false;
    auto it = waiters_.find(*id->second.text());
    if (it == waiters_.end()) return false;
    auto queue = it->second;
    waiters_.erase(it);
    queue->try_send(boost::system::error_code{}, node);
    return true;
  }
  // Every waiter gets the node (the stream's end), or is closed when its
  // slot is taken.
  void answerAll(const binary::Node& node) {
    auto waiters = std::move(waiters_);
    waiters_.clear();
    for (auto& [id, queue] : waiters) {
      if (!queue->try_send(boost::system::error_code{}, node)) queue->close();
    }
  }

 private:
  boost::asio::any_io_executor executor_;
  std::map<std::string, std::shared_ptr<ResponseQueue>> waiters_;
};

}  // namespace velmora
