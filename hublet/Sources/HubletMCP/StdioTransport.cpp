#include "HubletMCP/StdioTransport.hpp"

#include "HubletTransport/Diagnostics.hpp"
#include "HubletTransport/Text.hpp"
#include "ParlorixPlatform/async/BootClock.hpp"
#include "ParlorixPlatform/async/EventQueue.hpp"
#include "ParlorixPlatform/async/Spawn.hpp"

#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <variant>

namespace hublet {

namespace asio = boost::asio;
using parlorix::BootClock;
using parlorix::BootTimer;

namespace {

struct Tick {};
using Event = std::variant<std::string, Tick>;
using Queue = parlorix::EventQueue<Event>;

struct Shared {
  Queue queue;
  std::mutex tickLock;
  bool tickPending = false;
};

// Reads lines until the input ends or `wake` becomes readable.
void readInput(int input, int wake, std::shared_ptr<Shared> shared) {
  std::string pending;
  char chunk[65536];
  for (;;) {
    pollfd watched[2] = {{input, POLLIN, 0}, {wake, POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (watched[1].revents != 0) break;
    ssize_t count = ::read(input, chunk, sizeof chunk);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    pending.append(chunk, static_cast<std::size_t>(count));
    std::size_t start = 0;
    for (auto end = pending.find('\n', start); end != std::string::npos;
         end = pending.find('\n', start)) {
      shared->queue.push(Event(pending.substr(start, end - start)));
      start = end + 1;
    }
    pending.erase(0, start);
  }
  if (!pending.empty()) shared->queue.push(Event(std::move(pending)));
  shared->queue.finish();
}

// The reader of the input. A blocking read cannot be called off, and the
// input has no reactor that serves every kind of descriptor (a regular file
// is refused by epoll), so a thread of its own reads it. It waits in poll(2)
// on the input and on a pipe of its own; the owner's end of the run writes
// to that pipe, and the thread is joined before the run returns.
class InputReader {
 public:
  InputReader(int input, std::shared_ptr<Shared> shared) {
    if (::pipe2(wake_, O_CLOEXEC) != 0)
      throw std::system_error(errno, std::generic_category(), "pipe2");
    thread_ = std::thread([input, wake = wake_[0], shared = std::move(shared)] {
      ::pthread_setname_np(::pthread_self(), "hublet.stdin");
      readInput(input, wake, shared);
    });
  }
  ~InputReader() {
    char byte = 0;
    while (::write(wake_[1], &byte, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
    ::close(wake_[0]);
    ::close(wake_[1]);
  }
  InputReader(const InputReader&) = delete;
  InputReader& operator=(const InputReader&) = delete;

 private:
  int wake_[2];
  std::thread thread_;
};

struct Ticker {
  explicit Ticker(asio::any_io_executor executor)
      : strand(asio::make_strand(executor)), timer(strand) {}
  asio::strand<asio::any_io_executor> strand;
  BootTimer timer;
  bool cancelled = false;
};

asio::awaitable<void> ticking(std::shared_ptr<Ticker> ticker, std::shared_ptr<Shared> shared,
                              std::chrono::nanoseconds interval) {
  for (;;) {
    ticker->timer.expires_at(BootClock::now() + interval);
    boost::system::error_code error;
    co_await ticker->timer.async_wait(asio::redirect_error(asio::use_awaitable, error));
    if (ticker->cancelled) co_return;
    bool wasPending;
    {
      std::lock_guard lock(shared->tickLock);
      wasPending = std::exchange(shared->tickPending, true);
    }
    // At most one tick waits in the queue, however long the loop is busy.
    if (!wasPending) shared->queue.push(Event(Tick{}));
  }
}

void cancel(std::shared_ptr<Ticker>& ticker) {
  if (!ticker) return;
  auto stopping = std::move(ticker);
  ticker.reset();
  asio::post(stopping->strand, [stopping] {
    stopping->cancelled = true;
    stopping->timer.cancel();
  });
}

bool writeLine(int output, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t written = ::write(output, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace

std::string mcpLine(const JSON& value) {
  std::string text = value.stringified(0);
  std::string line;
  line.reserve(text.size() + 1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 3, "\xE2\x80\xA8") == 0) {
      line += "\\u2028";
      i += 2;
    } else if (text.compare(i, 3, "\xE2\x80\xA9") == 0) {
      line += "\\u2029";
      i += 2;
    } else {
      line += text[i];
    }
  }
  line += '\n';
  return line;
}

asio::awaitable<void> StdioTransport::run(MCPServer& server) const {
  // A client that closes its end must fail our write, not end the process.
  ::signal(SIGPIPE, SIG_IGN);
  auto executor = co_await asio::this_coro::executor;
  auto shared = std::make_shared<Shared>();
  InputReader reader(input, shared);
  std::shared_ptr<Ticker> ticker;

  bool writing = true;
  while (writing) {
    std::optional<Event> event = co_await shared->queue.next();
    if (!event) break;
    if (auto* bytes = std::get_if<std::string>(&*event)) {
      std::string text = decodeUTF8Lossy(*bytes);
      if (isBlank(text)) continue;
      std::optional<JSON> reply = co_await server.handle(std::move(text));
      if (reply && !writeLine(output, mcpLine(*reply))) break;
    } else {
      std::lock_guard lock(shared->tickLock);
      shared->tickPending = false;
    }
    std::vector<JSON> notifications = co_await server.flushNotifications();
    for (const JSON& notification : notifications) {
      if (!writeLine(output, mcpLine(notification))) {
        writing = false;
        break;
      }
    }
    if (!writing) break;
    if (co_await server.hasSubscriptions()) {
      if (!ticker) {
        ticker = std::make_shared<Ticker>(executor);
        parlorix::spawnLogged(ticker->strand, ticking(ticker, shared, idleInterval), "bridge",
                              "The subscriptions' ticker failed");
      }
    } else {
      cancel(ticker);
    }
  }
  Diagnostics::say([] { return std::string("the host has gone; stopping"); });
  cancel(ticker);
  // Whatever the reader still hands over is dropped.
  shared->queue.finish();
}

}  // namespace hublet
