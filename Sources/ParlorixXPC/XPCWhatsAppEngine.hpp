// The engine's way to WhatsApp: the WhatsApp service client behind the
// WhatsAppEngine interface.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <filesystem>
#include <memory>
#include <string>

#include "ParlorixCore/WhatsAppEngine.hpp"
#include "XPCVelmora/VelmoraClient.hpp"

namespace parlorix {

// Keeps no state of its own: everything that changes lives in the client.
// Events reach the engine's sink as the client read them (the client and the
// engine share the service's records), on the connection's strand, one at a
// time and in the order the service sent them.
class XPCWhatsAppEngine : public WhatsAppEngine {
 public:
  // The name the application knows the WhatsApp service by.
  static constexpr const char* serviceName = "com.parlorix.app.XPCVelmoraService";

  // The service `name`, started from `executable` (inside the application
  // folder, Contents/XPCServices/XPCVelmoraService.xpc/Contents/MacOS/
  // XPCVelmoraService). No connection is made.
  XPCWhatsAppEngine(boost::asio::any_io_executor executor, std::string name,
                    std::filesystem::path executable);
  // Over a client made elsewhere (tests give it a fake service).
  explicit XPCWhatsAppEngine(std::shared_ptr<VelmoraClient> client);

  // Starts with the full history asked for and the service's own history
  // span. VelmoraError is thrown as WireError with the same code and
  // message; other errors unchanged.
  boost::asio::awaitable<void> start(std::string databasePath, std::string deviceName,
                                     EventSink events) override;
  // Arguments and result pass through unchanged; errors as for start.
  boost::asio::awaitable<Bytes> call(std::string method, Bytes arguments) override;
  using WhatsAppEngine::call;
  boost::asio::awaitable<void> stop() override;

  const std::shared_ptr<VelmoraClient>& client() const { return client_; }

 private:
  std::shared_ptr<VelmoraClient> client_;
};

}  // namespace parlorix
