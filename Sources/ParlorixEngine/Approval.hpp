// What the engine asks the person, what comes back, and the interface through
// which whoever answers for the person is reached. The engine knows nothing of
// how a request is shown.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/uuid/uuid.hpp>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ParlorixCore/Privacy.hpp"
#include "ParlorixRecords/RecordCoding.hpp"

namespace parlorix {

using RequestID = boost::uuids::uuid;

// A fresh random request id.
RequestID makeRequestID();

// One request for the person's consent. Made by the asking operation at the
// moment it asks and never changed afterwards.
struct ApprovalRequest {
  // An agent action whose rule is "ask".
  struct ActionKind {
    Action action;
    friend bool operator==(const ActionKind&, const ActionKind&) = default;
  };
  // The agent asks that its session's rule for the action become `rule`.
  struct RuleKind {
    Action action;
    ActionRule rule;
    friend bool operator==(const RuleKind&, const RuleKind&) = default;
  };
  // The agent wants to read one chat whose reach is "ask".
  struct ReadKind {
    friend bool operator==(const ReadKind&, const ReadKind&) = default;
  };
  // The agent asks to read one or more chats.
  struct AccessKind {
    friend bool operator==(const AccessKind&, const AccessKind&) = default;
  };
  using Kind = std::variant<ActionKind, RuleKind, ReadKind, AccessKind>;

  RequestID id;
  Kind kind;
  // The asking session's handle id ("h" and a number).
  std::string handle;
  // The asking session's label.
  std::string agent;
  std::optional<std::string> client;
  // Display names of the chats concerned.
  std::vector<std::string> chats;
  // The message text of a send.
  std::optional<std::string> text;
  std::optional<std::string> file;
  std::optional<std::string> reason;
  // The time of a scheduled send.
  std::optional<Date> sendAt;
  // No answer counts after this moment.
  Date deadline;

  // The headline of the request.
  std::string title() const;
  // The label of the choice that makes the permission lasting; none when the
  // kind offers it not.
  std::optional<std::string> alwaysLabel() const;
  // The person may change the message text before allowing.
  bool editable() const;
  // The Return key may answer allow.
  bool returnApproves() const;

  friend bool operator==(const ApprovalRequest&, const ApprovalRequest&) = default;
};

// The person's answer. No answer at all (an empty optional) means the deadline
// passed first.
struct ApprovalAnswer {
  struct Allow {
    // A lasting permission instead of a one-time one.
    bool always = false;
    // The message text as the person left it; absent differs from empty.
    std::optional<std::string> text;
    friend bool operator==(const Allow&, const Allow&) = default;
  };
  struct Deny {
    friend bool operator==(const Deny&, const Deny&) = default;
  };

  std::variant<Allow, Deny> value;

  static ApprovalAnswer allow(bool always, std::optional<std::string> text = std::nullopt) {
    return {Allow{always, std::move(text)}};
  }
  static ApprovalAnswer deny() { return {Deny{}}; }

  bool isAllow() const { return std::holds_alternative<Allow>(value); }
  bool isDeny() const { return std::holds_alternative<Deny>(value); }
  // The allow payload; null for deny.
  const Allow* allowed() const { return std::get_if<Allow>(&value); }

  friend bool operator==(const ApprovalAnswer&, const ApprovalAnswer&) = default;
};

// Whoever answers for the person. Implementations are shared objects held by
// the engine for its whole life.
class Person {
 public:
  virtual ~Person() = default;

  // Shows the request and gives the person's answer; none when the deadline
  // passes first, at once when it has already passed. Never throws; a
  // cancelled wait ends as deny.
  virtual boost::asio::awaitable<std::optional<ApprovalAnswer>> approve(
      ApprovalRequest request) = 0;

  // The session with this handle id has ended, or with none every session was
  // stopped: each of their waiting requests ends as deny. Returns at once and
  // does its work on the implementation's own executor, so it may overtake
  // the `approve` it concerns; such a late `approve` answers deny unseen.
  virtual void withdraw(std::optional<std::string> handle) = 0;

  // The engine no longer waits for this request: if it is waiting it ends as
  // deny. Returns at once, as above.
  virtual void withdraw(RequestID request) = 0;
};

}  // namespace parlorix
