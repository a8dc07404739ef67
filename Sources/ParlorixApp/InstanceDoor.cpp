#include "ParlorixApp/InstanceDoor.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>

#include "ParlorixApp/SystemLog.hpp"
#include "ParlorixTransport/LineSocketClient.hpp"
#include "ParlorixTransport/SocketError.hpp"

namespace parlorix {

namespace asio = boost::asio;
using Stream = asio::local::stream_protocol;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto tupled = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view request = "show";
constexpr std::size_t longestToken = 255;
constexpr std::string_view xdgWord = "xdg-activation";
constexpr std::string_view startupWord = "startup-id";
// The longest request and its line feed, with room to see that a longer
// line is something else.
constexpr std::size_t longestLine = request.size() + 1 + xdgWord.size() + 1 + longestToken + 2;

bool isToken(std::string_view token) {
  if (token.empty() || token.size() > longestToken) return false;
  for (unsigned char c : token)
    if (c < 0x21 || c > 0x7e) return false;
  return true;
}

}  // namespace

std::optional<InstanceDoor::Activation> InstanceDoor::activationFrom(
    const Environment& environment) {
  for (auto [name, kind] : {std::pair{"XDG_ACTIVATION_TOKEN", Activation::Kind::xdgActivation},
                            std::pair{"DESKTOP_STARTUP_ID", Activation::Kind::startupId}}) {
    auto found = environment.find(name);
    if (found != environment.end() && isToken(found->second))
      return Activation{kind, found->second};
  }
  return std::nullopt;
}

std::string InstanceDoor::requestLine(const std::optional<Activation>& activation) {
  std::string line(request);
  if (activation && isToken(activation->token)) {
    line += ' ';
    line += activation->kind == Activation::Kind::xdgActivation ? xdgWord : startupWord;
    line += ' ';
    line += activation->token;
  }
  return line;
}

std::optional<std::optional<InstanceDoor::Activation>> InstanceDoor::parseRequest(
    std::string_view line) {
  if (line == request) return std::optional<Activation>();
  if (!line.starts_with(request) || line.size() <= request.size() || line[request.size()] != ' ')
    return std::nullopt;
  auto rest = line.substr(request.size() + 1);
  auto space = rest.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  auto word = rest.substr(0, space);
  auto token = rest.substr(space + 1);
  if (!isToken(token)) return std::nullopt;
  if (word == xdgWord) return Activation{Activation::Kind::xdgActivation, std::string(token)};
  if (word == startupWord) return Activation{Activation::Kind::startupId, std::string(token)};
  return std::nullopt;
}

struct InstanceDoor::State : std::enable_shared_from_this<State> {
  State(Strand main, Options options, Show show)
      : strand(std::move(main)), acceptor(strand), options(options), show(std::move(show)) {}

  asio::awaitable<void> acceptLoop();
  asio::awaitable<void> serve(std::shared_ptr<Stream::socket> socket, std::uint64_t serial);
  // The first line within the patience; none on anything else.
  asio::awaitable<std::optional<std::string>> firstLine(Stream::socket& socket);

  Strand strand;
  Stream::acceptor acceptor;
  Options options;
  Show show;
  // The connections that have not said their line yet, oldest first. One
  // more than the most there may be closes the oldest: a second start says
  // its line at once, so only a silent one is ever closed for it.
  std::map<std::uint64_t, std::shared_ptr<Stream::socket>> waiting;
  std::uint64_t nextSerial = 0;
};

std::string InstanceDoor::path(const EnginePaths& paths) {
  return (std::filesystem::path(paths.socket).parent_path() / "show.sock").string();
}

InstanceDoor::Answer InstanceDoor::ask(const std::string& path,
                                       const std::optional<Activation>& activation,
                                       double seconds) {
  try {
    LineSocketClient client(path);
    if (!client.send(requestLine(activation))) return Answer::none;
    auto answer = client.readLine(seconds);
    if (answer == "shown") return Answer::shown;
    if (answer == "no windows") return Answer::noWindows;
  } catch (const std::exception&) {
    // No door there, or a stale one.
  }
  return Answer::none;
}

