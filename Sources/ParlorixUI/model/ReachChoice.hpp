// The reach a person picks for one chat in menus: the person's default, or
// one of the four reaches.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "ParlorixCore/Privacy.hpp"

namespace parlorix {

enum class ReachChoice { useDefault, hidden, listed, ask, readable };

inline constexpr std::array<ReachChoice, 5> allReachChoices = {
    ReachChoice::useDefault, ReachChoice::hidden, ReachChoice::listed, ReachChoice::ask,
    ReachChoice::readable};

// None for the default: the chat's own rule is removed.
std::optional<Reach> reachOf(ReachChoice choice);
ReachChoice choiceOf(std::optional<Reach> rule);
// "Default (Ask)" for the default, else the reach's title.
std::string title(ReachChoice choice, Reach defaultReach);

}  // namespace parlorix
