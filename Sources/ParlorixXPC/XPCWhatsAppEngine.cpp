#include "ParlorixXPC/XPCWhatsAppEngine.hpp"

#include <boost/asio/use_awaitable.hpp>

#include "ParlorixCore/WireError.hpp"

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
  VelmoraClient::EventHandler handler = [events = std::move(events)](VelmoraEvent event) {
    events(convert(event));
  };
  std::optional<WireError> failure;
  try {
    co_await client_->start(std::move(options), std::move(handler));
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
  if (failure) throw *failure;
  co_return result;
}

asio::awaitable<void> XPCWhatsAppEngine::stop() {
  co_await client_->stop();
}

Wire::Event XPCWhatsAppEngine::convert(const VelmoraEvent& event, std::ostream& errors) {
  using E = VelmoraEvent;
  using W = Wire::Event;
  Wire::Event converted = std::visit(
      [&](const auto& c) -> Wire::Event {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, E::AccountState>) {
          return W::AccountState{c.account, c.state, c.detail};
        } else if constexpr (std::is_same_v<C, E::PairQR>) {
          return W::PairQR{c.session, c.code};
        } else if constexpr (std::is_same_v<C, E::PairCode>) {
          return W::PairCode{c.session, c.code};
        } else if constexpr (std::is_same_v<C, E::PairSuccess>) {
          return W::PairSuccess{c.session, c.account, c.pushName};
        } else if constexpr (std::is_same_v<C, E::PairFailed>) {
          return W::PairFailed{c.session, c.reason, c.message};
        } else if constexpr (std::is_same_v<C, E::Messages>) {
          return W::Messages{c.account, c.source, recode<Wire::Message>(c.messages, errors)};
        } else if constexpr (std::is_same_v<C, E::Chats>) {
          return W::Chats{c.account, recode<Wire::Chat>(c.chats, errors)};
        } else if constexpr (std::is_same_v<C, E::Receipt>) {
          return W::Receipt{c.account, c.chat, c.ids, c.receiptType, c.fromMe};
        } else if constexpr (std::is_same_v<C, E::ContactsChanged>) {
          return W::ContactsChanged{c.account};
        } else if constexpr (std::is_same_v<C, E::HistoryProgress>) {
          return W::HistoryProgress{c.account, c.syncType, c.progress};
        } else if constexpr (std::is_same_v<C, E::Log>) {
          return W::Log{c.level, c.module, c.message};
        } else if constexpr (std::is_same_v<C, E::Unknown>) {
          return W::Unknown{c.type};
        } else if constexpr (std::is_same_v<C, E::ServiceRestarted>) {
          return W::ServiceRestarted{};
        } else {
          static_assert(std::is_same_v<C, E::ServiceInterrupted>);
          return W::ServiceInterrupted{};
        }
      },
      event.value);
  converted.handoff = event.handoff;
  return converted;
}

}  // namespace parlorix
