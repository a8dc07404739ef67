#include "velmora/testsupport/FakeServer.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>

#include "velmora/socket/tests/NoiseReference.hpp"

namespace velmora::testsupport {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using Ref = velmora::socket::testing::NoiseReference;
using Bytes = FakeServer::Bytes;

namespace {

// The client's frames never come near this; a runaway length ends the
// connection instead of growing the buffer.
constexpr std::size_t MaxFrame = 1 << 24;

Bytes toBytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}
std::string toString(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

struct FakeServer::Connection : std::enable_shared_from_this<FakeServer::Connection> {
  Connection(FakeServer& s, tcp::socket socket, int n) : server(s), ws(std::move(socket)), id(n) {}

  FakeServer& server;
  websocket::stream<beast::tcp_stream> ws;
  int id;
  bool open = true;
  std::deque<std::string> outbox;
  bool writing = false;

  // Handshake and transport state.
  int stage = 0;
  bool headerSeen = false;
  Bytes buffer;
  std::optional<Ref> noise;
  util::keys::KeyPair ephemeral = util::keys::NewKeyPair();
  Bytes readKey, writeKey;
  std::uint32_t readCounter = 0, writeCounter = 0;

  void sendFrame(const Bytes& payload) {
    std::string frame;
    frame.push_back(static_cast<char>(payload.size() >> 16));
    frame.push_back(static_cast<char>(payload.size() >> 8));
    frame.push_back(static_cast<char>(payload.size()));
    frame.append(payload.begin(), payload.end());
    outbox.push_back(std::move(frame));
    if (writing) return;
    writing = true;
    asio::co_spawn(ws.get_executor(), drain(shared_from_this()), asio::detached);
  }

  static asio::awaitable<void> drain(std::shared_ptr<Connection> self) {
    while (!self->outbox.empty() && self->open) {
      std::string next = std::move(self->outbox.front());
      self->outbox.pop_front();
      auto [ec, n] =
          co_await self->ws.async_write(asio::buffer(next), asio::as_tuple(asio::use_awaitable));
      if (ec) self->open = false;
    }
    self->writing = false;
  }

  void sendNode(const WireNode& node) {
    const std::string plain = encodeWireNode(node);
    const Bytes sealed = Ref::seal(writeKey, Ref::nonceFor(writeCounter++), toBytes(plain), {});
    sendFrame(sealed);
  }

  void close() {
    if (!open) return;
    open = false;
    beast::error_code ec;
    beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(ws).socket().close(ec);
  }

  void onFrame(const Bytes& frame) {
    if (stage == 0) {
      if (server.silent) return;
      WAWebProtobufsWa6::HandshakeMessage hello;
      if (!hello.ParseFromString(toString(frame))) throw std::runtime_error("bad client hello");
      const Bytes clientE = toBytes(hello.clienthello().ephemeral());
      const Bytes header{'W', 'A', 6, 3};
      noise.emplace(std::string_view("Noise_XX_25519_AESGCM_SHA256\0\0\0\0", 32), header);
      auto& nh = *noise;
      nh.mixHash(clientE);
      nh.mixHash(ephemeral.Pub);
      nh.mixKey(Ref::x25519(ephemeral.Priv, clientE));
      Bytes staticPlain(server.staticKey.Pub.begin(), server.staticKey.Pub.end());
      staticPlain.resize(server.staticLength);
      const Bytes encryptedStatic = nh.encryptAndHash(staticPlain);
      nh.mixKey(Ref::x25519(server.staticKey.Priv, clientE));
      const Bytes encryptedCert = nh.encryptAndHash(toBytes(server.chain.build()));
      WAWebProtobufsWa6::HandshakeMessage reply;
      auto* serverHello = reply.mutable_serverhello();
      serverHello->set_ephemeral(std::string(ephemeral.Pub.begin(), ephemeral.Pub.end()));
      serverHello->set_static_(toString(encryptedStatic));
      serverHello->set_payload(toString(encryptedCert));
      sendFrame(toBytes(reply.SerializeAsString()));
      stage = 1;
      return;
    }
    if (stage == 1) {
      auto& nh = *noise;
      WAWebProtobufsWa6::HandshakeMessage finish;
      if (!finish.ParseFromString(toString(frame))) throw std::runtime_error("bad client finish");
      const Bytes clientStatic = nh.decryptAndHash(toBytes(finish.clientfinish().static_()));
      nh.mixKey(Ref::x25519(ephemeral.Priv, clientStatic));
      const Bytes payloadBytes = nh.decryptAndHash(toBytes(finish.clientfinish().payload()));
      WAWebProtobufsWa6::ClientPayload payload;
      if (!payload.ParseFromString(toString(payloadBytes)))
        throw std::runtime_error("bad client payload");
      auto [clientWrite, clientRead] = nh.split();
      readKey = clientWrite;
      writeKey = clientRead;
      stage = 2;
      ++server.handshakes;
      server.payloads.push_back(payload);
      WireNode login = server.loginReply
                           ? server.loginReply(payload)
                           : WireNode("success", {{"t", std::to_string(server.serverTime)},
                                                  {"lid", server.lid}});
      if (!login.tag.empty()) sendNode(login);
      return;
    }
    const Bytes plain = Ref::open(readKey, Ref::nonceFor(readCounter++), frame, {});
    WireNode node =
        decodeWireNode(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()));
    server.received.push_back({id, node, std::chrono::steady_clock::now()});
    if (server.onNode) server.onNode(node, *this);
    if (node.tag != "iq" || !open) return;
    auto it = server.answers.find({node.attr("xmlns"), node.attr("type")});
    if (it == server.answers.end()) return;
    WireNode answer = it->second(node, *this);
    if (!answer.tag.empty() && open) sendNode(answer);
  }

  // Cuts whole frames out of the websocket messages.
  void onMessage(const std::string& message) {
    std::string_view data = message;
    if (!headerSeen) {
      if (data.size() < 4 || data.substr(0, 4) != std::string_view("WA\x06\x03", 4))
        throw std::runtime_error("missing connection header");
      headerSeen = true;
      data.remove_prefix(4);
    }
    buffer.insert(buffer.end(), data.begin(), data.end());
    for (;;) {
      if (buffer.size() < 3) return;
      const std::size_t length =
          (std::size_t{buffer[0]} << 16) | (std::size_t{buffer[1]} << 8) | buffer[2];
      if (length > MaxFrame) throw std::runtime_error("frame too large");
      if (buffer.size() < 3 + length) return;
      Bytes frame(buffer.begin() + 3, buffer.begin() + 3 + static_cast<std::ptrdiff_t>(length));
      buffer.erase(buffer.begin(), buffer.begin() + 3 + static_cast<std::ptrdiff_t>(length));
      onFrame(frame);
    }
  }
};

FakeServer::FakeServer(asio::any_io_executor executor)
    : staticKey(util::keys::NewKeyPair()),
      executor_(executor),
      acceptor_(executor, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
  chain.leafKey = staticKey.Pub;
  installDefaultAnswers();
  asio::co_spawn(executor_, acceptLoop(), asio::detached);
}

FakeServer::~FakeServer() {
  *alive_ = false;
  stop();
}

void FakeServer::stop() {
  if (stopped_) return;
  stopped_ = true;
  beast::error_code ec;
  acceptor_.close(ec);
  if (current_) current_->close();
}

std::string FakeServer::url() const {
  return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/ws/chat";
}

void FakeServer::installDefaultAnswers() {
  answers[{"encrypt", "get"}] = [this](const WireNode& iq, Connection&) -> WireNode {
    if (iq.child("count"))
      return result(iq, {WireNode("count", {{"value", std::to_string(preKeyCount)}})});
    return result(iq);
  };
  answers[{"encrypt", "set"}] = [this](const WireNode& iq, Connection&) -> WireNode {
    if (const auto* list = iq.child("list"))
      if (const auto* keys = list->children())
        preKeyCount += static_cast<std::int64_t>(keys->size());
    return result(iq);
  };
  auto ok = [](const WireNode& iq, Connection&) -> WireNode { return result(iq); };
  answers[{"passive", "set"}] = ok;
  answers[{"w:p", "get"}] = ok;
  answers[{"md", "set"}] = ok;
}

WireNode FakeServer::result(const WireNode& iq, std::vector<WireNode> children) {
  WireNode answer("iq", {{"id", iq.attr("id")}, {"type", "result"}, {"from", "@s.whatsapp.net"}});
  if (!children.empty()) answer.content = std::move(children);
  return answer;
}

WireNode FakeServer::error(const WireNode& iq, int code, std::string text) {
  WireNode answer("iq", {{"id", iq.attr("id")}, {"type", "error"}, {"from", "@s.whatsapp.net"}});
  answer.content = std::vector<WireNode>{
      WireNode("error", {{"code", std::to_string(code)}, {"text", std::move(text)}})};
  return answer;
}

std::vector<WireNode> FakeServer::sent(std::string_view tag, std::string_view xmlns) const {
  std::vector<WireNode> out;
  for (const auto& r : received)
    if (r.node.tag == tag && (xmlns.empty() || r.node.attr("xmlns") == xmlns))
      out.push_back(r.node);
  return out;
}

bool FakeServer::connected() const {
  return current_ && current_->open && current_->stage == 2;
}

bool FakeServer::push(const WireNode& node) {
  if (!connected()) return false;
  current_->sendNode(node);
  return true;
}

void FakeServer::closeConnection() {
  if (current_) current_->close();
}

asio::awaitable<void> FakeServer::acceptLoop() {
  auto alive = alive_;
  for (;;) {
    auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec || !*alive) co_return;
    // Pushes in a row reach the client at once, as from the real server.
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    asio::co_spawn(executor_, serve(std::move(socket)), asio::detached);
  }
}

