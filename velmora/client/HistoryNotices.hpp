// The notices of history blobs the phone announced, waiting for the history
// loop that downloads them, and whether that loop runs.
//
// Threading: the client's strand; the queue is bound to the executor it is
// made with and is made on first use.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/experimental/channel.hpp>

#include <cstddef>
#include <memory>

namespace WAWebProtobufsE2E {
class HistorySyncNotification;
}

namespace velmora {

class HistoryNotices {
 public:
  using Queue = boost::asio::experimental::channel<void(
      boost::system::error_code, std::shared_ptr<WAWebProtobufsE2E::HistorySyncNotification>)>;
  // A notice beyond this many waits until the loop took one.
  static constexpr std::size_t Capacity = 32;

  explicit HistoryNotices(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}

  // The one queue of this client.
  std::shared_ptr<Queue> queue() {
    if (!queue_) queue_ = std::make_shared<Queue>(executor_, Capacity);
    return queue_;
  }
  // True for the caller that is to start the loop: none runs yet.
  bool claimLoop() {
    if (running_) return false;
    running_ = true;
    return true;
  }
  // The loop ended. True when notices came in after its last wait ended:
  // the loop is then claimed again, for the caller to start it.
  bool loopEnded() {
    running_ = false;
    return queue_ && queue_->ready() && claimLoop();
  }

 private:
  boost::asio::any_io_executor executor_;
  std::shared_ptr<Queue> queue_;
  bool running_ = false;
};

}  // namespace velmora
