// One event the WhatsApp service pushes on its own, in typed form.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "XPCVelmora/VelmoraMessage.hpp"

namespace parlorix {

struct VelmoraEvent {
  struct AccountState {
    std::string account;
    std::string state;
    std::optional<std::string> detail = std::nullopt;
    friend bool operator==(const AccountState&, const AccountState&) = default;
  };
  struct PairQR {
    std::string session;
    std::string code;
    friend bool operator==(const PairQR&, const PairQR&) = default;
  };
  struct PairCode {
    std::string session;
    std::string code;
    friend bool operator==(const PairCode&, const PairCode&) = default;
  };
  struct PairSuccess {
    std::string session;
    std::string account;
    std::optional<std::string> pushName = std::nullopt;
    friend bool operator==(const PairSuccess&, const PairSuccess&) = default;
  };
  struct PairFailed {
    std::string session;
    std::string reason;
    std::string message;
    friend bool operator==(const PairFailed&, const PairFailed&) = default;
  };
  struct Messages {
    std::string account;
    std::string source;
    std::vector<VelmoraMessage> messages;
    friend bool operator==(const Messages&, const Messages&) = default;
  };
  struct Chats {
    std::string account;
    std::vector<VelmoraChat> chats;
    friend bool operator==(const Chats&, const Chats&) = default;
  };
  struct Receipt {
    std::string account;
    std::string chat;
    std::vector<std::string> ids;
    std::string receiptType;
    bool fromMe = false;
    friend bool operator==(const Receipt&, const Receipt&) = default;
  };
  struct ContactsChanged {
    std::string account;
    friend bool operator==(const ContactsChanged&, const ContactsChanged&) = default;
  };
  struct HistoryProgress {
    std::string account;
    std::string syncType;
    std::int64_t progress = 0;
    friend bool operator==(const HistoryProgress&, const HistoryProgress&) = default;
  };
  struct Log {
    std::string level;
    std::string module;
    std::string message;
    friend bool operator==(const Log&, const Log&) = default;
  };
  // An event type this client does not know; reading it never fails.
  struct Unknown {
    std::string type;
    friend bool operator==(const Unknown&, const Unknown&) = default;
  };
  // Made by the client after it started an interrupted service again; never
  // read from JSON.
  struct ServiceRestarted {
    friend bool operator==(const ServiceRestarted&, const ServiceRestarted&) = default;
  };
  // Made by the client as soon as the service it started went away, before
  // it is started again; never read from JSON.
  struct ServiceInterrupted {
    friend bool operator==(const ServiceInterrupted&, const ServiceInterrupted&) = default;
  };

  using Case = std::variant<AccountState, PairQR, PairCode, PairSuccess, PairFailed, Messages,
                            Chats, Receipt, ContactsChanged, HistoryProgress, Log, Unknown,
                            ServiceRestarted, ServiceInterrupted>;

  template <class C>
  requires std::is_constructible_v<Case, C&&> VelmoraEvent(C&& value)
      : value(std::forward<C>(value)) {}

  // Reads one event message: "type" first, compared exactly, then that
  // type's keys. Throws DecodingError when the text is not JSON, not an
  // object, has no string "type", or a required key or a message or chat of
  // the event fails its rules: the whole event is lost then.
  // A "handoff" number, when there is one, is read for every type.
  static VelmoraEvent read(std::span<const std::uint8_t> json);

  Case value;
  // The number the service keeps this event under until it is confirmed
  // ("confirm"); none for events that are not kept.
  std::optional<std::int64_t> handoff = std::nullopt;

  friend bool operator==(const VelmoraEvent&, const VelmoraEvent&) = default;

 private:
  static VelmoraEvent readCase(const std::string& type, const hublet::JSON& object);
};

}  // namespace parlorix
