// What a WhatsApp message is, as the store and the engine reason about it.
// Its text is read once where a message comes in (the service's record, the
// database column, a tool's argument) and written once where it goes out (the
// column, a tool's JSON, a view); between them it is compared as a case.
// Plain value; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ParlorixRecords/RecordCoding.hpp"

namespace parlorix {

// One of the kinds the WhatsApp service names, or a kind it names that this
// build does not know yet. An unknown kind keeps its text, so that it is
// stored, filtered and shown exactly as it came; it takes part in none of the
// known kinds' behaviour.
class MessageKind {
 public:
  enum class Case : std::uint8_t {
    text,
    image,
    video,
    gif,
    audio,
    voice,
    document,
    sticker,
    location,
    contact,
    poll,
    reaction,
    edit,
    revoke,
    unknown
  };
  using enum Case;

  // An unknown kind with no text: what a record that named no kind holds.
  MessageKind() = default;
  // A known kind. Not explicit, so that `kind == MessageKind::edit` reads as
  // what it asks; `unknown` given here has no text.
  MessageKind(Case known) : case_(known) {}
  // The kind of exactly this name (case-sensitive, no trimming); any other
  // text is an unknown kind that keeps it.
  static MessageKind fromText(std::string_view text);

  Case value() const { return case_; }
  // The name the service and the database use; an unknown kind's own text.
  // (Not `text()`: that is a case.)
  std::string_view name() const;

  friend bool operator==(const MessageKind&, const MessageKind&) = default;

 private:
  Case case_ = Case::unknown;
  std::string unknownText_;
};

namespace coding {

// As its name, so that a record kept as JSON (a file waiting in the outbox)
// reads as it always has, an unknown kind included.
template <>
struct Coder<MessageKind> {
  static hublet::JSON encode(const MessageKind& kind) { return std::string(kind.name()); }
  static MessageKind decode(const hublet::JSON& json, const Path& path) {
    return MessageKind::fromText(stringValue(json, path));
  }
};

}  // namespace coding
}  // namespace parlorix
