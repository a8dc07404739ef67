// The media classes of WhatsApp's media servers and what a downloadable
// attachment offers. A media type's value is, byte for byte, the HKDF info
// string its media keys are expanded with.
#pragma once

#include <concepts>
#include <string>
#include <string_view>

#include "velmora/binary/Node.hpp"
#include "velmora/types/Newsletter.hpp"

namespace velmora {

using MediaType = std::string;

inline const MediaType MediaImage{"WhatsApp Image Keys"};
inline const MediaType MediaVideo{"WhatsApp Video Keys"};
inline const MediaType MediaAudio{"WhatsApp Audio Keys"};
inline const MediaType MediaDocument{"WhatsApp Document Keys"};
inline const MediaType MediaHistory{"WhatsApp History Keys"};
inline const MediaType MediaAppState{"WhatsApp App State Keys"};
inline const MediaType MediaStickerPack{"WhatsApp Sticker Pack Keys"};
inline const MediaType MediaLinkThumbnail{"WhatsApp Link Thumbnail Keys"};

// The media server's name of the class ("image", "md-msg-hist", ...); empty
// for a type it does not know.
std::string mediaTypeToMMSType(std::string_view type);
// The class of a generated message by its short name ("ImageMessage",
// "HistorySyncNotification", "ExternalBlobReference", ...); empty when the
// message is not a media message.
MediaType classToMediaType(std::string_view messageName);

// A value that names its own media class.
template <class T>
concept MediaTypeable = requires(const T& value) {
  { value.GetMediaType() } -> std::convertible_to<MediaType>;
};

// What a download needs of an attachment: its place on the media hosts, its
// two hashes, its key and its class. It is made implicitly from a generated
// media message (image, video, audio, document, sticker, history-sync notice,
// external blob reference, ...), from a sticker-pack item, or from any value
// with the four getters that names its own class, so callers pass those
// directly. Empty hashes and keys count as absent.
struct DownloadableMessage {
  std::string DirectPath;
  binary::Bytes FileEncSHA256;
  binary::Bytes FileSHA256;
  binary::Bytes MediaKey;
  // Empty when the value's class is not a media class.
  MediaType Type;
  // The value's type name, for the error about an unknown class.
  std::string TypeName;

  DownloadableMessage() = default;

  // A generated protobuf message: the class comes from its short name.
  template <class M>
  requires requires(const M& m) {
    m.directpath();
    m.fileencsha256();
    m.filesha256();
    m.mediakey();
    { m.GetTypeName() } -> std::convertible_to<std::string>;
  }
  DownloadableMessage(const M& message)  // NOLINT(google-explicit-constructor)
      : DirectPath(message.directpath()),
        FileEncSHA256(bytesOf(message.fileencsha256())),
        FileSHA256(bytesOf(message.filesha256())),
        MediaKey(bytesOf(message.mediakey())),
        TypeName(message.GetTypeName()) {
    const auto dot = TypeName.rfind('.');
    Type = classToMediaType(dot == std::string::npos ? std::string_view(TypeName)
                                                     : std::string_view(TypeName).substr(dot + 1));
  }

  // Sticker-pack items are fetched like images.
  DownloadableMessage(const types::StickerPackItem& item)  // NOLINT(google-explicit-constructor)
      : DirectPath(item.GetDirectPath()),
        FileEncSHA256(item.GetFileEncSHA256()),
        FileSHA256(item.GetFileSHA256()),
        MediaKey(item.GetMediaKey()),
        Type(MediaImage),
        TypeName("types.StickerPackItem") {}

  // Any other value that offers the four getters and names its class.
  template <class T>
  requires(MediaTypeable<T> && !std::same_as<T, DownloadableMessage> &&
           requires(const T& v) {
             v.GetDirectPath();
             v.GetFileEncSHA256();
             v.GetFileSHA256();
             v.GetMediaKey();
           }) DownloadableMessage(const T& value)  // NOLINT(google-explicit-constructor)
      : DirectPath(value.GetDirectPath()),
        FileEncSHA256(bytesOf(value.GetFileEncSHA256())),
        FileSHA256(bytesOf(value.GetFileSHA256())),
        MediaKey(bytesOf(value.GetMediaKey())),
        Type(value.GetMediaType()),
        TypeName(typeid(T).name()) {}

 private:
  template <class B>
  static binary::Bytes bytesOf(const B& bytes) {
    return binary::Bytes(bytes.begin(), bytes.end());
  }
};

// The class of the value, or empty.
inline const MediaType& GetMediaType(const DownloadableMessage& message) {
  return message.Type;
}

}  // namespace velmora
