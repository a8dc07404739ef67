// A stand-in for the WhatsApp service that speaks the service framing and
// follows a script given as its one argument, a JSON object:
//
//   {"launches": "<file>",   a line is appended at every launch; the number
//                            of lines before it picks the start action
//    "requests": "<file>",   one line per request: kind, method, payload
//    "start": [action, ...], by launch (the last one repeats)
//    "calls": {"<method>": action},
//    "stop": action}
//
// An action: {"events": [event objects], "rawEvents": ["text"], "reply":
// envelope, "crash": true (exit without replying), "oversize": true (announce
// a frame beyond the limit)}. Events go out before anything else. Without an
// action a start succeeds, a call fails as an unknown method and a stop is
// answered with nothing.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "HubletJSON/JSON.hpp"
#include "ParlorixPlatform/xpc/ServiceConnection.hpp"
#include "ParlorixPlatform/xpc/ServiceEndpoint.hpp"

namespace asio = boost::asio;
using namespace parlorix::platform::xpc;

namespace {

hublet::JSON script;
long launch = 0;
int connectionFD = -1;

const hublet::JSON* key(const hublet::JSON* object, std::string_view name) {
  return object ? (*object)[name] : nullptr;
}

std::string text(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}
Bytes bytes(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

long countLaunches() {
  const auto* path = key(&script, "launches");
  if (!path || !path->stringValue()) return 0;
  long lines = 0;
  {
    std::ifstream in(*path->stringValue());
    std::string line;
    while (std::getline(in, line))
      ++lines;
  }
  std::ofstream(*path->stringValue(), std::ios::app) << getpid() << '\n';
  return lines;
}

void record(const ServiceMessage& message) {
  const auto* path = key(&script, "requests");
  if (!path || !path->stringValue()) return;
  std::ofstream(*path->stringValue(), std::ios::app)
      << static_cast<int>(message.kind) << ' ' << message.method << ' ' << text(message.payload)
      << '\n';
}

const hublet::JSON* actionFor(const ServiceMessage& message) {
  switch (message.kind) {
    case ServiceMessage::Kind::start: {
      const auto* starts = key(&script, "start");
      const auto* list = starts ? starts->arrayValue() : nullptr;
      if (!list || list->empty()) return nullptr;
      return &(*list)[std::min<std::size_t>(static_cast<std::size_t>(launch), list->size() - 1)];
    }
    case ServiceMessage::Kind::call:
      return key(key(&script, "calls"), message.method);
    default:
      return key(&script, "stop");
  }
}

asio::awaitable<void> serve(std::shared_ptr<FramedStream> stream) {
  while (auto message = co_await stream->read()) {
    record(*message);
    const hublet::JSON* action = actionFor(*message);
    auto event = [&](Bytes payload) {
      stream->send(ServiceMessage{ServiceMessage::Kind::event, 0, "", std::move(payload)});
    };
    if (const auto* events = key(action, "events"); events && events->arrayValue()) {
      for (const auto& e : *events->arrayValue())
        event(bytes(e.stringified(0)));
    }
    if (const auto* raw = key(action, "rawEvents"); raw && raw->arrayValue()) {
      for (const auto& e : *raw->arrayValue())
        event(bytes(*e.stringValue()));
    }
    if (key(action, "crash")) {
      co_await stream->flush();
      std::_Exit(3);
    }
    if (key(action, "oversize")) {
      co_await stream->flush();
      const unsigned char header[4] = {0x7f, 0xff, 0xff, 0xff};
      if (::write(connectionFD, header, sizeof header) != sizeof header) std::_Exit(4);
      continue;
    }
    std::string reply;
    if (const auto* given = key(action, "reply")) {
      reply = given->stringified(0);
    } else if (message->kind == ServiceMessage::Kind::start) {
      reply = R"({"result":{"accounts":[]}})";
    } else if (message->kind == ServiceMessage::Kind::call) {
      reply = R"({"error":{"code":"unknown_method","message":"unknown bridge method \")" +
              message->method + R"(\""}})";
    }
    stream->send(ServiceMessage{ServiceMessage::Kind::reply, message->replyId, "", bytes(reply)});
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: FakeVelmoraService <script>\n";
    return 2;
  }
  script = hublet::JSON::parse(std::string_view(argv[1]));
  launch = countLaunches();
  if (const char* fd = std::getenv(connectionDescriptorVariable)) connectionFD = std::atoi(fd);
  asio::io_context io;
  auto stream = adoptServiceConnection(io.get_executor());
  asio::co_spawn(io, serve(stream), asio::detached);
  io.run();
  return 0;
}
