/*
 * Each coroutine moves its arguments into the client and awaits it. start and call also turn a
 * VelmoraError into a WireError, while stop lets errors through as they are.
 */
#include "ParlorixXPC/XPCWhatsAppEngine.hpp"

#include <boost/asio/use_awaitable.hpp>

#include "ParlorixRecords/WireError.hpp"

namespace parlorix {

namespace asio = boost::asio;

XPCWhatsAppEngine::XPCWhatsAppEngine(asio::any_io_executor executor, std::string name,
                                     std::filesystem::path executable)
    : client_(VelmoraClient::make(std::move(executor), std::move(name), std::move(executable))) {}

XPCWhatsAppEngine::XPCWhatsAppEngine(std::shared_ptr<VelmoraClient> client)
    : client_(std::move(client)) {}

asio::awaitable<void> XPCWhatsAppEngine::start(std::string databasePath, std::string deviceName,
                                               EventSink events) {
  VelmoraStartOptions options;
  options.databasePath = std::move(databasePath);
  options.deviceName = std::move(deviceName);
  options.fullHistory = true;
  // The handler just records the error; it is thrown after the try block, when the VelmoraError is
  // no longer being handled. Other exceptions skip this and reach the caller directly.
  std::optional<WireError> failure;
  try {
    co_await client_->start(std::move(options), std::move(events));
  } catch (const VelmoraError& error) {
    failure.emplace(error.code(), error.message());
  }
  if (failure) throw *failure;
}

asio::awaitable<Bytes> XPCWhatsAppEngine::call(std::string method, Bytes arguments) {
  std::optional<WireError> failure;
  Bytes result;
  try {
    result = co_await client_->call(std::move(method), std::move(arguments));
  } catch (const VelmoraError& error) {
    failure.emplace(error.code(), error.message());
  }
  // Checked before returning, so an empty result never stands for a failed call.
  if (failure) throw *failure;
  co_return result;
}

asio::awaitable<void> XPCWhatsAppEngine::stop() {
  co_await client_->stop();
}

}  // namespace parlorix
