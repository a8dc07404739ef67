/*
 * Holds the plain records for newsletters, passkey requests and sticker pack items, three of which
 * can fill themselves from JSON text. NewsletterMetadata nests the other newsletter records by
 * value, so copying it copies the whole tree. Optional members separate a part that was not sent
 * from one that was sent empty. Numbers start at zero, which matches what the JSON readers give
 * for a missing field.
 */
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/types/JID.hpp"
#include "velmora/util/Time.hpp"

namespace hublet {
// The declaration is enough for a reference parameter, so users of this header need not include
// the JSON library.
class JSON;
}
namespace WAWebProtobufsE2E {
// shared_ptr can hold a type that is incomplete here; code that looks inside the message must
// include its protobuf header.
class Message;
}

namespace velmora::types {

// Text kinds read from the service's JSON; reading lower-cases them.
using NewsletterVerificationState = std::string;
using NewsletterState = std::string;
using NewsletterMuteState = std::string;
using NewsletterRole = std::string;
using NewsletterReactionsMode = std::string;

// Copies of this record share the one protobuf message, so a change made through one copy is seen
// through the others.
struct NewsletterMessage {
  std::int64_t MessageServerID = 0;
  std::string MessageID;
  std::string Type;
  Time Timestamp;
  std::int64_t ViewsCount = 0;
  std::int64_t ForwardsCount = 0;
  // Unset differs from an empty map: the first says nothing about reactions, the second says there
  // are none.
  std::optional<std::map<std::string, std::int64_t>> ReactionCounts;
  std::shared_ptr<WAWebProtobufsE2E::Message> Message;
};

struct WrappedNewsletterState {
  NewsletterState Type;
};

struct NewsletterText {
  std::string Text;
  std::string ID;
  Time UpdateTime;
};

struct ProfilePictureInfo {
  std::string URL;
  std::string ID;
  std::string Type;
  std::string DirectPath;
  std::vector<std::uint8_t> Hash;
};

// The value is read without lower-casing, unlike state, verification, mute and role, so
// comparisons with it must allow for case.
struct NewsletterReactionSettings {
  NewsletterReactionsMode Value;
};

struct NewsletterSettings {
  NewsletterReactionSettings ReactionCodes;
};

struct NewsletterThreadMetadata {
  Time CreationTime;
  std::string InviteCode;
  NewsletterText Name;
  NewsletterText Description;
  std::int64_t SubscriberCount = 0;
  NewsletterVerificationState VerificationState;
  // Set when the JSON has a non-null "picture"; Preview below is a plain member, so its absence
  // shows only as empty fields.
  std::optional<ProfilePictureInfo> Picture;
  ProfilePictureInfo Preview;
  NewsletterSettings Settings;
};

// Built by position in newsletterMetadataFromJSON(), so the order of these two members matters.
struct NewsletterViewerMetadata {
  NewsletterMuteState Mute;
  NewsletterRole Role;
};

struct NewsletterMetadata {
  JID ID;
  WrappedNewsletterState State;
  NewsletterThreadMetadata ThreadMeta;
  // Empty when the JSON has no viewer_metadata or a null one.
  std::optional<NewsletterViewerMetadata> ViewerMeta;

  // Reads the service's JSON form; throws velmora::Error (or the JSON
  // reader's error) on malformed input.
  void UnmarshalJSON(std::string_view json);
};

// The same from an already parsed value, for records that embed it.
NewsletterMetadata newsletterMetadataFromJSON(const hublet::JSON& json);

// Built by position when a public key is read, so reordering the members means changing that code
// too.
struct AllowedCredential {
  std::vector<std::uint8_t> ID;
  std::string Type;
  std::vector<std::string> Transports;
};

// The request of a passkey assertion, as the server sends it.
struct WebAuthnPublicKey {
  std::vector<std::uint8_t> Challenge;
  std::int64_t Timeout = 0;
  std::string RelyingPartID;
  std::vector<AllowedCredential> AllowCredentials;
  std::string UserVerification;
  // Each value as its compact JSON text.
  std::map<std::string, std::string> Extensions;

  void UnmarshalJSON(std::string_view json);
};

struct StickerPackItem {
  std::vector<std::uint8_t> MediaKey;
  std::vector<std::uint8_t> EncFileHash;
  std::vector<std::uint8_t> FileHash;
  std::string DirectPath;
  std::string URL;
  std::int64_t FileSize = 0;
  std::string MimeType;
  std::int64_t Height = 0;
  std::int64_t Width = 0;
  std::vector<std::string> Emojis;
  std::string AccessibilityText;
  std::string Handle;
  std::vector<std::uint8_t> StickerHashWithoutMeta;
  std::string PreviewWebpID;

  // What a downloadable media message offers.
  const std::string& GetDirectPath() const { return DirectPath; }
  // The getters return references into the item, so the item must outlive them, and
  // UnmarshalJSON() replaces what they refer to.
  const std::vector<std::uint8_t>& GetFileEncSHA256() const { return EncFileHash; }
  const std::vector<std::uint8_t>& GetFileSHA256() const { return FileHash; }
  const std::vector<std::uint8_t>& GetMediaKey() const { return MediaKey; }

  void UnmarshalJSON(std::string_view json);
};

}  // namespace velmora::types
