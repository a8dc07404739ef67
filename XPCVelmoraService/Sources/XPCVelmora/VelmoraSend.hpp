// What is sent through the WhatsApp service and what it reports back
// (coding rules in VelmoraAccount.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "XPCVelmora/VelmoraMessage.hpp"

namespace parlorix {

struct VelmoraSendResult {
  // The digits of the sending account's user part.
  std::string account;
  std::string chat;
  std::string id;
  // The server's send time, Unix seconds.
  std::int64_t timestamp = 0;
  // None when the service could not convert the sent message.
  std::optional<VelmoraMessage> message = std::nullopt;

  friend bool operator==(const VelmoraSendResult&, const VelmoraSendResult&) = default;
};
BOOST_DESCRIBE_STRUCT(VelmoraSendResult, (), (account, chat, id, timestamp, message))

// The message an outgoing text or file answers. All three keys are always
// written; an empty id sends without a quote.
struct VelmoraReplyReference {
  std::string id;
  std::string sender;
  std::string text;

  // Names the sender by the address WhatsApp delivered the message under, not
  // by its normalised phone-number form.
  static VelmoraReplyReference quoting(const VelmoraMessage& message) {
    return {message.id, message.wireSender(), message.text.value_or("")};
  }

  friend bool operator==(const VelmoraReplyReference&, const VelmoraReplyReference&) = default;
};
BOOST_DESCRIBE_STRUCT(VelmoraReplyReference, (), (id, sender, text))

// A local file to send; the service reads it from `path`.
struct VelmoraOutgoingFile {
  // Coded as its name, compared exactly.
  enum class Kind { image, video, audio, voice, document };
  BOOST_DESCRIBE_NESTED_ENUM(Kind, image, video, audio, voice, document)

  static std::optional<Kind> kindFromText(std::string_view text) {
    return fromRawValue<Kind>(text);
  }
  static std::string_view text(Kind kind) { return rawValueOf(kind); }

  std::string path;
  Kind kind = Kind::document;
  // Empty lets the service choose its default.
  std::string mimeType;
  std::optional<std::string> fileName = std::nullopt;
  std::optional<std::string> caption = std::nullopt;
  std::optional<std::int64_t> seconds = std::nullopt;
  std::optional<std::int64_t> width = std::nullopt;
  std::optional<std::int64_t> height = std::nullopt;
  // A JPEG preview.
  std::optional<Bytes> thumbnail = std::nullopt;
  std::optional<VelmoraReplyReference> replyTo = std::nullopt;

  friend bool operator==(const VelmoraOutgoingFile&, const VelmoraOutgoingFile&) = default;
};
BOOST_DESCRIBE_STRUCT(VelmoraOutgoingFile, (),
                      (path, kind, mimeType, fileName, caption, seconds, width, height, thumbnail,
                       replyTo))

}  // namespace parlorix
