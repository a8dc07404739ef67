/*
 * Turns an approval request into the icon name, label, explanation and fact rows that describe it.
 * The functions keep no state and read the request's kind in the same order: an action first, then
 * a rule, and otherwise a request to read chats. `facts` adds a row only for details the request
 * carries, apart from the agent chat, which is always listed.
 */
#include "ParlorixUI/model/ApprovalCardText.hpp"

#include <QDateTime>

#include "ParlorixUI/model/Text.hpp"

namespace parlorix::CardText {

namespace {

// The pointer leads into `request`, so it must not outlive it. Null means a rule or a read
// request.
const Action* action(const ApprovalRequest& request) {
  if (const auto* asked = std::get_if<ApprovalRequest::ActionKind>(&request.kind))
    return &asked->action;
  return nullptr;
}

std::string goesFromYou(const ApprovalRequest& request) {
  return request.sendAt ? "Allow schedules it. It goes from your number, as you, at the time below."
                        : "It goes from your number, as you, only if you allow it.";
}

std::string readWords(const ApprovalRequest& request) {
  std::string w = request.chats.size() == 1 ? "it" : "them";
  return "Allow lets this agent chat read " + w +
         " until the agent chat ends. Tick the box to make " + w + " readable by every agent.";
}

Fact fact(std::string label, const std::string& value, bool quoted = false) {
  Fact row{std::move(label), truncated(value, factLimit), {}, quoted};
  // The tooltip carries the whole value only when the row had to be cut; otherwise it stays empty.
  if (characterCount(value) > factLimit) row.tooltip = value;
  return row;
}

}  // namespace

std::string icon(const ApprovalRequest& request) {
  if (const Action* asked = action(request)) {
    switch (*asked) {
      case Action::send:
        return "paperplane";
      case Action::sendFile:
        return "paperclip";
      case Action::react:
        return "face.smiling";
      case Action::markRead:
        return "checkmark.message";
      case Action::newChat:
        return "person.badge.plus";
      case Action::saveMedia:
        return "arrow.down.doc";
    }
  }
  // The switch has no default, so an action added without a case would fall through to the eye
  // icon.
  if (std::holds_alternative<ApprovalRequest::RuleKind>(request.kind)) return "slider.horizontal.3";
  return "eye";
}

std::string sectionLabel(const ApprovalRequest& request) {
  if (const Action* asked = action(request)) return std::string(title(*asked));
  if (std::holds_alternative<ApprovalRequest::RuleKind>(request.kind))
    return "An agent asks for a rule";
  return "An agent asks to read";
}

std::string explanation(const ApprovalRequest& request) {
  if (const Action* asked = action(request)) {
    switch (*asked) {
      case Action::send:
      case Action::sendFile:
      case Action::newChat:
        return goesFromYou(request);
      case Action::react:
        return "Everyone in the chat sees the reaction as yours.";
      case Action::markRead:
        return "The sender sees that you read it.";
      case Action::saveMedia:
        return "Parlorix saves it to its downloads folder and tells the agent where.";
    }
  }
  if (const auto* rule = std::get_if<ApprovalRequest::RuleKind>(&request.kind)) {
    // Every rule other than allow gets the second, more general wording.
    return rule->rule == ActionRule::allow
               ? "The agent chat could then do this without asking you, until it ends."
               : "The agent chat's rule changes until it ends. Your defaults stay as they are.";
  }
  // An action missing from the switch above would also end here, with the words for reading chats.
  return readWords(request);
}

std::vector<Fact> facts(const ApprovalRequest& request, const QLocale& locale,
                        const QTimeZone& zone) {
  std::vector<Fact> rows;
  rows.push_back(fact("Agent chat", request.agent));
  // Left out when it would only repeat the agent chat's name in the row above.
  if (request.client && !request.client->empty() && *request.client != request.agent)
    rows.push_back(fact("App", *request.client));
  if (!request.chats.empty()) {
    std::string joined;
    for (const auto& chat : request.chats)
      joined += (joined.empty() ? "" : ", ") + chat;
    // The limit applies to the joined list, so with many chats the later names may appear only in
    // the tooltip.
    rows.push_back(fact(request.chats.size() == 1 ? "Chat" : "Chats", joined));
  }
  if (request.file) rows.push_back(fact("File", *request.file));
  if (request.sendAt) {
    auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(request.sendAt->time_since_epoch());
    // The zone changes only how the moment reads: 12:00 UTC shows as 14:00 in a zone two hours
    // ahead. Date and time are formatted separately to pair a long date with a short time.
    QDateTime when = QDateTime::fromMSecsSinceEpoch(milliseconds.count(), zone);
    QString text = locale.toString(when.date(), QLocale::LongFormat) + QStringLiteral(" ") +
                   locale.toString(when.time(), QLocale::ShortFormat);
    rows.push_back(fact("Goes", text.toStdString()));
  }
  if (request.reason && !request.reason->empty())
    rows.push_back(fact("Why", "“" + *request.reason + "”", true));
  return rows;
}

std::string shownText(const std::string& text) {
  // Only the returned copy is cut. `ApprovalCard::allow` answers with the text in the card's
  // state, not with this one.
  return truncated(text, messageLimit);
}

bool edited(const ApprovalRequest& request, const std::string& text) {
  // A missing text counts as empty, just as the card's constructor fills its state, so an
  // untouched card is not edited. The comparison is exact: one added space counts as an edit.
  return request.editable() && text != request.text.value_or("");
}

}  // namespace parlorix::CardText
