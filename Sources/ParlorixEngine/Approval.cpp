/*
 * Words each request for consent and decides what its card offers: the headline, the label for a
 * lasting permission, whether the text can be edited and whether Return may allow it. All of it is
 * derived from the request's kind and fields, with no state kept elsewhere, so the same request
 * gives the same answers.
 */
#include "ParlorixEngine/Approval.hpp"

#include <algorithm>

#include "HubletText/UUID.hpp"

namespace parlorix {

namespace {

// “ and ” (U+201C, U+201D) and the em dash (U+2014).
constexpr std::string_view open = "\u201C";
constexpr std::string_view close = "\u201D";
constexpr std::string_view dash = "\u2014";

std::string quoted(const std::string& text) {
  std::string out(open);
  out += text;
  out += close;
  return out;
}

}  // namespace

RequestID makeRequestID() {
  const auto bytes = hublet::randomUUIDBytes();
  RequestID id;
  std::copy(bytes.begin(), bytes.end(), id.begin());
  return id;
}

std::string ApprovalRequest::title() const {
  // Only the first chat is named, and a request without one still gets a readable title.
  const std::string chat = chats.empty() ? std::string("a chat") : chats.front();
  const std::string readTitle = "Let " + quoted(agent) + " read your chat with " + chat + "?";
  if (const auto* asked = std::get_if<ActionKind>(&kind)) {
    const bool scheduled = sendAt.has_value();
    switch (asked->action) {
      case Action::send:
        return (scheduled ? "Schedule this message to " : "Send this message to ") + chat + "?";
      // A scheduled file is called a message too; only an immediate send tells the two apart.
      case Action::sendFile:
        return (scheduled ? "Schedule this message to " : "Send this file to ") + chat + "?";
      case Action::newChat:
        return (scheduled ? "Schedule this message to " : "Start a new chat with ") + chat + "?";
      case Action::react:
        return "React in " + chat + "?";
      case Action::markRead:
        return "Mark " + chat + " as read? The sender will see blue ticks.";
      case Action::saveMedia:
        return "Save media from " + chat + " to this computer?";
    }
  }
  if (const auto* asked = std::get_if<RuleKind>(&kind)) {
    return std::string(parlorix::title(asked->rule)) + " " + std::string(plural(asked->action)) +
           " for " + quoted(agent) + "?";
  }
  // An access request for a single chat reads just like a read request. With three chats the title
  // ends in "read 3 chats?".
  if (std::holds_alternative<ReadKind>(kind) || chats.size() == 1) return readTitle;
  return "Let " + quoted(agent) + " read " + std::to_string(chats.size()) + " chats?";
}

std::optional<std::string> ApprovalRequest::alwaysLabel() const {
  if (const auto* asked = std::get_if<ActionKind>(&kind)) {
    return "Always allow " + std::string(plural(asked->action)) + " for " + quoted(agent);
  }
  // A rule request is itself about a lasting change, so there is no further choice to offer.
  if (std::holds_alternative<RuleKind>(kind)) return std::nullopt;
  std::string label = "Always ";
  label += dash;
  label += chats.size() == 1 ? " make this chat readable by agents"
                             : " make these chats readable by agents";
  return label;
}

bool ApprovalRequest::editable() const {
  const auto* asked = std::get_if<ActionKind>(&kind);
  // A file without a caption has no text and so can't be edited, even though sendFile is among the
  // actions below.
  if (!asked || !text) return false;
  return asked->action == Action::send || asked->action == Action::sendFile ||
         asked->action == Action::newChat;
}

bool ApprovalRequest::returnApproves() const {
  if (const auto* asked = std::get_if<ActionKind>(&kind)) {
    // Of the agent actions only saving media accepts Return; sends, reactions and read marks need
    // a more deliberate answer. The other kinds of request all accept it.
    return asked->action == Action::saveMedia;
  }
  return true;
}

}  // namespace parlorix
