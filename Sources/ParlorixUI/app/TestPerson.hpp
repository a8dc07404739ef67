// A stand-in for the person in end-to-end runs of development builds
// (PARLORIX_TEST_PERSON set to "allow" or "deny"): every card is answered
// as soon as it takes answers, through the same Allow and Deny a click
// would use.
#pragma once

#include <optional>
#include <string>

#include "ParlorixTransport/DevelopmentEnvironment.hpp"
#include "ParlorixUI/model/ApprovalCard.hpp"

namespace parlorix::TestPerson {

enum class Answer { allow, deny };

// The development switch's answer; none when it is absent or unknown.
std::optional<Answer> fromEnvironment(const Environment& development);

// Cards made by `inner` that answer themselves once shown and armed.
CardPanelMaker answering(CardPanelMaker inner, Answer answer, Timers& timers);

}  // namespace parlorix::TestPerson
