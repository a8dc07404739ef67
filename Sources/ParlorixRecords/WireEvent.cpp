/*
 * Turns one event message into an Event: the text is parsed once, its head yields type and
 * handoff, and the type picks the record that the same object is read as. Cases that tolerate
 * missing keys are read into key records of optionals first and then filled with defaults; the
 * rest are read straight into their case. A failed read throws out of read(), so no half-filled
 * Event comes back.
 */
#include "ParlorixRecords/WireEvent.hpp"

namespace parlorix::Wire {

namespace {

// The keys of the cases that forgive a missing key, as they are read;
// everything else in the object is ignored. One record serves all four
// pairing events; each takes what its case needs.
struct PairKeys {
  // Not optional, so a pairing event without a session fails whatever its type.
  std::string session;
  std::optional<std::string> code;
  std::optional<std::string> account;
  std::optional<std::string> pushName;
  std::optional<std::string> reason;
  std::optional<std::string> message;
};
BOOST_DESCRIBE_STRUCT(PairKeys, (), (session, code, account, pushName, reason, message))

struct ReceiptKeys {
  std::string account;
  std::string chat;
  std::optional<std::vector<std::string>> ids;
  std::string receiptType;
  // The initial value does not stand in for a missing key: a receipt without fromMe fails to read.
  bool fromMe = false;
};
BOOST_DESCRIBE_STRUCT(ReceiptKeys, (), (account, chat, ids, receiptType, fromMe))

struct HistoryProgressKeys {
  std::string account;
  std::string syncType;
  std::optional<std::int64_t> progress;
};
BOOST_DESCRIBE_STRUCT(HistoryProgressKeys, (), (account, syncType, progress))

std::optional<std::string> nonEmpty(std::optional<std::string> text) {
  if (text && text->empty()) return std::nullopt;
  return text;
}

}  // namespace

Event Event::read(std::span<const std::uint8_t> json) {
  const hublet::JSON object = coding::parseForDecoding(
      std::string_view(reinterpret_cast<const char*>(json.data()), json.size()));
  const EventHead head = fromJSON<EventHead>(object);
  Event event = readCase(head.type, object);
  // Set after the case is chosen, so an event of an unknown type keeps its number too.
  event.handoff = head.handoff;
  return event;
}

Event Event::readCase(const std::string& type, const hublet::JSON& object) {
  // The other cases read as themselves.
  if (type == AccountState::typeName) {
    auto state = fromJSON<AccountState>(object);
    // An empty detail becomes none, so both spellings compare equal.
    state.detail = nonEmpty(std::move(state.detail));
    return state;
  }
  if (type == PairQR::typeName || type == PairCode::typeName || type == PairSuccess::typeName ||
      type == PairFailed::typeName) {
    auto keys = fromJSON<PairKeys>(object);
    if (type == PairQR::typeName) return PairQR{keys.session, keys.code.value_or("")};
    if (type == PairCode::typeName) return PairCode{keys.session, keys.code.value_or("")};
    if (type == PairSuccess::typeName) {
      return PairSuccess{keys.session, keys.account.value_or(""), nonEmpty(keys.pushName)};
    }
    // The defaults replace only missing or null keys; an empty message stays empty.
    return PairFailed{keys.session, keys.reason.value_or("error"),
                      keys.message.value_or("Pairing failed")};
  }
  if (type == Messages::typeName) return fromJSON<Messages>(object);
  if (type == Chats::typeName) return fromJSON<Chats>(object);
  if (type == Receipt::typeName) {
    auto keys = fromJSON<ReceiptKeys>(object);
    return Receipt{keys.account, keys.chat, keys.ids.value_or(std::vector<std::string>{}),
                   keys.receiptType, keys.fromMe};
  }
  if (type == ContactsChanged::typeName) return fromJSON<ContactsChanged>(object);
  if (type == HistoryProgress::typeName) {
    auto keys = fromJSON<HistoryProgressKeys>(object);
    return HistoryProgress{keys.account, keys.syncType, keys.progress.value_or(0)};
  }
  if (type == Log::typeName) return fromJSON<Log>(object);
  return Unknown{type};
}

}  // namespace parlorix::Wire
