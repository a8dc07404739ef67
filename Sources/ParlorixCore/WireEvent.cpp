/*
 * Turns the JSON events of the WhatsApp service into the cases of Event. Reading takes two passes
 * over the same object: the first gets only the type, the second decodes the record that belongs
 * to that type. Where a payload differs from its case, a private record of keys stands between
 * them and the defaults are filled in while the case is built; the other payloads decode straight
 * into the case.
 */
#include "ParlorixCore/WireEvent.hpp"

namespace parlorix::Wire {

namespace {

// The payload keys of each event type as the service writes them; absent
// optional keys take the defaults the events promise.
struct TypeKey {
  // The described member names are the keys looked up in the payload, here and in the records
  // below, so renaming a member changes what is read.
  std::string type;
};
BOOST_DESCRIBE_STRUCT(TypeKey, (), (type))

struct AccountStateKeys {
  std::string account;
  std::string state;
  std::optional<std::string> detail;
};
BOOST_DESCRIBE_STRUCT(AccountStateKeys, (), (account, state, detail))

struct PairCodeKeys {
  // Shared by "pair_qr" and "pair_code", whose payloads have the same keys.
  std::string session;
  std::optional<std::string> code;
};
BOOST_DESCRIBE_STRUCT(PairCodeKeys, (), (session, code))

struct PairSuccessKeys {
  std::string session;
  std::optional<std::string> account;
  std::optional<std::string> pushName;
};
BOOST_DESCRIBE_STRUCT(PairSuccessKeys, (), (session, account, pushName))

struct PairFailedKeys {
  std::string session;
  std::optional<std::string> reason;
  std::optional<std::string> message;
};
BOOST_DESCRIBE_STRUCT(PairFailedKeys, (), (session, reason, message))

struct ReceiptKeys {
  std::string account;
  std::string chat;
  std::optional<std::vector<std::string>> ids;
  std::string receiptType;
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

}  // namespace parlorix::Wire

// Payload records that read exactly like the case they fill.
namespace parlorix::Wire {
BOOST_DESCRIBE_STRUCT(Event::Messages, (), (account, source, messages))
BOOST_DESCRIBE_STRUCT(Event::Chats, (), (account, chats))
BOOST_DESCRIBE_STRUCT(Event::ContactsChanged, (), (account))
BOOST_DESCRIBE_STRUCT(Event::Log, (), (level, module, message))

Event readEvent(const hublet::JSON& object) {
  const std::string type = fromJSON<TypeKey>(object).type;
  if (type == "account_state") {
    auto keys = fromJSON<AccountStateKeys>(object);
    return Event::AccountState{keys.account, keys.state, nonEmpty(keys.detail)};
  }
  if (type == "pair_qr") {
    auto keys = fromJSON<PairCodeKeys>(object);
    return Event::PairQR{keys.session, keys.code.value_or("")};
  }
  if (type == "pair_code") {
    auto keys = fromJSON<PairCodeKeys>(object);
    return Event::PairCode{keys.session, keys.code.value_or("")};
  }
  if (type == "pair_success") {
    auto keys = fromJSON<PairSuccessKeys>(object);
    // The two absences differ: a missing account becomes an empty text, while a missing or empty
    // pushName becomes nothing.
    return Event::PairSuccess{keys.session, keys.account.value_or(""), nonEmpty(keys.pushName)};
  }
  if (type == "pair_failed") {
    auto keys = fromJSON<PairFailedKeys>(object);
    // value_or replaces only missing keys. A payload with just a session gives "error" and
    // "Pairing failed", but an empty reason stays empty.
    return Event::PairFailed{keys.session, keys.reason.value_or("error"),
                             keys.message.value_or("Pairing failed")};
  }
  if (type == "messages") return fromJSON<Event::Messages>(object);
  if (type == "chats") return fromJSON<Event::Chats>(object);
  if (type == "receipt") {
    auto keys = fromJSON<ReceiptKeys>(object);
    return Event::Receipt{keys.account, keys.chat, keys.ids.value_or(std::vector<std::string>{}),
                          keys.receiptType, keys.fromMe};
  }
  if (type == "contacts_changed") return fromJSON<Event::ContactsChanged>(object);
  if (type == "history_progress") {
    auto keys = fromJSON<HistoryProgressKeys>(object);
    return Event::HistoryProgress{keys.account, keys.syncType, keys.progress.value_or(0)};
  }
  if (type == "log") return fromJSON<Event::Log>(object);
  // A type not listed above is no failure: its name is kept in Unknown, so a service with newer
  // events can still be read.
  return Event::Unknown{type};
}

Event readEvent(std::span<const std::uint8_t> bytes) {
  // The view borrows the caller's bytes, which need to stay alive only until this call returns.
  return readEvent(coding::parseForDecoding(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
}

}  // namespace parlorix::Wire