asio::awaitable<void> FakeServer::serve(tcp::socket socket) {
  auto alive = alive_;
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  http::request<http::string_body> request;
  auto [readError, readBytes] =
      co_await http::async_read(stream, buffer, request, asio::as_tuple(asio::use_awaitable));
  if (readError || !*alive) co_return;
  ++upgradeAttempts;
  std::map<std::string, std::string> headers;
  for (const auto& field : request)
    headers[std::string(field.name_string())] = std::string(field.value());
  upgradeHeaders.push_back(std::move(headers));
  if (refuseUpgradeStatus != 0 || !websocket::is_upgrade(request)) {
    http::response<http::string_body> response{
        static_cast<http::status>(refuseUpgradeStatus ? refuseUpgradeStatus : 400),
        request.version()};
    response.set(http::field::content_type, "text/plain");
    response.body() = "refused";
    response.prepare_payload();
    co_await http::async_write(stream, response, asio::as_tuple(asio::use_awaitable));
    beast::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_both, ec);
    co_return;
  }
  auto conn = std::make_shared<Connection>(*this, stream.release_socket(), ++connections_);
  if (current_) current_->close();
  current_ = conn;
  conn->ws.binary(true);
  conn->ws.read_message_max(MaxFrame + 8);
  auto [acceptError] = co_await conn->ws.async_accept(request, asio::as_tuple(asio::use_awaitable));
  if (acceptError || !*alive) co_return;
  for (;;) {
    beast::flat_buffer message;
    auto [ec, n] = co_await conn->ws.async_read(message, asio::as_tuple(asio::use_awaitable));
    if (!*alive) co_return;
    if (ec || !conn->open) break;
    try {
      conn->onMessage(beast::buffers_to_string(message.data()));
    } catch (const std::exception&) {
      conn->close();
      break;
    }
  }
  conn->open = false;
  if (current_ == conn) current_.reset();
}

}  // namespace velmora::testsupport
