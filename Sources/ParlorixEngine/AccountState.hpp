// An account's connection state as the engine holds it: one of the states
// this build knows, or a state the service reported that it does not, kept
// with its text so that it is still shown. Text is read from the service's
// events and written into tool results and the interface only; everything
// between compares states. A plain value; any thread.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "ParlorixCore/ConnectionState.hpp"

namespace parlorix {

class AccountState {
 public:
  // A new account is connecting until the service says otherwise.
  AccountState(ConnectionState state = ConnectionState::connecting) : known_(state) {}
  // The state the service's text names; a text this build does not know is
  // kept as it is.
  static AccountState fromText(std::string_view text);

  // None for a state this build does not know.
  std::optional<ConnectionState> known() const { return known_; }
  // The text the service writes for the state.
  std::string text() const;

  friend bool operator==(const AccountState&, const AccountState&) = default;
  friend std::ostream& operator<<(std::ostream& out, const AccountState& state);

 private:
  std::optional<ConnectionState> known_;
  // The service's text of a state this build does not know; empty otherwise.
  std::string reported_;
};

}  // namespace parlorix
