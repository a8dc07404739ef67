#include "ParlorixCore/MessageKind.hpp"

#include <array>

namespace parlorix {
namespace {

// In the order of the cases; `unknown` has no name of its own.
constexpr std::array<std::string_view, 14> names = {
    "text",    "image",    "video",   "gif",  "audio",    "voice", "document",
    "sticker", "location", "contact", "poll", "reaction", "edit",  "revoke"};
static_assert(names.size() == static_cast<std::size_t>(MessageKind::unknown));

}  // namespace

MessageKind MessageKind::fromText(std::string_view text) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) return MessageKind(static_cast<Case>(i));
  }
  MessageKind kind;
  kind.unknownText_ = std::string(text);
  return kind;
}

std::string_view MessageKind::name() const {
  if (case_ == Case::unknown) return unknownText_;
  return names[static_cast<std::size_t>(case_)];
}

}  // namespace parlorix
