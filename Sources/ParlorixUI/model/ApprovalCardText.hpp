// What an approval card says about its request: the kind's icon, section
// label and explanation, the rows of facts, and the shortened forms of long
// texts (the whole text stays in the tooltip).
#pragma once

#include <QLocale>
#include <QTimeZone>

#include <string>
#include <vector>

#include "ParlorixEngine/Approval.hpp"

namespace parlorix::CardText {

// Longest message and fact shown whole; longer ones are cut to one less and
// "…".
constexpr std::size_t messageLimit = 1000;
constexpr std::size_t factLimit = 300;

std::string icon(const ApprovalRequest& request);
std::string sectionLabel(const ApprovalRequest& request);
std::string explanation(const ApprovalRequest& request);

struct Fact {
  std::string label;
  // As shown: cut at `factLimit`.
  std::string value;
  // The whole value when it was cut, else empty.
  std::string tooltip;
  bool quoted = false;
  friend bool operator==(const Fact&, const Fact&) = default;
};

std::vector<Fact> facts(const ApprovalRequest& request, const QLocale& locale = QLocale::system(),
                        const QTimeZone& zone = QTimeZone::systemTimeZone());

// The non-editable text as shown.
std::string shownText(const std::string& text);

// The message differs from what the agent wrote (an absent text counts as
// "").
bool edited(const ApprovalRequest& request, const std::string& text);

constexpr std::string_view editCaption = "Message · you can change it before it goes";
constexpr std::string_view editedNote = "You changed it. The agent is told what was sent.";

}  // namespace parlorix::CardText
