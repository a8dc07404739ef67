// Everything the WhatsApp service reports on its own: the service writes
// each case as its event object (eventObject) and the application reads it
// back (Event::read), so the cases are the one set of event records.
//
// An event object is {"type": the case's typeName, then the case's fields in
// order}, coded as the records of Wire.hpp; the service may add keys of its
// own after them, which the application does not read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "HubletJSON/JSON.hpp"
#include "ParlorixRecords/Wire.hpp"

namespace parlorix::Wire {

struct Event {
  // An account's connection changed. state: the text of a ConnectionState
  // other than "connecting", or one this build does not know.
  struct AccountState {
    static constexpr std::string_view typeName = "account_state";
    std::string account;
    std::string state;
    std::optional<std::string> detail = std::nullopt;
    friend bool operator==(const AccountState&, const AccountState&) = default;
  };
  // A linking session shows a new QR code; code is the text to draw.
  struct PairQR {
    static constexpr std::string_view typeName = "pair_qr";
    std::string session;
    std::string code;
    friend bool operator==(const PairQR&, const PairQR&) = default;
  };
  // A linking session by phone number produced the code to type on the phone.
  struct PairCode {
    static constexpr std::string_view typeName = "pair_code";
    std::string session;
    std::string code;
    friend bool operator==(const PairCode&, const PairCode&) = default;
  };
  struct PairSuccess {
    static constexpr std::string_view typeName = "pair_success";
    std::string session;
    // The new account's identifier (as Account::account).
    std::string account;
    std::optional<std::string> pushName = std::nullopt;
    friend bool operator==(const PairSuccess&, const PairSuccess&) = default;
  };
  struct PairFailed {
    static constexpr std::string_view typeName = "pair_failed";
    std::string session;
    // A short word.
    std::string reason;
    // A sentence for the person.
    std::string message;
    friend bool operator==(const PairFailed&, const PairFailed&) = default;
  };
  // source: "live", "history" or "sent".
  struct Messages {
    static constexpr std::string_view typeName = "messages";
    std::string account;
    std::string source;
    std::vector<Message> messages;
    friend bool operator==(const Messages&, const Messages&) = default;
  };
  struct Chats {
    static constexpr std::string_view typeName = "chats";
    std::string account;
    std::vector<Chat> chats;
    friend bool operator==(const Chats&, const Chats&) = default;
  };
  struct Receipt {
    static constexpr std::string_view typeName = "receipt";
    std::string account;
    std::string chat;
    std::vector<std::string> ids;
    std::string receiptType;
    bool fromMe = false;
    friend bool operator==(const Receipt&, const Receipt&) = default;
  };
  struct ContactsChanged {
    static constexpr std::string_view typeName = "contacts_changed";
    std::string account;
    friend bool operator==(const ContactsChanged&, const ContactsChanged&) = default;
  };
  struct HistoryProgress {
    static constexpr std::string_view typeName = "history_progress";
    std::string account;
    std::string syncType;
    std::int64_t progress = 0;
    friend bool operator==(const HistoryProgress&, const HistoryProgress&) = default;
  };
  struct Log {
    static constexpr std::string_view typeName = "log";
    std::string level;
    std::string module;
    std::string message;
    friend bool operator==(const Log&, const Log&) = default;
  };
  // An event whose type this application does not know; reading it never
  // fails.
  struct Unknown {
    std::string type;
    friend bool operator==(const Unknown&, const Unknown&) = default;
  };
  // The service was interrupted and has been started again; produced by the
  // service client, never read from JSON.
  struct ServiceRestarted {
    friend bool operator==(const ServiceRestarted&, const ServiceRestarted&) = default;
  };
  // The service went away and is about to be started again; produced by the
  // service client, never read from JSON.
  struct ServiceInterrupted {
    friend bool operator==(const ServiceInterrupted&, const ServiceInterrupted&) = default;
  };

  using Case = std::variant<AccountState, PairQR, PairCode, PairSuccess, PairFailed, Messages,
                            Chats, Receipt, ContactsChanged, HistoryProgress, Log, Unknown,
                            ServiceRestarted, ServiceInterrupted>;

  template <class C>
  requires std::is_constructible_v<Case, C&&> Event(C&& value) : value(std::forward<C>(value)) {}

  // Reads one event message: "type" first, compared exactly, then that
  // type's keys. Throws DecodingError when the text is not JSON, not an
  // object, has no string "type", or a required key or a message or chat of
  // the event fails its rules: the whole event is lost then.
  // A "handoff" number, when there is one, is read for every type.
  static Event read(std::span<const std::uint8_t> json);

  Case value;
  // The number the service kept this event under until the application
  // confirms it as stored ("confirm"); none for events that are not kept.
  std::optional<std::int64_t> handoff = std::nullopt;

  friend bool operator==(const Event&, const Event&) = default;

 private:
  static Event readCase(const std::string& type, const hublet::JSON& object);
};

BOOST_DESCRIBE_STRUCT(Event::AccountState, (), (account, state, detail))
BOOST_DESCRIBE_STRUCT(Event::PairQR, (), (session, code))
BOOST_DESCRIBE_STRUCT(Event::PairCode, (), (session, code))
BOOST_DESCRIBE_STRUCT(Event::PairSuccess, (), (session, account, pushName))
BOOST_DESCRIBE_STRUCT(Event::PairFailed, (), (session, reason, message))
BOOST_DESCRIBE_STRUCT(Event::Messages, (), (account, source, messages))
BOOST_DESCRIBE_STRUCT(Event::Chats, (), (account, chats))
BOOST_DESCRIBE_STRUCT(Event::Receipt, (), (account, chat, ids, receiptType, fromMe))
BOOST_DESCRIBE_STRUCT(Event::ContactsChanged, (), (account))
BOOST_DESCRIBE_STRUCT(Event::HistoryProgress, (), (account, syncType, progress))
BOOST_DESCRIBE_STRUCT(Event::Log, (), (level, module, message))

// What every event object begins with: its type and, for an event the
// service keeps until it is confirmed, the number it is kept under.
struct EventHead {
  std::string type;
  std::optional<std::int64_t> handoff = std::nullopt;
};
BOOST_DESCRIBE_STRUCT(EventHead, (), (type, handoff))

// Room the text of an event is begun with: a live message's event fits,
// so that writing one grows its text at most once.
inline constexpr std::size_t eventTextRoom = 512;

// The object the service sends for one case (or for a record that extends a
// case with keys of the service's own): "type" first, then the fields in
// order. A present optional is written even when it holds empty text, so the
// service says "detail": "" where it has no detail.
template <class C>
requires requires {
  C::typeName;
}
hublet::JSON eventObject(const C& payload) {
  hublet::JSON object = toJSON(EventHead{std::string(C::typeName)});
  coding::Coder<C>::encodeInto(payload, *object.objectValue());
  return object;
}

// The event object's text, as eventObject(payload).stringified() gives it,
// written straight from the record. A case has no field of its own named
// "type" or "handoff" (checked as it compiles), so nothing it writes
// replaces the type, and the text ends with the case's last key: the
// service appends the number it keeps an event under after it.
template <class C>
requires requires {
  C::typeName;
}
std::string eventText(const C& payload) {
  static_assert(!coding::Coder<C>::hasMember("type") && !coding::Coder<C>::hasMember("handoff"),
                "an event's own fields may not be named type or handoff");
  hublet::JSONTextWriter out(eventTextRoom);
  out.beginObject();
  out.member("type", C::typeName);
  coding::Coder<C>::writeMembers(payload, out);
  out.endObject();
  return out.finishText();
}

}  // namespace parlorix::Wire
