#include <gtest/gtest.h>

#include "WireBytes.hpp"
#include "velmora/proto/Codec.hpp"
#include "velmora/util/Error.hpp"
#include "waCommon/WACommon.pb.h"
#include "waE2E/WAWebProtobufsE2E.pb.h"
#include "waLidMigrationSyncPayload/WAWebProtobufLidMigrationSyncPayload.pb.h"

namespace {

namespace pb = google::protobuf;
using velmora::proto::Marshal;
using velmora::proto::Unmarshal;
using velmora::proto::testing::bytesField;
using velmora::proto::testing::varintField;

std::vector<const pb::FieldDescriptor*> setFields(const pb::Message& message) {
  std::vector<const pb::FieldDescriptor*> fields;
  message.GetReflection()->ListFields(message, &fields);
  return fields;
}

TEST(Codec, MessageWithOnlyAnUnknownFieldRoundTrips) {
  const std::string bytes = varintField(140, 1);
  WAWebProtobufsE2E::Message message;
  Unmarshal(bytes, message);
  EXPECT_TRUE(setFields(message).empty());
  EXPECT_EQ(message.unknown_fields().field_count(), 1);
  EXPECT_EQ(Marshal(message), bytes);
}

TEST(Codec, UnknownFieldsAreWrittenAfterTheKnownOnes) {
  const std::string unknown = varintField(17, 3) + bytesField(139, "x");
  const std::string conversation = bytesField(1, "hi");
  WAWebProtobufsE2E::Message message;
  Unmarshal(unknown + conversation, message);
  EXPECT_EQ(message.conversation(), "hi");
  EXPECT_EQ(Marshal(message), conversation + unknown);
}

TEST(Codec, ZeroFalseAndEmptyArePresentAndWritten) {
  WACommon::MessageKey key;
  key.set_fromme(false);
  key.set_id("");
  EXPECT_EQ(Marshal(key), std::string("\x10\x00\x1a\x00", 4));

  WACommon::MessageKey back;
  Unmarshal(Marshal(key), back);
  EXPECT_TRUE(back.has_fromme());
  EXPECT_TRUE(back.has_id());
  EXPECT_FALSE(back.has_remotejid());

  WACommon::SubProtocol sub;
  Unmarshal(bytesField(1, ""), sub);
  EXPECT_TRUE(sub.has_payload());
  EXPECT_FALSE(sub.has_version());

  WACommon::MessageKey empty;
  Unmarshal("", empty);
  EXPECT_TRUE(setFields(empty).empty());
  EXPECT_EQ(Marshal(empty), "");
}

TEST(Codec, MissingRequiredFieldFailsToEncodeAndToDecode) {
  WAWebProtobufsE2E::ExtendedTextMessage text;
  text.set_text("see the end cards");
  auto* tile = text.add_endcardtiles();
  tile->set_username("a");
  tile->set_thumbnailimageurl("b");
  tile->set_profilepictureurl("c");  // caption is missing
  try {
    Marshal(text);
    FAIL() << "encoded a message that lacks a required field";
  } catch (const velmora::Error& e) {
    EXPECT_NE(std::string(e.what()).find("endCardTiles[0].caption"), std::string::npos) << e.what();
  }

  std::string partial;
  ASSERT_TRUE(text.SerializePartialToString(&partial));
  WAWebProtobufsE2E::ExtendedTextMessage back;
  EXPECT_THROW(Unmarshal(partial, back), velmora::Error);

  tile->set_caption("");
  EXPECT_NO_THROW(Unmarshal(Marshal(text), back));
}

TEST(Codec, MissingRequiredFieldDeepInsideFailsTheWholeMessage) {
  WAWebProtobufLidMigrationSyncPayload::LIDMigrationMappingSyncPayload payload;
  WAWebProtobufLidMigrationSyncPayload::LIDMigrationMappingSyncPayload back;
  EXPECT_NO_THROW(Unmarshal(Marshal(payload), back));
  payload.add_pntolidmappings();
  EXPECT_THROW(Marshal(payload), velmora::Error);
}

TEST(Codec, MalformedBytesFailToDecode) {
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"invalid wire type", std::string("\x0f\x00", 2)},
      {"length past the end", std::string("\x0a\x05"
                                          "ab",
                                          4)},
      {"truncated varint", std::string("\x08\x80", 2)},
      {"field number zero", std::string("\x00\x01", 2)},
      {"malformed nested message", bytesField(3, std::string("\x0a\x09", 2))},
  };
  for (const auto& c : cases) {
    WAWebProtobufsE2E::Message message;
    EXPECT_THROW(Unmarshal(c.bytes, message), velmora::Error) << c.what;
  }
}

TEST(Codec, StringFieldsAreNotCheckedForUtf8) {
  WAWebProtobufsE2E::Message message;
  const std::string bytes = bytesField(1, "\xff\xfe");
  Unmarshal(bytes, message);
  EXPECT_EQ(message.conversation(), "\xff\xfe");
  EXPECT_EQ(Marshal(message), bytes);
}

TEST(Codec, PackedFieldsAreOneRecordAndUnpackedOnesOneRecordPerElement) {
  WAWebProtobufsE2E::DeviceListMetadata metadata;
  metadata.add_senderkeyindexes(1);
  metadata.add_senderkeyindexes(2);
  EXPECT_EQ(Marshal(metadata), bytesField(3, "\x01\x02"));

  WAWebProtobufsE2E::ImageMessage image;
  image.add_scanlengths(1);
  image.add_scanlengths(2);
  const int number = image.GetDescriptor()->FindFieldByName("scanLengths")->number();
  EXPECT_EQ(Marshal(image), varintField(number, 1) + varintField(number, 2));
}

}  // namespace
