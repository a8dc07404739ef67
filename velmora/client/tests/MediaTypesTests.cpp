#include <gtest/gtest.h>

#include "velmora/client/MediaTypes.hpp"
#include "waE2E/WAWebProtobufsE2E.pb.h"
#include "waServerSync/WAWebProtobufsServerSync.pb.h"

namespace velmora {
namespace {

TEST(MediaTypes, ClassesAndServerNamesOfAttachments) {
  WAWebProtobufsE2E::StickerMessage sticker;
  sticker.set_directpath("/v/s");
  sticker.set_mediakey("k");
  const DownloadableMessage fromSticker = sticker;
  EXPECT_EQ(GetMediaType(fromSticker), MediaImage);
  EXPECT_EQ(mediaTypeToMMSType(fromSticker.Type), "image");
  EXPECT_EQ(fromSticker.DirectPath, "/v/s");
  EXPECT_EQ(fromSticker.MediaKey, binary::Bytes{'k'});

  const DownloadableMessage blob = WAWebProtobufsServerSync::ExternalBlobReference();
  EXPECT_EQ(blob.Type, MediaAppState);
  EXPECT_EQ(mediaTypeToMMSType(blob.Type), "md-app-state");
  EXPECT_EQ(DownloadableMessage(WAWebProtobufsE2E::HistorySyncNotification()).Type, MediaHistory);
  EXPECT_EQ(mediaTypeToMMSType(MediaHistory), "md-msg-hist");
  EXPECT_EQ(DownloadableMessage(types::StickerPackItem()).Type, MediaImage);
  EXPECT_EQ(DownloadableMessage(WAWebProtobufsE2E::StickerPackMessage()).Type, MediaStickerPack);

  // A message with the four fields that is not a media class.
  const DownloadableMessage other = WAWebProtobufsE2E::PeerDataOperationRequestResponseMessage::
      PeerDataOperationResult::FlowResponsesCsvBundle();
  EXPECT_EQ(other.Type, "");
  EXPECT_NE(other.TypeName.find("FlowResponsesCsvBundle"), std::string::npos);

  struct Own {
    std::string GetDirectPath() const { return "/own"; }
    binary::Bytes GetFileEncSHA256() const { return {}; }
    binary::Bytes GetFileSHA256() const { return {}; }
    binary::Bytes GetMediaKey() const { return {}; }
    MediaType GetMediaType() const { return MediaLinkThumbnail; }
  };
  const DownloadableMessage own = Own();
  EXPECT_EQ(own.Type, MediaLinkThumbnail);
  EXPECT_EQ(mediaTypeToMMSType(own.Type), "thumbnail-link");
}

}  // namespace
}  // namespace velmora
