// The read and act sides' tools answer that they are not available until
// their handlers are built; each handler below is then replaced where it is
// built, and this file goes.
#include "ParlorixCore/Arguments.hpp"
#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixEngine/Engine.hpp"

namespace parlorix {

namespace asio = boost::asio;

namespace {

[[noreturn]] void unavailable() {
  throw ParlorixError(ErrorCode::unavailable);
}

}  // namespace

Envelope Engine::listChats(const Arguments&) {
  unavailable();
}
Envelope Engine::search(const Arguments&) {
  unavailable();
}
Envelope Engine::people(const Arguments&) {
  unavailable();
}

asio::awaitable<Envelope> Engine::read(Arguments) {
  unavailable();
  co_return Envelope("");
}
asio::awaitable<Envelope> Engine::group(Arguments) {
  unavailable();
  co_return Envelope("");
}
asio::awaitable<Envelope> Engine::transcribe(Arguments) {
  unavailable();
  co_return Envelope("");
}
asio::awaitable<Envelope> Engine::send(Arguments) {
  unavailable();
  co_return Envelope("");
}
asio::awaitable<Envelope> Engine::schedule(Arguments) {
  unavailable();
  co_return Envelope("");
}
asio::awaitable<Envelope> Engine::listScheduled(Arguments) {
  unavailable();
  co_return Envelope("");
}
asio::awaitable<Envelope> Engine::cancelScheduled(Arguments) {
  unavailable();
  co_return Envelope("");
}
asio::awaitable<Envelope> Engine::react(Arguments) {
  unavailable();
  co_return Envelope("");
}
asio::awaitable<Envelope> Engine::markRead(Arguments) {
  unavailable();
  co_return Envelope("");
}
asio::awaitable<Envelope> Engine::saveMedia(Arguments) {
  unavailable();
  co_return Envelope("");
}

}  // namespace parlorix
