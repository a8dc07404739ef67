/*
 * Reads the service's state text into a known state or keeps the text itself, and writes the same
 * state back as text.
 */
#include "ParlorixEngine/AccountState.hpp"

#include <ostream>

namespace parlorix {

AccountState AccountState::fromText(std::string_view text) {
  if (auto known = connectionState(text)) return AccountState(*known);
  AccountState reported;
  // A default state is connecting; left set, it would hide the reported text in text().
  reported.known_.reset();
  reported.reported_ = std::string(text);
  return reported;
}

std::string AccountState::text() const {
  return known_ ? std::string(parlorix::text(*known_)) : reported_;
}

std::ostream& operator<<(std::ostream& out, const AccountState& state) {
  return out << state.text();
}

}  // namespace parlorix
