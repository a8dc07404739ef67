#include "ParlorixApp/TerminationSignal.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cerrno>
#include <system_error>

#include "ParlorixPlatform/async/Spawn.hpp"

namespace parlorix {

namespace asio = boost::asio;

namespace {

// Ctrl-C on the terminal it was started from and the end of that terminal's
// session end it as the session's logout does.
sigset_t terminationSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

struct TerminationSignal::State {
  State(const Strand& strand, int fd, std::function<void()> handler)
      : descriptor(strand, fd), handler(std::move(handler)) {}
  asio::posix::stream_descriptor descriptor;
  std::function<void()> handler;
};

namespace {

asio::awaitable<void> readSignals(std::shared_ptr<TerminationSignal::State> state) {
  for (;;) {
    signalfd_siginfo info{};
    auto [error, size] = co_await state->descriptor.async_read_some(
        asio::buffer(&info, sizeof info), asio::as_tuple(asio::use_awaitable));
    if (error == asio::error::interrupted || error == asio::error::try_again) continue;
    if (error) co_return;
    if (size == sizeof info) state->handler();
  }
}

}  // namespace

void TerminationSignal::block() {
  sigset_t set = terminationSet();
  if (int error = ::pthread_sigmask(SIG_BLOCK, &set, nullptr); error != 0)
    throw std::system_error(error, std::generic_category(), "pthread_sigmask");
}

TerminationSignal::TerminationSignal(Strand strand, std::function<void()> handler) {
  sigset_t set = terminationSet();
  int fd = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "signalfd");
  state_ = std::make_shared<State>(strand, fd, std::move(handler));
  spawnLogged(strand, readSignals(state_), "engine", "Reading the termination signals failed");
}

TerminationSignal::~TerminationSignal() {
  // The descriptor belongs to the strand; if the strand no longer runs, the
  // reading task and the descriptor go with the io_context.
  asio::post(state_->descriptor.get_executor(), [state = state_] {
    boost::system::error_code ignored;
    state->descriptor.close(ignored);
  });
}

}  // namespace parlorix
