#include <gtest/gtest.h>

#include "XPCVelmora/VelmoraAccount.hpp"
#include "XPCVelmora/VelmoraGroup.hpp"
#include "XPCVelmora/VelmoraSend.hpp"
#include "XPCVelmora/VelmoraStartOptions.hpp"

namespace parlorix {
namespace {

const std::string minimalMessage =
    R"("id":"A1","chat":"1@s.whatsapp.net","sender":"2@s.whatsapp.net","fromMe":false,)"
    R"("isGroup":false,"timestamp":1700000000,"kind":"text")";

VelmoraMessage message(const std::string& extra) {
  return decodeJSON<VelmoraMessage>("{" + minimalMessage + extra + "}");
}

TEST(Records, MessageKeysFollowTheirDeclaredPresence) {
  VelmoraMessage minimal = message("");
  EXPECT_FALSE(minimal.text || minimal.rawChat || minimal.media || minimal.pushName);
  EXPECT_EQ(encodeJSON(minimal), "{" + minimalMessage + "}");
  EXPECT_FALSE(message(R"(,"text":null)").text);
  EXPECT_EQ(message(R"(,"timestamp":-5)").timestamp, -5);
  EXPECT_EQ(message(R"(,"media":{"raw":""})").media->raw, Bytes{});
  EXPECT_EQ(message(R"(,"pushName":"","Text":"x","extra":[1])").pushName, "");

  const char* failing[] = {
      R"(,"text":5)",
      R"(,"timestamp":null)",
      R"(,"timestamp":1.5)",
      R"(,"media":{})",
      R"(,"media":{"raw":null})",
      R"(,"media":{"raw":"%%"})",
      R"(,"fromMe":"true")",
      R"(,"media":{"raw":"","width":2.5})",
  };
  for (const char* extra : failing) {
    EXPECT_THROW(message(extra), DecodingError) << extra;
  }
  // A key in other letter case fills nothing, so the message lacks its id.
  EXPECT_THROW(decodeJSON<VelmoraMessage>(R"({"ID":"A1","chat":"c","sender":"s","fromMe":false,)"
                                          R"("isGroup":false,"timestamp":1,"kind":"text"})"),
               DecodingError);
  EXPECT_THROW(decodeJSON<std::vector<VelmoraMessage>>(
                   "[{" + minimalMessage + "},{\"chat\":\"c\"},{" + minimalMessage + "}]"),
               DecodingError);
}

TEST(Records, WireAddressesPreferTheRawOnesWhenPresent) {
  EXPECT_EQ(message("").wireChat(), "1@s.whatsapp.net");
  EXPECT_EQ(message(R"(,"rawChat":null)").wireChat(), "1@s.whatsapp.net");
  EXPECT_EQ(message(R"(,"rawChat":"")").wireChat(), "");
  VelmoraMessage fromLID = message(R"(,"rawSender":"9@lid","text":"hi")");
  EXPECT_EQ(fromLID.wireSender(), "9@lid");

  EXPECT_EQ(VelmoraReplyReference::quoting(fromLID), (VelmoraReplyReference{"A1", "9@lid", "hi"}));
  EXPECT_EQ(VelmoraReplyReference::quoting(message("")),
            (VelmoraReplyReference{"A1", "2@s.whatsapp.net", ""}));
  EXPECT_EQ(encodeJSON(VelmoraReplyReference{"A1", "", ""}),
            R"({"id":"A1","sender":"","text":""})");
}

TEST(Records, OptionalsKeepPresentFalseAndEmptyApartFromAbsent) {
  auto chat = decodeJSON<VelmoraChat>(R"({"jid":"g@g.us","isGroup":true,"archived":false})");
  EXPECT_EQ(chat.archived, false);
  EXPECT_EQ(encodeJSON(chat), R"({"jid":"g@g.us","isGroup":true,"archived":false})");

  auto account =
      decodeJSON<VelmoraAccount>(R"({"account":"1","jid":"","connected":true,"loggedIn":true})");
  EXPECT_EQ(account.jid, "");

  auto listed = decodeJSON<VelmoraGroup>(
      R"({"jid":"g","name":"","isAnnounce":false,"isLocked":false,"participantCount":3})");
  EXPECT_FALSE(listed.participants);
  EXPECT_EQ(encodeJSON(listed).find("participants"), std::string::npos);
  auto detailed = decodeJSON<VelmoraGroup>(
      R"({"jid":"g","name":"n","isAnnounce":false,"isLocked":false,"participantCount":0,)"
      R"("participants":[]})");
  ASSERT_TRUE(detailed.participants);
  EXPECT_NE(encodeJSON(detailed).find(R"("participants":[])"), std::string::npos);
  EXPECT_THROW(decodeJSON<VelmoraGroup>(
                   R"({"jid":"g","isAnnounce":false,"isLocked":false,"participantCount":0})"),
               DecodingError);

  auto sent = decodeJSON<VelmoraSendResult>(
      R"({"account":"1","chat":"c","id":"i","timestamp":5,"message":null})");
  EXPECT_FALSE(sent.message);
  EXPECT_THROW(decodeJSON<VelmoraSendResult>(
                   R"({"account":"1","chat":"c","id":"i","timestamp":5,"message":{}})"),
               DecodingError);

  EXPECT_THROW(decodeJSON<VelmoraLIDMapping>(R"({"lid":"1@lid"})"), DecodingError);
  auto mapping = decodeJSON<VelmoraLIDMapping>(R"({"lid":"1@lid","phone":"2@s.whatsapp.net"})");
  EXPECT_EQ(mapping, VelmoraLIDMapping("1@lid", "2@s.whatsapp.net"));
}

TEST(Records, OutgoingFilesAndStartOptionsWriteOnlyWhatIsSet) {
  VelmoraOutgoingFile file{"/tmp/a.jpg", VelmoraOutgoingFile::Kind::image, "image/jpeg"};
  EXPECT_EQ(encodeJSON(file), R"({"path":"/tmp/a.jpg","kind":"image","mimeType":"image/jpeg"})");
  EXPECT_EQ(VelmoraOutgoingFile::kindFromText("voice"), VelmoraOutgoingFile::Kind::voice);
  EXPECT_FALSE(VelmoraOutgoingFile::kindFromText("Image"));
  EXPECT_THROW(decodeJSON<VelmoraOutgoingFile>(R"({"path":"p","kind":"sticker","mimeType":""})"),
               DecodingError);

  EXPECT_EQ(encodeJSON(VelmoraStartOptions{"/db", std::nullopt, false, 30}),
            R"({"databasePath":"/db","fullHistory":false,"historyDays":30})");
  EXPECT_EQ(encodeJSON(VelmoraStartOptions{"/db", "", true, std::nullopt}),
            R"({"databasePath":"/db","deviceName":"","fullHistory":true})");
}

}  // namespace
}  // namespace parlorix
