/*
 * Builds newsletter, passkey and sticker records from the service's JSON using the readers in
 * types::json. Newsletter metadata is read by walking nested objects, where objectField() puts an
 * empty object in place of a missing one, so that the fields below it take their zero values. Each
 * UnmarshalJSON() fills a fresh record and assigns it at the end. A throw on the way therefore
 * leaves the target as it was, and a successful read also resets fields that the text lacks.
 */
#include "velmora/types/Newsletter.hpp"

#include "velmora/types/JSONFields.hpp"
#include "velmora/util/Error.hpp"

namespace velmora::types {

namespace {

using hublet::JSON;
using hublet::JSONObject;

NewsletterText textFrom(const JSONObject& object) {
  NewsletterText text;
  text.Text = json::string(object, "text");
  text.ID = json::string(object, "id");
  // The text counts microseconds, so "2000000" is two seconds; creation_time below goes through
  // UnixTime instead, and the two conversions are not interchangeable.
  text.UpdateTime = UnixMicroTime(json::integerInString(object, "update_time"));
  return text;
}

ProfilePictureInfo pictureFrom(const JSONObject& object) {
  ProfilePictureInfo picture;
  picture.URL = json::string(object, "url");
  picture.ID = json::string(object, "id");
  picture.Type = json::string(object, "type");
  picture.DirectPath = json::string(object, "direct_path");
  picture.Hash = json::base64(object, "hash");
  return picture;
}

// The shared empty object is static because the function returns a reference, which must outlive
// the call. A field that is present but not an object still throws, with the key as its name in
// the error.
const JSONObject& objectField(const JSONObject& object, std::string_view key) {
  static const JSONObject empty;
  auto value = json::field(object, key);
  return value == nullptr ? empty : json::object(*value, key);
}

}  // namespace

NewsletterMetadata newsletterMetadataFromJSON(const JSON& value) {
  const auto& object = json::object(value, "newsletter metadata");
  NewsletterMetadata metadata;
  metadata.ID = json::jid(object, "id");
  metadata.State.Type = json::lowerString(objectField(object, "state"), "type");

  const auto& thread = objectField(object, "thread_metadata");
  auto& meta = metadata.ThreadMeta;
  meta.CreationTime = UnixTime(json::integerInString(thread, "creation_time"));
  meta.InviteCode = json::string(thread, "invite");
  meta.Name = textFrom(objectField(thread, "name"));
  meta.Description = textFrom(objectField(thread, "description"));
  meta.SubscriberCount = json::integerInString(thread, "subscribers_count");
  meta.VerificationState = json::lowerString(thread, "verification");
  // The test keeps "no picture" apart from a picture with empty fields. Preview has no such state:
  // when it is missing, its fields are simply empty.
  if (json::field(thread, "picture") != nullptr) {
    meta.Picture = pictureFrom(objectField(thread, "picture"));
  }
  meta.Preview = pictureFrom(objectField(thread, "preview"));
  // With "settings" missing, the inner call gives the empty object, the outer one finds no
  // "reaction_codes" in it and gives the same object again, and the value ends up empty. The text
  // keeps the case it was sent in.
  meta.Settings.ReactionCodes.Value =
      json::string(objectField(objectField(thread, "settings"), "reaction_codes"), "value");

  if (json::field(object, "viewer_metadata") != nullptr) {
    const auto& viewer = objectField(object, "viewer_metadata");
    // The initialisers follow the member order of NewsletterViewerMetadata, mute before role; both
    // are strings, so a swap would still compile.
    metadata.ViewerMeta = NewsletterViewerMetadata{json::lowerString(viewer, "mute"),
                                                   json::lowerString(viewer, "role")};
  }
  return metadata;
}

// The parsed value is a temporary that lives until the end of the statement, long enough for the
// metadata to be built from it.
void NewsletterMetadata::UnmarshalJSON(std::string_view text) {
  *this = newsletterMetadataFromJSON(JSON::parse(text));
}

void WebAuthnPublicKey::UnmarshalJSON(std::string_view text) {
  // The parsed value stays in a local because object, and the list and map below, refer to its
  // contents.
  auto value = JSON::parse(text);
  const auto& object = json::object(value, "public key");
  WebAuthnPublicKey key;
  // The challenge and the credential ids use the URL alphabet of base64, unlike the hashes and
  // keys elsewhere in these readers.
  key.Challenge = json::base64(object, "challenge", true);
  key.Timeout = json::integer(object, "timeout");
  key.RelyingPartID = json::string(object, "rpId");
  key.UserVerification = json::string(object, "userVerification");
  // A missing or null list leaves AllowCredentials empty, while a value of another kind, or an
  // entry that is not an object, fails the whole read.
  if (auto list = json::field(object, "allowCredentials")) {
    auto array = list->arrayValue();
    if (array == nullptr) throw Error("json: allowCredentials must be a list");
    for (const auto& item : *array) {
      const auto& entry = json::object(item, "allowed credential");
      key.AllowCredentials.push_back(AllowedCredential{json::base64(entry, "id", true),
                                                       json::string(entry, "type"),
                                                       json::strings(entry, "transports")});
    }
  }
  if (auto extensions = json::field(object, "extensions")) {
    const auto& map = json::object(*extensions, "extensions");
    // Extension values may be of any JSON kind, so they are kept as text and not interpreted: true
    // is stored as "true".
    for (const auto& name : map.keys())
      key.Extensions[name] = map.get(name)->stringified();
  }
  *this = std::move(key);
}

void StickerPackItem::UnmarshalJSON(std::string_view text) {
  auto value = JSON::parse(text);
  const auto& object = json::object(value, "sticker pack item");
  StickerPackItem item;
  item.MediaKey = json::base64(object, "media-key");
  item.EncFileHash = json::base64(object, "enc-file-hash");
  item.FileHash = json::base64(object, "file-hash");
  item.DirectPath = json::string(object, "direct-path");
  item.URL = json::string(object, "url");
  // The size, height and width are JSON numbers here, so a quoted "512" is an error, whereas the
  // newsletter counts above must be quoted.
  item.FileSize = json::integer(object, "file-size");
  item.MimeType = json::string(object, "mimetype");
  item.Height = json::integer(object, "height");
  item.Width = json::integer(object, "width");
  item.Emojis = json::strings(object, "emojis");
  item.AccessibilityText = json::string(object, "accessibility-text");
  item.Handle = json::string(object, "handle");
  item.StickerHashWithoutMeta = json::base64(object, "sticker-hash-without-meta");
  item.PreviewWebpID = json::string(object, "preview-webp-id");
  *this = std::move(item);
}

}  // namespace velmora::types