InstanceDoor::InstanceDoor(Strand main, const std::string& path, Show show, Options options)
    : state_(std::make_shared<State>(std::move(main), options, std::move(show))) {
  if (!state_->options.user) state_->options.user = ::getuid();
  // A socket file nobody answers on is what a copy that was killed left.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
    if (LineSocketClient::isLive(path))
      throw SocketError("Another copy of Parlorix already listens at " + path + ".");
    ::unlink(path.c_str());
  }
  // Made here, on the caller's thread, so that its failures reach the
  // caller; the strand only serves it.
  if (!EnginePaths::fits(path)) throw SocketError("Socket path too long: " + path);
  boost::system::error_code ec;
  Stream::acceptor& acceptor = state_->acceptor;
  acceptor.open(Stream(), ec);
  if (!ec) acceptor.bind(Stream::endpoint(path), ec);
  if (ec) throw SocketError("bind " + path + ": " + ec.message(), ec.value());
  ::chmod(path.c_str(), 0600);
  // A backlog of the system's most, so that connections made while the
  // strand is busy wait rather than being refused.
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) throw SocketError("listen " + path + ": " + ec.message(), ec.value());
  asio::co_spawn(state_->strand, state_->acceptLoop(), [](std::exception_ptr error) {
    if (!error) return;
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& failure) {
      SystemLog::error("interface",
                       std::string("The door for a second start failed: ") + failure.what());
    } catch (...) {
      SystemLog::error("interface", "The door for a second start failed.");
    }
  });
  path_ = path;
  if (::lstat(path.c_str(), &st) == 0) bound_ = {st.st_dev, st.st_ino};
}

InstanceDoor::~InstanceDoor() {
  // The socket goes on the strand, where its loop runs; the file at once,
  // unless it is no longer this door's.
  asio::post(state_->strand, [state = state_] {
    boost::system::error_code ignored;
    state->acceptor.close(ignored);
  });
  struct stat st {};
  if (bound_ && ::lstat(path_.c_str(), &st) == 0 && st.st_dev == bound_->first &&
      st.st_ino == bound_->second)
    ::unlink(path_.c_str());
}

std::unique_ptr<InstanceDoor> InstanceDoor::open(Strand main, const std::string& path, Show show) {
  try {
    return std::make_unique<InstanceDoor>(std::move(main), path, std::move(show));
  } catch (const std::exception& error) {
    SystemLog::error("interface",
                     std::string("A second start cannot reach this one: ") + error.what());
    return nullptr;
  }
}

asio::awaitable<void> InstanceDoor::State::acceptLoop() {
  auto self = shared_from_this();
  asio::steady_timer pause(strand);
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(tupled);
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
    if (ec) {
      // Out of descriptors, say: a moment without accepting lets some close.
      pause.expires_after(std::chrono::milliseconds(100));
      co_await pause.async_wait(tupled);
      continue;
    }
    if (options.connections == 0) continue;  // closed as it goes
    if (waiting.size() >= options.connections) {
      boost::system::error_code ignored;
      waiting.begin()->second->close(ignored);
      waiting.erase(waiting.begin());
    }
    const std::uint64_t serial = nextSerial++;
    auto connection = std::make_shared<Stream::socket>(std::move(socket));
    waiting.emplace(serial, connection);
    asio::co_spawn(strand, serve(std::move(connection), serial),
                   [self, serial](std::exception_ptr) { self->waiting.erase(serial); });
  }
}

asio::awaitable<void> InstanceDoor::State::serve(std::shared_ptr<Stream::socket> connection,
                                                 std::uint64_t serial) {
  Stream::socket& socket = *connection;
  // Only the same user may ask; the kernel says who is at the other end.
  ucred cred{};
  socklen_t length = sizeof cred;
  if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 ||
      length != sizeof cred || cred.uid != *options.user)
    co_return;
  auto line = co_await firstLine(socket);
  if (!line) co_return;
  // It spoke: no later connection closes it now.
  waiting.erase(serial);
  auto asked = parseRequest(*line);
  if (!asked) co_return;
  std::string answer = show && show(std::move(*asked)) ? "shown\n" : "no windows\n";
  asio::steady_timer timer(strand, options.patience);
  co_await (asio::async_write(socket, asio::buffer(answer), tupled) || timer.async_wait(tupled));
}

asio::awaitable<std::optional<std::string>> InstanceDoor::State::firstLine(Stream::socket& socket) {
  std::string read;
  asio::steady_timer timer(strand, options.patience);
  auto outcome = co_await (
      asio::async_read_until(socket, asio::dynamic_buffer(read, longestLine), '\n', tupled) ||
      timer.async_wait(tupled));
  if (outcome.index() != 0) co_return std::nullopt;
  auto [ec, size] = std::get<0>(outcome);
  if (ec) co_return std::nullopt;
  read.resize(size - 1);
  co_return read;
}

}  // namespace parlorix
