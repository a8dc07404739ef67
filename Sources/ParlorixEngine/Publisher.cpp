#include "ParlorixEngine/Publisher.hpp"

#include <boost/asio/steady_timer.hpp>

namespace parlorix {

namespace asio = boost::asio;

struct Publisher::Pacing {
  Pacing(asio::any_io_executor strand, std::chrono::steady_clock::duration interval)
      : timer(std::move(strand)), interval(interval) {}
  asio::steady_timer timer;
  std::chrono::steady_clock::duration interval;
  // An interval runs: a paced publish now waits for its end.
  bool running = false;
  // A paced publish waits for the interval's end.
  bool due = false;
  // Gone with the publisher, so that a timer whose handler is already on
  // its way finds nothing to publish to.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

Publisher::Publisher(Fill fill) : fill_(std::move(fill)) {}

Publisher::~Publisher() = default;

void Publisher::pace(asio::any_io_executor strand, std::chrono::steady_clock::duration interval) {
  const bool due = pacing_ && pacing_->due;
  pacing_.reset();
  if (interval > std::chrono::steady_clock::duration::zero())
    pacing_ = std::make_unique<Pacing>(std::move(strand), interval);
  // What the old pace held back shows now: the end of its interval, which
  // would have shown it, no longer comes.
  if (due) publish();
}

void Publisher::setObserver(Observer observer) {
  observer_ = observer ? std::make_shared<const Observer>(std::move(observer)) : nullptr;
  publish();
}

EngineSnapshot Publisher::snapshot() const {
  EngineSnapshot snapshot;
  fillSnapshot(snapshot);
  return snapshot;
}

void Publisher::fillSnapshot(EngineSnapshot& into) const {
  fill_(into);
  into.revision = revision_;
}

void Publisher::publish() {
  if (holds_ > 0) {
    due_ = true;
    return;
  }
  if (!observer_) return;
  // Held, so an observer that replaces itself does not destroy the call in
  // progress.
  std::shared_ptr<const Observer> observer = observer_;
  // An observer that publishes again meanwhile still holds the kept
  // snapshot: the inner publish gets one of its own.
  if (publishing_) {
    (*observer)(snapshot());
    return;
  }
  publishing_ = true;
  struct Done {
    bool& publishing;
    ~Done() { publishing = false; }
  } done{publishing_};
  // Whatever a paced publish waited to show is shown now.
  if (pacing_) pacing_->due = false;
  fillSnapshot(published_);
  (*observer)(published_);
}

void Publisher::release(Timing timing) {
  if (--holds_ > 0 || !due_) return;
  due_ = false;
  if (timing == Timing::paced)
    publishPaced();
  else
    publish();
}

void Publisher::publishPaced() {
  if (!pacing_) {
    publish();
    return;
  }
  if (pacing_->running) {
    pacing_->due = true;
    return;
  }
  publish();
  pacing_->running = true;
  pacing_->timer.expires_after(pacing_->interval);
  pacing_->timer.async_wait(
      [this, alive = std::weak_ptr<bool>(pacing_->alive)](const boost::system::error_code& error) {
        if (error || !alive.lock()) return;
        pacing_->running = false;
        // The next interval starts with this publish, so that a steady
        // stream of calls publishes once per interval.
        if (pacing_->due) publishPaced();
      });
}

void Publisher::changed() {
  revision_ += 1;
  publish();
}

}  // namespace parlorix
