/*
 * Checks that connection states and their texts map one to one in both directions, and that text
 * which differs even by case or a space is not taken for a state.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "ParlorixCore/ConnectionState.hpp"

namespace parlorix {
namespace {

TEST(ConnectionState, EveryStateRoundTripsThroughItsOwnText) {
  std::set<std::string_view> seen;
  // Relies on the values running from 0 without gaps and on streamReplaced being the last; a state
  // added after it would go untested until this bound is moved.
  for (int i = 0; i <= static_cast<int>(ConnectionState::streamReplaced); ++i) {
    const auto state = static_cast<ConnectionState>(i);
    const auto written = text(state);
    EXPECT_FALSE(written.empty()) << i;
    EXPECT_TRUE(seen.insert(written).second) << written;
    EXPECT_EQ(connectionState(written), state) << written;
  }
  // What the service and the stored sessions rely on, to the letter.
  EXPECT_EQ(text(ConnectionState::loggedOut), "logged_out");
  EXPECT_EQ(text(ConnectionState::temporarilyBanned), "temporarily_banned");
}

TEST(ConnectionState, AStateThisBuildDoesNotKnowIsNone) {
  for (std::string_view other : {"", "Logged_out", "logged out", "logged_out ", "signed_out"})
    EXPECT_FALSE(connectionState(other)) << other;
}

}  // namespace
}  // namespace parlorix
