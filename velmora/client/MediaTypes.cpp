/*
 * Two fixed tables, searched front to back, translate a message's short class name into its media
 * type and a media type into the media server's name for it. Both lookups match the exact text,
 * case included, and return an empty string when nothing fits.
 */
#include "velmora/client/MediaTypes.hpp"

#include <array>
#include <utility>

namespace velmora {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 8> mmsTypes{{
    {"WhatsApp Image Keys", "image"},
    {"WhatsApp Audio Keys", "audio"},
    {"WhatsApp Video Keys", "video"},
    {"WhatsApp Document Keys", "document"},
    {"WhatsApp History Keys", "md-msg-hist"},
    {"WhatsApp App State Keys", "md-app-state"},
    {"WhatsApp Sticker Pack Keys", "sticker-pack"},
    {"WhatsApp Link Thumbnail Keys", "thumbnail-link"},
}};

// Stickers are encrypted and fetched like images.
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> classes{{
    {"ImageMessage", "WhatsApp Image Keys"},
    {"AudioMessage", "WhatsApp Audio Keys"},
    {"VideoMessage", "WhatsApp Video Keys"},
    {"DocumentMessage", "WhatsApp Document Keys"},
    {"StickerMessage", "WhatsApp Image Keys"},
    {"StickerMetadata", "WhatsApp Image Keys"},
    {"StickerPackMessage", "WhatsApp Sticker Pack Keys"},
    {"HistorySyncNotification", "WhatsApp History Keys"},
    {"ExternalBlobReference", "WhatsApp App State Keys"},
}};

}  // namespace

std::string mediaTypeToMMSType(std::string_view type) {
  for (const auto& [media, mms] : mmsTypes)
    if (media == type) return std::string(mms);
  return {};
}

// "StickerMessage" gives "WhatsApp Image Keys", which mediaTypeToMMSType turns into "image". The
// text also feeds key expansion, so a changed letter would yield different keys.
MediaType classToMediaType(std::string_view messageName) {
  for (const auto& [name, media] : classes)
    if (name == messageName) return MediaType(media);
  return {};
}

}  // namespace velmora
