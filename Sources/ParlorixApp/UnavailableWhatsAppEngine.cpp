/*
 * Start and call both fail with the one error built here, while stop completes normally, even
 * without a start.
 */
#include "ParlorixApp/UnavailableWhatsAppEngine.hpp"

#include "ParlorixRecords/WireError.hpp"

namespace parlorix {

namespace {

WireError unavailable() {
  return WireError("service_unavailable", "The WhatsApp service is not part of this build.");
}

}  // namespace

boost::asio::awaitable<void> UnavailableWhatsAppEngine::start(std::string, std::string, EventSink) {
  throw unavailable();
  // Never reached, but it makes this a coroutine, so the error surfaces when awaited, not at the
  // call.
  co_return;
}

boost::asio::awaitable<Bytes> UnavailableWhatsAppEngine::call(std::string, Bytes) {
  throw unavailable();
  co_return Bytes{};
}

boost::asio::awaitable<void> UnavailableWhatsAppEngine::stop() {
  co_return;
}

}  // namespace parlorix
