// The WhatsApp service as this build has it: not there. Its start and every
// call fail the way an unreachable service does ("service_unavailable"), so
// the engine runs on its stored data and tells agents plainly why WhatsApp
// cannot be reached.
#pragma once

#include "ParlorixCore/WhatsAppEngine.hpp"

namespace parlorix {

class UnavailableWhatsAppEngine final : public WhatsAppEngine {
 public:
  using WhatsAppEngine::call;

  // Throws WireError "service_unavailable".
  boost::asio::awaitable<void> start(std::string databasePath, std::string deviceName,
                                     EventSink events) override;
  // Throws WireError "service_unavailable".
  boost::asio::awaitable<Bytes> call(std::string method, Bytes arguments) override;
  // Nothing was started.
  boost::asio::awaitable<void> stop() override;
};

}  // namespace parlorix
