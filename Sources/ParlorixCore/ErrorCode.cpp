#include "ParlorixCore/ErrorCode.hpp"

namespace parlorix {

namespace {

struct CodeText {
  std::string_view raw;
  std::string_view meaning;
  std::string_view hint;
};

// In the order of the enumeration.
constexpr CodeText kCodes[] = {
    {"E_ENGINE_GONE", "Parlorix stopped; the Bridge will relaunch it.", "Retry the call."},
    {"E_VERSION", "Bridge and Engine major versions differ.",
     "Restart the MCP client after the update."},
    {"E_PEER", "Parlorix does not accept this helper's code signature.",
     "Restart the MCP client; if it persists, reinstall Parlorix."},
    {"E_PAUSED", "The person pressed Stop all agents.", "Wait; do not retry in a loop."},
    {"E_SESSION_REQUIRED", "No session handle given.",
     "Call parlorix_session_create with a purpose, or ask the person for an ID, and pass it as "
     "session."},
    {"E_SESSION_UNKNOWN", "No such session handle: closed, past the idle limit, or never made.",
     "Create a session again with parlorix_session_create, or ask the person for a new ID."},
    {"E_INVALID_ARGUMENTS", "The arguments do not match the tool's input schema.",
     "Check the tool's input schema."},
    {"E_ACCOUNT_REQUIRED", "Several WhatsApp accounts are linked and none was named.",
     "Pass account; parlorix_status lists them."},
    {"E_ACCOUNT_UNKNOWN", "No such WhatsApp account in Parlorix.",
     "parlorix_status lists the linked accounts."},
    {"E_NOT_LINKED", "No WhatsApp account is linked to Parlorix yet.",
     "Ask the person to link WhatsApp in Parlorix \u2192 Settings \u2192 Phones."},
    {"E_SIGNED_OUT",
     "The account is signed out: its stored messages can be read, nothing can be sent.",
     "Ask the person to link the account again in Parlorix \u2192 Settings \u2192 Phones."},
    {"E_CHAT_UNKNOWN", "No such chat.",
     "Use a chat reference (c\u2026) from parlorix_chats or parlorix_search."},
    {"E_NOT_READABLE", "This chat's messages are not available to this agent chat.",
     "Ask for it with parlorix_request_access, giving a reason, or work with what you can read."},
    {"E_MESSAGE_UNKNOWN", "No such message in that chat.", "Use a message id from parlorix_read."},
    {"E_NO_MEDIA", "The message has no media to save.",
     "Only images, videos, audio, voice notes, documents and stickers have media."},
    {"E_NEEDS_APPROVAL", "The person has not answered (yet).",
     "Tell the person what is waiting for them in Parlorix, then try again."},
    {"E_DENIED", "The person declined, or their settings block this.",
     "Do not ask again in a loop; tell the person what you could not do."},
    {"E_FILE", "A file could not be read or written.", "The path and reason are given."},
    {"E_WHATSAPP", "WhatsApp refused or failed the request.",
     "WhatsApp's reason is given; retrying may help for network failures."},
    {"E_TIMEOUT", "A wait ran out.", "Nothing arrived in time; call again to keep waiting."},
    {"E_UNAVAILABLE", "This computer cannot do that right now.",
     "Tell the person; they can check Parlorix's settings."},
    {"E_SCHEDULED_UNKNOWN", "No such scheduled message for this session.",
     "parlorix_scheduled lists the messages this session scheduled."},
};
static_assert(std::size(kCodes) == 22);

const CodeText& textOf(ErrorCode code) {
  return kCodes[static_cast<std::size_t>(code)];
}

}  // namespace

std::string_view rawValue(ErrorCode code) {
  return textOf(code).raw;
}
std::string_view meaning(ErrorCode code) {
  return textOf(code).meaning;
}
std::string_view hint(ErrorCode code) {
  return textOf(code).hint;
}

std::string_view rawValue(WarningCode code) {
  switch (code) {
    case WarningCode::eventsDropped:
      return "W_EVENTS_DROPPED";
    case WarningCode::notSearched:
      return "W_NOT_SEARCHED";
    case WarningCode::redacted:
      return "W_REDACTED";
  }
  return "";
}

ParlorixError::ParlorixError(ErrorCode code, std::optional<std::string> message,
                             std::optional<std::string> hint)
    : code_(code),
      message_(message ? std::move(*message) : std::string(meaning(code))),
      hint_(hint ? std::move(*hint) : std::string(parlorix::hint(code))) {
  description_ = std::string(rawValue(code)) + ": " + message_;
}

}  // namespace parlorix
