/*
 * Serves one connection to the parent process and ties the bridge's life to it. A coroutine on a
 * strand reads requests and hands them to the session: start and stop run right there, so the next
 * request waits for them, while call moves to a thread pool. Replies and events are posted back to
 * the strand, where the stream is written. When reading ends, the session releases the bridge
 * before the loop is stopped.
 */
#include "XPCVelmoraServiceKit/ServiceSession.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "HubletJSON/JSON.hpp"
#include "ParlorixPlatform/async/Spawn.hpp"
#include "ParlorixPlatform/xpc/ServiceConnection.hpp"
#include "ParlorixPlatform/xpc/ServiceEndpoint.hpp"

namespace parlorix::velmoraservice {

namespace asio = boost::asio;
using platform::xpc::Bytes;
using platform::xpc::ServiceMessage;

Ownership& Ownership::shared() {
  static Ownership ownership;
  return ownership;
}

ServiceSession::ServiceSession(VelmoraLibrary& library, Ownership& ownership, EventSender events,
                               asio::any_io_executor calls)
    : library_(library),
      ownership_(ownership),
      events_(std::move(events)),
      calls_(std::move(calls)) {}

void ServiceSession::start(const std::string& options, const Reply& reply) {
  // The handler captures a copy of the sender, not this, because the library keeps it after start
  // returns and may still hold it once the session is gone.
  EventSender events = events_;
  std::string envelope = library_.start(options, [events](std::string event) {
    if (events) events(std::move(event));
  });
  // Counts as failed until the envelope proves to be an object without an error key.
  // {"result":{"alreadyRunning":true}} passes, so a second session takes ownership from the first
  // without restarting the bridge.
  bool failed = true;
  try {
    auto value = hublet::JSON::parse(envelope);
    failed = !value.objectValue() || value.objectValue()->has("error");
  } catch (...) {
  }
  if (!failed) {
    std::lock_guard guard(ownership_.lock);
    ownership_.owner = this;
    ownership_.transactionOpen = true;
  }
  reply(envelope);
}

void ServiceSession::call(std::string method, std::string arguments, Reply reply) {
  // Holding self keeps the session alive until the call has finished. shared_from_this needs the
  // session to be owned by a shared_ptr, as it is in runService.
  asio::post(calls_, [this, self = shared_from_this(), method = std::move(method),
                      arguments = std::move(arguments),
                      reply = std::move(reply)] { reply(library_.call(method, arguments)); });
}

// Replies with an empty payload whether or not this session was the owner.
void ServiceSession::stop(const Reply& reply) {
  release();
  reply({});
}

void ServiceSession::release() {
  std::unique_lock guard(ownership_.lock);
  if (ownership_.owner != this) return;
  // Cleared before the bridge stops, so a repeated release, such as the connection closing after a
  // stop request, returns early.
  ownership_.owner = nullptr;
  guard.unlock();
  library_.stop();
  guard.lock();
  ownership_.transactionOpen = false;
}

namespace {

// The connection is a socket pair our parent made; refuse to serve one
// whose other end belongs to any other process.
bool peerIsParent() {
  const char* text = std::getenv(platform::xpc::connectionDescriptorVariable);
  if (!text) return false;
  int fd = std::atoi(text);
  struct ucred peer {};
  socklen_t length = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return false;
  // On a socket pair, SO_PEERCRED names the process that created it. If that parent has already
  // exited, getppid returns another process and the check fails.
  return peer.pid == ::getppid() && peer.uid == ::getuid();
}

Bytes bytesOf(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

std::string textOf(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

int runService() {
  if (!peerIsParent()) {
    std::cerr << "XPCVelmoraService: the connection does not come from the application that "
                 "started this service\n";
    return 1;
  }
  asio::io_context io;
  auto strand = asio::make_strand(io);
  std::shared_ptr<platform::xpc::FramedStream> stream;
  try {
    stream = platform::xpc::adoptServiceConnection(strand);
  } catch (const std::exception& error) {
    std::cerr << "XPCVelmoraService: " << error.what() << '\n';
    return 1;
  }
  // At most four calls run at once; further ones wait in the pool's queue.
  asio::thread_pool calls(4);
  auto send = [stream, strand](ServiceMessage message) {
    // Posting keeps the order: events handed over before start returns are queued ahead of its
    // reply.
    asio::post(strand, [stream, message = std::move(message)] {
      try {
        stream->send(message);
      } catch (const std::exception& error) {
        std::cerr << "XPCVelmoraService: a message was not sent: " << error.what() << '\n';
      }
    });
  };
  auto session = std::make_shared<ServiceSession>(
      VelmoraLibrary::shared(), Ownership::shared(),
      [send](std::string event) {
        ServiceMessage message;
        message.kind = ServiceMessage::Kind::event;
        message.payload = bytesOf(event);
        send(std::move(message));
      },
      calls.get_executor());
  auto replyTo = [send](std::uint64_t id) {
    return [send, id](std::string envelope) {
      ServiceMessage message;
      message.kind = ServiceMessage::Kind::reply;
      message.replyId = id;
      message.payload = bytesOf(envelope);
      send(std::move(message));
    };
  };
  spawnLogged(
      strand,
      [stream, session, replyTo, &io]() -> asio::awaitable<void> {
        try {
          while (true) {
            auto message = co_await stream->read();
            if (!message) break;
            switch (message->kind) {
              case ServiceMessage::Kind::start:
                session->start(textOf(message->payload), replyTo(message->replyId));
                break;
              case ServiceMessage::Kind::call:
                session->call(message->method, textOf(message->payload), replyTo(message->replyId));
                break;
              case ServiceMessage::Kind::stop:
                session->stop(replyTo(message->replyId));
                break;
              default:
                break;
            }
          }
        } catch (const std::exception& error) {
          std::cerr << "XPCVelmoraService: the connection broke: " << error.what() << '\n';
        }
        // The connection is gone: as an invalidation, it ends the session.
        session->release();
        io.stop();
      },
      "service", "The service's connection loop failed");
  io.run();
  // Waits for calls already given to the pool. Their replies are posted to a stopped context, so
  // they are no longer sent.
  calls.join();
  return 0;
}

}  // namespace parlorix::velmoraservice
