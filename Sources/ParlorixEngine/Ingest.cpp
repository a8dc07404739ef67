#include "ParlorixEngine/Ingest.hpp"

#include <optional>
#include <variant>

#include "ParlorixCore/WhatsAppID.hpp"
#include "ParlorixEngine/EngineContext.hpp"
#include "ParlorixEngine/Linking.hpp"
#include "ParlorixEngine/Log.hpp"
#include "ParlorixEngine/Publisher.hpp"
#include "ParlorixEngine/Sessions.hpp"
#include "ParlorixPlatform/log/LogSink.hpp"

namespace parlorix {

namespace asio = boost::asio;

namespace {

// The module of the lines the application's client of the service makes.
constexpr std::string_view serviceClientModule = "XPCVelmora";
constexpr std::string_view restartedText =
    "Parlorix's WhatsApp service restarted. Start linking again.";

}  // namespace

Ingest::Ingest(EngineContext& context, Publisher& publisher, Linking& linking, Sessions& sessions,
               ReadArriving readArriving)
    : context_(context),
      publisher_(publisher),
      linking_(linking),
      sessions_(sessions),
      readArriving_(std::move(readArriving)) {}

asio::awaitable<void> Ingest::handle(Wire::Event event) {
  co_await std::visit([this](auto& kind) { return on(std::move(kind)); }, event.value);
}

asio::awaitable<void> Ingest::on(Wire::Event::AccountState change) {
  Account account(WhatsAppID::account(change.account));
  const AccountState reported = AccountState::fromText(change.state);
  if (reported == ConnectionState::loggedOut) {
    auto held = linking_.accounts().find(account);
    if (held == linking_.accounts().end() || !held->second.isSignedOut()) {
      linking_.markSignedOut(account, std::string(Linking::signedOutDetail));
    }
    hublet::JSONObject fields;
    fields.set("state", "signed_out");
    sessions_.queueForAll(Event("account_state", std::move(fields)));
    co_return;
  }
  auto held = linking_.accounts().find(account);
  Linking::AccountStatus status;
  if (held != linking_.accounts().end()) {
    status = held->second;
  } else {
    status.account = account.text();
  }
  status.state = reported;
  status.detail = change.detail;
  linking_.accounts().insert_or_assign(account, std::move(status));
  publisher_.publish();
  if (reported == ConnectionState::connected) {
    co_await linking_.refreshAccounts();
    co_await linking_.refreshGroupsOnStrand(account);
    co_await linking_.refreshContactsOnStrand(account);
    co_await linking_.refileLIDsOnStrand(account);
  }
}

asio::awaitable<void> Ingest::on(Wire::Event::PairQR qr) {
  // While a pairing code is shown, QR codes of the same attempt are ignored.
  if (linking_.claimsPairingEvent(qr.session) &&
      !(linking_.pairing() &&
        std::holds_alternative<EnginePairing::Code>(linking_.pairing()->value))) {
    linking_.pairing() = EnginePairing{EnginePairing::QR{qr.code}};
    publisher_.publish();
  }
  co_return;
}

asio::awaitable<void> Ingest::on(Wire::Event::PairCode code) {
  if (linking_.claimsPairingEvent(code.session)) {
    linking_.pairing() = EnginePairing{EnginePairing::Code{code.code}};
    publisher_.publish();
  }
  co_return;
}

asio::awaitable<void> Ingest::on(Wire::Event::PairSuccess success) {
  if (linking_.claimsPairingEvent(success.session)) {
    Account account(WhatsAppID::account(success.account));
    linking_.pairingSession().reset();
    linking_.pairing() = EnginePairing{EnginePairing::Linked{account.text(), success.pushName}};
    Linking::AccountStatus status;
    status.account = account.text();
    status.pushName = success.pushName;
    status.state = ConnectionState::connecting;
    linking_.accounts().insert_or_assign(account, std::move(status));
    publisher_.publish();
  }
  co_return;
}

asio::awaitable<void> Ingest::on(Wire::Event::PairFailed failed) {
  // Never adopted: a failure of an attempt this engine does not own (or
  // that has no session yet) must not end the one it shows.
  if (linking_.pairingSession() && *linking_.pairingSession() == failed.session) {
    linking_.pairingSession().reset();
    linking_.pairing() = EnginePairing{EnginePairing::Failed{failed.message}};
    publisher_.publish();
  }
  co_return;
}

asio::awaitable<void> Ingest::on(Wire::Event::Messages batch) {
  Account account(WhatsAppID::account(batch.account));
  const bool live = batch.source == "live";
  // Who may be told of a live message is known before its ingest; what
  // decides it for all of them is read in the ingest's own passage beside
  // the strand, so that the strand only queues the events.
  Sessions::Audiences audience;
  if (live && !sessions_.empty()) audience = sessions_.audienceOf(batch.messages, account);
  struct Ingested {
    std::vector<Wire::Message> incoming;
    std::optional<std::vector<Sessions::Announced>> common;
  };
  // Beside the strand: it holds only the store and what it works on.
  auto ingest = [store = context_.store(), account, messages = std::move(batch.messages),
                 source = batch.source, live, audience = std::move(audience)] {
    Ingested ingested;
    auto stored = store->ingest(account, messages, source);
    if (!live) return ingested;
    for (auto& message : stored) {
      if (!message.fromMe) ingested.incoming.push_back(std::move(message));
    }
    if (!audience.empty() && !ingested.incoming.empty()) {
      // The messages are stored: a read that fails here is made again on
      // the strand.
      try {
        store->readTogether([&] {
          ingested.common = Sessions::readAnnounced(*store, ingested.incoming, account, audience);
        });
      } catch (const std::exception&) {
        ingested.common.reset();
      }
    }
    return ingested;
  };
  auto ingested = co_await context_.blocking(std::move(ingest));
  if (live) {
    sessions_.announce(ingested.incoming, account, std::move(ingested.common));
    readArriving_(ingested.incoming, account);
  }
  publisher_.changed();
}

asio::awaitable<void> Ingest::on(Wire::Event::Chats list) {
  Account account(WhatsAppID::account(list.account));
  auto upsert = [store = context_.store(), account, chats = std::move(list.chats)] {
    store->upsertChats(account, chats);
  };
  co_await context_.blocking(std::move(upsert));
  publisher_.changed();
}

asio::awaitable<void> Ingest::on(Wire::Event::Receipt receipt) {
  Account account(WhatsAppID::account(receipt.account));
  auto apply = [store = context_.store(), account, ids = std::move(receipt.ids),
                type = receipt.receiptType,
                fromMe = receipt.fromMe] { store->applyReceipt(account, ids, type, fromMe); };
  co_await context_.blocking(std::move(apply));
  publisher_.changed();
}

asio::awaitable<void> Ingest::on(Wire::Event::ContactsChanged contacts) {
  Account account(WhatsAppID::account(contacts.account));
  co_await linking_.refreshContactsOnStrand(account);
  co_await linking_.refileLIDsOnStrand(account);
}

asio::awaitable<void> Ingest::on(Wire::Event::HistoryProgress progress) {
  Account account(WhatsAppID::account(progress.account));
  if (auto held = linking_.accounts().find(account); held != linking_.accounts().end()) {
    if (progress.progress < 100) {
      held->second.historyProgress = progress.progress;
    } else {
      held->second.historyProgress.reset();
    }
  }
  publisher_.publish();
  if (progress.progress >= 100) co_await linking_.refileLIDsOnStrand(account);
}

asio::awaitable<void> Ingest::on(Wire::Event::Log line) {
  if (line.level == "error" || line.level == "warning") {
    Log::write([&] { return "[" + line.module + "] " + line.message; });
  }
  // The application's own side of the service (a restart that failed, an
  // event it could not read) is what the person looks for in the log; the
  // service's own lines stay in the debug log.
  if (line.module == serviceClientModule && line.level == "error")
    LogSink::write(LogSink::Level::error, "engine", line.message);
  co_return;
}

asio::awaitable<void> Ingest::on(Wire::Event::ServiceInterrupted) {
  LogSink::write(LogSink::Level::warning, "engine",
                 "The WhatsApp service stopped; Parlorix starts it again.");
  // The accounts went with the service: none is connected until it is
  // back, so status and the outbox stop counting on them now.
  for (auto& [account, status] : linking_.accounts())
    if (status.state != ConnectionState::loggedOut) status.state = ConnectionState::disconnected;
  publisher_.publish();
  co_return;
}

asio::awaitable<void> Ingest::on(Wire::Event::ServiceRestarted) {
  LogSink::write(LogSink::Level::info, "engine", "The WhatsApp service was started again.");
  for (auto& [account, status] : linking_.accounts())
    status.state = ConnectionState::connecting;
  if (linking_.pairingSession() ||
      (linking_.pairing() &&
       std::holds_alternative<EnginePairing::Starting>(linking_.pairing()->value))) {
    linking_.pairingSession().reset();
    linking_.pairing() = EnginePairing{EnginePairing::Failed{std::string(restartedText)}};
  }
  publisher_.publish();
  co_await linking_.refreshAccounts();
}

asio::awaitable<void> Ingest::on(Wire::Event::Unknown) {
  // An event type this application does not know: nothing to do.
  co_return;
}

}  // namespace parlorix
