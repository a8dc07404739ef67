// What the user interface sees of the engine: one complete snapshot pushed
// to its observer after every change. Plain values, safe to pass to any
// thread. Reached as Engine::Snapshot, Engine::AccountStatus, Engine::Pairing
// and Engine::HandleSummary.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ParlorixCore/Privacy.hpp"
#include "ParlorixEngine/AccountState.hpp"
#include "ParlorixRecords/RecordCoding.hpp"

namespace parlorix {

// One linked account as shown.
struct EngineAccountStatus {
  // "+" and digits; also the entry's identity.
  std::string account;
  std::optional<std::string> pushName;
  std::optional<std::string> businessName;
  // Connecting, connected, disconnected, signed out or a state the service
  // reported.
  AccountState state;
  // A sentence shown with the state.
  std::optional<std::string> detail;
  // History sync progress in percent, present only while below 100.
  std::optional<std::int64_t> historyProgress;

  const std::string& id() const { return account; }
  bool isSignedOut() const { return state == ConnectionState::loggedOut; }

  friend bool operator==(const EngineAccountStatus&, const EngineAccountStatus&) = default;
};

// The linking attempt as shown.
struct EnginePairing {
  // The QR code content for the phone to scan.
  struct QR {
    std::string code;
    friend bool operator==(const QR&, const QR&) = default;
  };
  // The pairing code the person types on the phone.
  struct Code {
    std::string code;
    friend bool operator==(const Code&, const Code&) = default;
  };
  // The device was linked to this account (its push name, when known).
  struct Linked {
    std::string account;
    std::optional<std::string> name;
    friend bool operator==(const Linked&, const Linked&) = default;
  };
  struct Failed {
    std::string message;
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  // Asked for; nothing has arrived yet.
  struct Starting {
    friend bool operator==(const Starting&, const Starting&) = default;
  };

  std::variant<QR, Code, Linked, Failed, Starting> value;

  friend bool operator==(const EnginePairing&, const EnginePairing&) = default;
};

// One open session handle as shown.
struct EngineHandleSummary {
  std::string id;
  std::string label;
  std::optional<std::string> client;
  bool madeByPerson = false;
  Date createdAt;
  Date lastUsed;
  // How many chats the person has let this session read.
  std::int64_t allowedChats = 0;
  // How many chats the session is limited to; none when it is not limited.
  std::optional<std::int64_t> limitedTo;
  std::map<Action, ActionRule> rules;
  // At least one of the session's rules is looser than the person's default.
  bool allowedMore = false;

  friend bool operator==(const EngineHandleSummary&, const EngineHandleSummary&) = default;
};

struct EngineSnapshot {
  bool isRunning = false;
  // Ascending by account id, as text.
  std::vector<EngineAccountStatus> accounts;
  std::optional<EnginePairing> pairing;
  bool paused = false;
  // Most recently used first.
  std::vector<EngineHandleSummary> handles;
  // Approval requests waiting for the person.
  std::int64_t waiting = 0;
  // Tool calls in progress.
  std::int64_t working = 0;
  // Grows by one with every change of stored content the snapshot does not
  // carry, so an observer can tell that it should reload.
  std::int64_t revision = 0;

  friend bool operator==(const EngineSnapshot&, const EngineSnapshot&) = default;
};

}  // namespace parlorix
