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

asio::awaitable<Envelope> Engine::transcribe(Arguments) {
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

}  // namespace parlorix
