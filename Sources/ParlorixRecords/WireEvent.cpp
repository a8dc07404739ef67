#include "ParlorixRecords/WireEvent.hpp"

namespace parlorix::Wire {

namespace {

// The keys each event type is read with; everything else in the object is
// ignored.
struct Head {
  std::string type;
  std::optional<std::int64_t> handoff;
};
BOOST_DESCRIBE_STRUCT(Head, (), (type, handoff))

struct AccountStateKeys {
  std::string account;
  std::string state;
  std::optional<std::string> detail;
};
BOOST_DESCRIBE_STRUCT(AccountStateKeys, (), (account, state, detail))

// One record serves all four pairing events; each takes what its case needs.
struct PairKeys {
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

// The cases whose keys are exactly their fields read as themselves.
BOOST_DESCRIBE_STRUCT(Event::Messages, (), (account, source, messages))
BOOST_DESCRIBE_STRUCT(Event::Chats, (), (account, chats))
BOOST_DESCRIBE_STRUCT(Event::ContactsChanged, (), (account))
BOOST_DESCRIBE_STRUCT(Event::Log, (), (level, module, message))

Event Event::read(std::span<const std::uint8_t> json) {
  const hublet::JSON object = coding::parseForDecoding(
      std::string_view(reinterpret_cast<const char*>(json.data()), json.size()));
  const Head head = fromJSON<Head>(object);
  Event event = readCase(head.type, object);
  event.handoff = head.handoff;
  return event;
}

Event Event::readCase(const std::string& type, const hublet::JSON& object) {
  if (type == "account_state") {
    auto keys = fromJSON<AccountStateKeys>(object);
    return AccountState{keys.account, keys.state, nonEmpty(keys.detail)};
  }
  if (type == "pair_qr" || type == "pair_code" || type == "pair_success" || type == "pair_failed") {
    auto keys = fromJSON<PairKeys>(object);
    if (type == "pair_qr") return PairQR{keys.session, keys.code.value_or("")};
    if (type == "pair_code") return PairCode{keys.session, keys.code.value_or("")};
    if (type == "pair_success") {
      return PairSuccess{keys.session, keys.account.value_or(""), nonEmpty(keys.pushName)};
    }
    return PairFailed{keys.session, keys.reason.value_or("error"),
                      keys.message.value_or("Pairing failed")};
  }
  if (type == "messages") return fromJSON<Messages>(object);
  if (type == "chats") return fromJSON<Chats>(object);
  if (type == "receipt") {
    auto keys = fromJSON<ReceiptKeys>(object);
    return Receipt{keys.account, keys.chat, keys.ids.value_or(std::vector<std::string>{}),
                   keys.receiptType, keys.fromMe};
  }
  if (type == "contacts_changed") return fromJSON<ContactsChanged>(object);
  if (type == "history_progress") {
    auto keys = fromJSON<HistoryProgressKeys>(object);
    return HistoryProgress{keys.account, keys.syncType, keys.progress.value_or(0)};
  }
  if (type == "log") return fromJSON<Log>(object);
  return Unknown{type};
}

}  // namespace parlorix::Wire
