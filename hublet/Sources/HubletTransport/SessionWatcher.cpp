/*
 * Keeps a current list of live sessions and hands it on when it changes. An inotify event restarts
 * the debounce timer, whose expiry lists the folder again; an optional second timer does the same
 * at a fixed interval without probing sockets. Both routes end in publish(), which drops a list
 * equal to the last one. Timers, descriptor and last list are used on one strand, and destroying
 * the Watch stops it all.
 */
#include "HubletTransport/Diagnostics.hpp"
#include "HubletTransport/SessionDirectory.hpp"

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace hublet {

namespace asio = boost::asio;
using List = std::vector<SessionDescriptor>;

// Watches the sessions folder with inotify: entries added, removed or moved,
// and the folder itself deleted, moved or unmounted (then it is watched again
// at its path).
class SessionDirectory::Watcher : public std::enable_shared_from_this<Watcher> {
 public:
  Watcher(asio::any_io_executor executor, SessionDirectory directory, double debounce,
          std::optional<double> recheckEvery)
      : strand_(asio::make_strand(executor)),
        directory_(std::move(directory)),
        debounce_(debounce),
        recheckEvery_(recheckEvery),
        stream_(parlorix::EventQueue<List>::Buffering::newest),
        pending_(strand_),
        timer_(strand_) {}

  parlorix::EventQueue<List>& stream() { return stream_; }

  // Separate from the constructor because shared_from_this() works only once a shared_ptr owns the
  // object. The folder is watched before the first listing, so a change made during that listing
  // still raises an event.
  void start() {
    asio::post(strand_, [self = shared_from_this()] {
      if (self->stopped_) return;
      self->attach();
      self->publish(true);
      if (self->recheckEvery_) self->scheduleRecheck();
    });
  }

  // May be called from any thread: the flag is atomic and turns away later work at once, while the
  // timers and the descriptor are left to the strand. The posted work holds self, so the watcher
  // outlives the Watch until this has run.
  void stop() {
    stopped_ = true;
    stream_.finish();
    asio::post(strand_, [self = shared_from_this()] {
      self->pending_.cancel();
      self->timer_.cancel();
      self->detach();
    });
  }

 private:
  void detach() {
    if (source_) {
      boost::system::error_code ignored;
      source_->close(ignored);
      source_.reset();
    }
  }

  // Opens a fresh inotify descriptor on the folder's path, replacing an earlier one. On failure
  // source_ stays empty and no events arrive, so later changes are noticed only by the recheck
  // timer, if there is one.
  void attach() {
    detach();
    try {
      directory_.paths().ensure(std::nullopt);
    } catch (...) {
      // Watched all the same; the recheck timer notices what inotify cannot.
    }
    std::string folder = directory_.paths().sessions();
    int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd >= 0 &&
        ::inotify_add_watch(fd, folder.c_str(),
                            IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                IN_MOVE_SELF | IN_UNMOUNT | IN_ONLYDIR) < 0) {
      // Carries the reason past close(), so that the common report below names the failed
      // inotify_add_watch.
      int error = errno;
      ::close(fd);
      fd = -1;
      errno = error;
    }
    if (fd < 0) {
      int error = errno;
      Diagnostics::say([&] { return "cannot watch " + folder + ": " + std::strerror(error); });
      return;
    }
    source_ = std::make_shared<asio::posix::stream_descriptor>(strand_, fd);
    awaitEvents(source_);
  }

  void awaitEvents(std::shared_ptr<asio::posix::stream_descriptor> source) {
    // The wait holds neither the watcher nor the descriptor, so a pending wait does not keep a
    // dropped watcher or a replaced source alive.
    std::weak_ptr<Watcher> weak = weak_from_this();
    std::weak_ptr<asio::posix::stream_descriptor> weakSource = source;
    source->async_wait(asio::posix::stream_descriptor::wait_read,
                       [weak, weakSource](const boost::system::error_code& error) {
                         auto self = weak.lock();
                         auto source = weakSource.lock();
                         if (!self || !source || error || self->stopped_) return;
                         self->readEvents(source);
                       });
  }

  void readEvents(const std::shared_ptr<asio::posix::stream_descriptor>& source) {
    // Aligned because the bytes are read in place as inotify_event records.
    alignas(inotify_event) char buffer[8192];
    bool moved = false;
    // Reads until the queue is empty, which the non-blocking descriptor reports as a negative
    // count.
    for (;;) {
      ssize_t count = ::read(source->native_handle(), buffer, sizeof buffer);
      if (count <= 0) break;
      for (char* at = buffer; at < buffer + count;) {
        auto* event = reinterpret_cast<inotify_event*>(at);
        // The kernel sends IN_IGNORED when it drops a watch, though it was not asked for. Any of
        // these flags means that the descriptor no longer follows the folder at its path.
        if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED)) moved = true;
        // Records vary in length: a 16-byte header is followed by len bytes of padded name, so a
        // record with len 16 moves the position on by 32.
        at += sizeof(inotify_event) + event->len;
      }
    }
    // A wait fires once and has to be set again. attach() does so for its new descriptor;
    // otherwise the same one is awaited again.
    if (moved) {
      attach();
    } else {
      awaitEvents(source);
    }
    changed();
  }

  // Each change restarts the wait: with a debounce of 0.5 seconds, changes at 0 and 0.3 lead to
  // one listing at 0.8. The cancelled wait completes with an error and publishes nothing.
  void changed() {
    pending_.cancel();
    pending_.expires_after(seconds(debounce_));
    std::weak_ptr<Watcher> weak = weak_from_this();
    pending_.async_wait([weak](const boost::system::error_code& error) {
      if (auto self = weak.lock(); self && !error) self->publish(true);
    });
  }

  void scheduleRecheck() {
    timer_.expires_after(seconds(*recheckEvery_));
    std::weak_ptr<Watcher> weak = weak_from_this();
    timer_.async_wait([weak](const boost::system::error_code& error) {
      auto self = weak.lock();
      if (!self || error || self->stopped_) return;
      // The next interval starts only after this listing is done, so rechecks cannot pile up.
      self->publish(false);
      self->scheduleRecheck();
    });
  }

  // last_ is empty at first, so the first list goes out even when it has no sessions. Listing may
  // itself delete stale files and so raise new events; the listing that follows finds the same
  // sessions and stops at the comparison.
  void publish(bool probeSockets) {
    if (stopped_) return;
    List list = directory_.list(probeSockets);
    if (last_ && *last_ == list) return;
    last_ = list;
    stream_.push(std::move(list));
  }

  static asio::steady_timer::duration seconds(double value) {
    return std::chrono::duration_cast<asio::steady_timer::duration>(
        std::chrono::duration<double>(value));
  }

  asio::strand<asio::any_io_executor> strand_;
  SessionDirectory directory_;
  double debounce_;
  std::optional<double> recheckEvery_;
  parlorix::EventQueue<List> stream_;
  std::shared_ptr<asio::posix::stream_descriptor> source_;
  asio::steady_timer pending_;
  asio::steady_timer timer_;
  std::optional<List> last_;
  std::atomic<bool> stopped_ = false;
};

SessionDirectory::Watch::Watch(std::shared_ptr<Watcher> watcher) : watcher_(std::move(watcher)) {}

SessionDirectory::Watch::~Watch() {
  watcher_->stop();
}

asio::awaitable<std::optional<List>> SessionDirectory::Watch::next() {
  co_return co_await watcher_->stream().next();
}

std::unique_ptr<SessionDirectory::Watch> SessionDirectory::watch(
    asio::any_io_executor executor, double debounce, std::optional<double> recheckEvery) const {
  auto watcher = std::make_shared<Watcher>(std::move(executor), *this, debounce, recheckEvery);
  watcher->start();
  return std::make_unique<Watch>(std::move(watcher));
}

}  // namespace hublet
