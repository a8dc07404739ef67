#include <gtest/gtest.h>

#include "velmora/types/Group.hpp"
#include "velmora/types/Message.hpp"
#include "velmora/types/Newsletter.hpp"
#include "velmora/util/Error.hpp"

namespace velmora::types {
namespace {

TEST(MessageSource, SourceStringNamesTheSenderOnlyWhenItDiffers) {
  MessageSource direct;
  direct.Chat = ParseJID("123@" + std::string(DefaultUserServer));
  direct.Sender = direct.Chat;
  EXPECT_EQ(direct.SourceString(), direct.Chat.String());

  MessageInfo group;
  group.Chat = NewJID("120363", GroupServer);
  group.Sender = ParseJID("123:2@lid");
  EXPECT_EQ(group.SourceString(), "123:2@lid in 120363@" + std::string(GroupServer));
  // A device of the chat's own account is another sender.
  direct.Sender.Device = 1;
  EXPECT_NE(direct.SourceString(), direct.Chat.String());
}

TEST(ReceiptType, SourceLikeTexts) {
  EXPECT_EQ(ReceiptTypeGoString(ReceiptTypeDelivered), "types.ReceiptTypeDelivered");
  EXPECT_EQ(ReceiptTypeGoString(ReceiptTypeRead), "types.ReceiptTypeRead");
  EXPECT_EQ(ReceiptTypeGoString(ReceiptTypeReadSelf), "types.ReceiptTypeReadSelf");
  EXPECT_EQ(ReceiptTypeGoString(ReceiptTypePlayed), "types.ReceiptTypePlayed");
  EXPECT_EQ(ReceiptTypeGoString("od\"d"), "types.ReceiptType(\"od\\\"d\")");
}

TEST(ServiceJSON, PasskeyRequestAndStickerItem) {
  WebAuthnPublicKey key;
  key.UnmarshalJSON(R"({"challenge":"AQID_w","timeout":60000,"rpId":"example.com",
      "allowCredentials":[{"id":"-_8","type":"public-key","transports":["internal"]}],
      "userVerification":"required","extensions":{"appid":"x","n":[1,2]}})");
  EXPECT_EQ(key.Challenge, (std::vector<std::uint8_t>{1, 2, 3, 0xFF}));
  EXPECT_EQ(key.Timeout, 60000);
  EXPECT_EQ(key.RelyingPartID, "example.com");
  ASSERT_EQ(key.AllowCredentials.size(), 1u);
  EXPECT_EQ(key.AllowCredentials[0].ID, (std::vector<std::uint8_t>{0xFB, 0xFF}));
  EXPECT_EQ(key.AllowCredentials[0].Transports, std::vector<std::string>{"internal"});
  EXPECT_EQ(key.Extensions.at("n"), "[1,2]");
  // The challenge is unpadded URL-safe base64; padding is refused.
  EXPECT_THROW(key.UnmarshalJSON(R"({"challenge":"AQI="})"), Error);

  StickerPackItem item;
  item.UnmarshalJSON(R"({"media-key":"AQ==","file-hash":"Ag==","enc-file-hash":"Aw==",
      "direct-path":"/v/t62","file-size":1234,"emojis":["x"],"height":512})");
  EXPECT_EQ(item.GetMediaKey(), std::vector<std::uint8_t>{1});
  EXPECT_EQ(item.GetFileSHA256(), std::vector<std::uint8_t>{2});
  EXPECT_EQ(item.GetFileEncSHA256(), std::vector<std::uint8_t>{3});
  EXPECT_EQ(item.GetDirectPath(), "/v/t62");
  EXPECT_EQ(item.FileSize, 1234);
  EXPECT_THROW(item.UnmarshalJSON(R"({"file-size":"big"})"), Error);
  // Numbers beyond the 64-bit range are refused, not converted.
  for (const char* json : {R"({"file-size":1e300})", R"({"file-size":-1e19})",
                           R"({"file-size":9223372036854775808})"}) {
    try {
      item.UnmarshalJSON(json);
      ADD_FAILURE() << json;
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "json: cannot read field \"file-size\" as integer") << json;
    }
  }
}

TEST(GroupInfo, EmbeddedPartsReadAsItsOwnFields) {
  GroupInfo info;
  info.Name = "Team";
  info.IsAnnounce = true;
  info.DisappearingTimer = 86400;
  GroupName& name = info;
  EXPECT_EQ(name.Name, "Team");
  GroupInfo copy = info;
  EXPECT_EQ(copy, info);
  copy.IsLocked = true;
  EXPECT_NE(copy, info);
}

}  // namespace
}  // namespace velmora::types
