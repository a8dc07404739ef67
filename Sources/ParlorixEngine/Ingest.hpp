// What each event of the WhatsApp service does to the engine: account states,
// the linking attempt's codes and outcome, messages stored and announced to
// the sessions (and queued for reading on arrival), chats, receipts, contacts,
// history progress, the service's log lines, its interruption and restart.
//
// Owns no state of its own: it changes the accounts (`Linking`), the
// sessions' queues (`Sessions`) and the store. Runs on the engine's strand;
// the store's work runs on the blocking pool and holds only the store.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <string>
#include <vector>

#include "ParlorixRecords/Wire.hpp"
#include "ParlorixRecords/WireEvent.hpp"

namespace parlorix {

class EngineContext;
class Linking;
class Publisher;
class Sessions;

class Ingest {
 public:
  // Queues the newly arrived messages of one account that are read on
  // arrival (media text).
  using ReadArriving =
      std::function<void(const std::vector<Wire::Message>&, const Account& account)>;

  Ingest(EngineContext& context, Publisher& publisher, Linking& linking, Sessions& sessions,
         ReadArriving readArriving);
  Ingest(const Ingest&) = delete;
  Ingest& operator=(const Ingest&) = delete;

  // Handles one event of the service, on the strand; a failure is the
  // caller's to log.
  boost::asio::awaitable<void> handle(Wire::Event event);

 private:
  // One for each kind of event, on the strand; `handle` visits them, so a
  // kind added to the event without its own here does not compile.
  boost::asio::awaitable<void> on(Wire::Event::AccountState change);
  boost::asio::awaitable<void> on(Wire::Event::PairQR qr);
  boost::asio::awaitable<void> on(Wire::Event::PairCode code);
  boost::asio::awaitable<void> on(Wire::Event::PairSuccess success);
  boost::asio::awaitable<void> on(Wire::Event::PairFailed failed);
  boost::asio::awaitable<void> on(Wire::Event::Messages batch);
  boost::asio::awaitable<void> on(Wire::Event::Chats list);
  boost::asio::awaitable<void> on(Wire::Event::Receipt receipt);
  boost::asio::awaitable<void> on(Wire::Event::ContactsChanged contacts);
  boost::asio::awaitable<void> on(Wire::Event::HistoryProgress progress);
  boost::asio::awaitable<void> on(Wire::Event::Log line);
  boost::asio::awaitable<void> on(Wire::Event::ServiceInterrupted);
  boost::asio::awaitable<void> on(Wire::Event::ServiceRestarted);
  boost::asio::awaitable<void> on(Wire::Event::Unknown);

  EngineContext& context_;
  Publisher& publisher_;
  Linking& linking_;
  Sessions& sessions_;
  ReadArriving readArriving_;
};

}  // namespace parlorix
