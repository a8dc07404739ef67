// What a message's content says about its node (type, media type, edit code,
// buttons), message ids, and the two tokens that travel with a message.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "velmora/client/MessageSender.hpp"
#include "velmora/client/tests/TestMacros.hpp"
#include "velmora/testsupport/TestWorld.hpp"
#include "waE2E/WAWebProtobufsE2E.pb.h"

namespace velmora {
namespace {

using namespace testsupport;
using binary::Bytes;
using WAWebProtobufsE2E::Message;
namespace asio = boost::asio;

TEST(MessageAttributes, TypeMediaTypeAndEditFollowTheContent) {
  struct Case {
    std::string name;
    std::function<void(Message&)> fill;
    std::string type, media, edit;
  };
  const std::vector<Case> cases{
      {"text", [](Message& m) { m.set_conversation("hi"); }, "text", "", ""},
      {"link", [](Message& m) { m.mutable_extendedtextmessage()->set_title("t"); }, "media", "url",
       ""},
      {"voice", [](Message& m) { m.mutable_audiomessage()->set_ptt(true); }, "media", "ptt", ""},
      {"gif", [](Message& m) { m.mutable_videomessage()->set_gifplayback(true); }, "media", "gif",
       ""},
      {"view once image",
       [](Message& m) { m.mutable_viewoncemessagev2()->mutable_message()->mutable_imagemessage(); },
       "media", "image", ""},
      {"reaction removal", [](Message& m) { m.mutable_reactionmessage()->set_text(""); },
       "reaction", "", "7"},
      {"reaction", [](Message& m) { m.mutable_reactionmessage()->set_text("👍"); }, "reaction", "",
       ""},
      {"poll vote", [](Message& m) { m.mutable_pollupdatemessage(); }, "poll", "", ""},
      {"pin", [](Message& m) { m.mutable_pininchatmessage(); }, "text", "", "2"},
      {"edit",
       [](Message& m) {
         auto* p = m.mutable_protocolmessage();
         p->mutable_key()->set_id("X");
         p->set_type(WAWebProtobufsE2E::ProtocolMessage_Type_MESSAGE_EDIT);
         p->mutable_editedmessage()->set_conversation("new");
       },
       "text", "", "1"},
      {"own revoke",
       [](Message& m) {
         auto* p = m.mutable_protocolmessage();
         p->mutable_key()->set_fromme(true);
         p->set_type(WAWebProtobufsE2E::ProtocolMessage_Type_REVOKE);
       },
       "text", "", "7"},
      {"admin revoke",
       [](Message& m) {
         auto* p = m.mutable_protocolmessage();
         p->mutable_key()->set_fromme(false);
         p->set_type(WAWebProtobufsE2E::ProtocolMessage_Type_REVOKE);
       },
       "text", "", "8"},
      // A protocol message with a key and another type stops the table there,
      // even with an empty reaction beside it.
      {"other protocol",
       [](Message& m) {
         auto* p = m.mutable_protocolmessage();
         p->mutable_key()->set_id("X");
         p->set_type(WAWebProtobufsE2E::ProtocolMessage_Type_EPHEMERAL_SETTING);
         m.mutable_reactionmessage()->set_text("");
       },
       "reaction", "", ""},
      {"keyless protocol falls through",
       [](Message& m) {
         m.mutable_protocolmessage()->set_type(WAWebProtobufsE2E::ProtocolMessage_Type_REVOKE);
         m.mutable_pininchatmessage();
       },
       "text", "", "2"},
      {"keep undone",
       [](Message& m) {
         auto* k = m.mutable_keepinchatmessage();
         k->mutable_key()->set_fromme(true);
         k->set_keeptype(WAWebProtobufsE2E::UNDO_KEEP_FOR_ALL);
       },
       "text", "", "7"},
  };
  for (const auto& c : cases) {
    Message m;
    c.fill(m);
    EXPECT_EQ(getTypeFromMessage(m), c.type) << c.name;
    EXPECT_EQ(getMediaTypeFromMessage(m), c.media) << c.name;
    EXPECT_EQ(getEditAttribute(m), c.edit) << c.name;
  }

  Message list;
  list.mutable_listmessage()->set_listtype(WAWebProtobufsE2E::ListMessage_ListType_SINGLE_SELECT);
  EXPECT_EQ(getButtonTypeFromMessage(list), "list");
  EXPECT_EQ(getButtonAttributes(list), (binary::AttrMap{{"v", "2"}, {"type", "single_select"}}));
  Message buttons;
  buttons.mutable_ephemeralmessage()->mutable_message()->mutable_buttonsmessage();
  EXPECT_EQ(getButtonTypeFromMessage(buttons), "buttons");
  EXPECT_TRUE(getButtonAttributes(buttons).empty());
}

TEST(MessageIDs, WhatsAppIdsAreHashedHexAndMessengerIdsCarryTheTime) {
  asio::io_context io;
  ClientWorld w(io.get_executor());
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const std::string id = w.client->GenerateMessageID();
    EXPECT_EQ(id.size(), 22u);
    EXPECT_EQ(id.rfind("3EB0", 0), 0u);
    EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF"), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 20u);
  w.client->MessengerConfig.emplace();
  const std::string fb = w.client->GenerateMessageID();
  EXPECT_EQ(fb.find_first_not_of("0123456789"), std::string::npos);
  const std::int64_t now = UnixMilli(Now());
  EXPECT_NEAR(static_cast<double>(std::stoll(fb) >> 22), static_cast<double>(now), 5000);
}

Bytes encode(const google::protobuf::MessageLite& m) {
  const std::string s = m.SerializeAsString();
  return Bytes(s.begin(), s.end());
}

TEST(ReportingToken, SelectionKeepsListedFieldsInFieldOrder) {
  Message text;
  text.set_conversation("hello");
  EXPECT_EQ(getReportingToken(encode(text)), encode(text));

  // Only the listed sub-fields of an image survive, under a new length.
  Message image;
  image.mutable_imagemessage()->set_url("https://example.invalid/x");
  image.mutable_imagemessage()->set_caption("look");
  image.mutable_imagemessage()->set_filelength(1234);
  Message captionOnly;
  captionOnly.mutable_imagemessage()->set_caption("look");
  EXPECT_EQ(getReportingToken(encode(image)), encode(captionOnly));

  // Unlisted fields never enter; listed ones come out in ascending order
  // whatever order the encoding has.
  Message ext;
  ext.mutable_extendedtextmessage()->set_text("t");
  Bytes reversed = encode(ext);
  const Bytes conversation = encode(text);
  reversed.insert(reversed.end(), conversation.begin(), conversation.end());
  Message unlisted;
  unlisted.mutable_messagecontextinfo()->set_messagesecret("secret");
  const Bytes extra = encode(unlisted);
  reversed.insert(reversed.end(), extra.begin(), extra.end());
  Bytes expected = conversation;
  const Bytes extBytes = encode(ext);
  expected.insert(expected.end(), extBytes.begin(), extBytes.end());
  EXPECT_EQ(getReportingToken(reversed), expected);

  // Nested-message marks without a sub-list contribute nothing.
  Message viewOnce;
  viewOnce.mutable_viewoncemessage()->mutable_message()->set_conversation("x");
  EXPECT_TRUE(getReportingToken(encode(viewOnce)).empty());

  // Hostile encodings: a length past the end stops the walk with what came
  // before; group wire types empty the result.
  Bytes truncated = conversation;
  truncated.insert(truncated.end(), {0x32, 0x7F, 0x0A});
  EXPECT_EQ(getReportingToken(truncated), conversation);
  Bytes runaway = conversation;
  runaway.insert(runaway.end(), {0x08, 0xFF, 0xFF});
  EXPECT_EQ(getReportingToken(runaway), conversation);
  Bytes group = conversation;
  group.push_back(0x0B);
  EXPECT_TRUE(getReportingToken(group).empty());
}

Bytes hmac(const Bytes& key, const std::string& data) {
  Bytes out(32);
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data(), &len);
  return out;
}

TEST(ReportingToken, NodeCarriesSixteenBytesOfVersionTwo) {
  asio::io_context io;
  ClientWorld w(io.get_executor());
  Message msg;
  msg.set_conversation("hello");
  msg.mutable_messagecontextinfo()->set_messagesecret(std::string(32, '\x07'));
  const Node node = w.client->sender().getMessageReportingToken(
      encode(msg), msg, types::ParseJID("1:2@lid"), types::ParseJID("3@lid"), "3EB0ABC");
  EXPECT_EQ(node.Tag, "reporting");
  const Node token = node.GetChildByTag("reporting_token");
  EXPECT_EQ(token.Tag, "reporting_token");
  EXPECT_EQ(token.Attrs.at("v"), binary::AttrValue("2"));
  EXPECT_EQ(token.contentBytes()->size(), 16u);
}

// Cs tokens with an NCT salt kept in memory.
class MemorySalt : public store::NCTSaltStore {
 public:
  void PutNCTSalt(const Context&, const Bytes& s) override { salt = s; }
  std::optional<Bytes> GetNCTSalt(const Context&) override { return salt; }
  void DeleteNCTSalt(const Context&) override { salt.reset(); }
  std::optional<Bytes> salt;
};

TEST(CsToken, OnlyPeopleWithAKnownLIDGetOneUnderTheSalt) {
  asio::io_context io;
  ClientWorld w(io.get_executor());
  auto salt = std::make_shared<MemorySalt>();
  w.device->NCTSalt = salt;
  auto& client = *w.client;
  const JID lid = types::ParseJID("123456789012@lid");
  const JID pn = types::ParseJID("15550102030@s.whatsapp.net");

  EXPECT_TRUE(client.sender().generateCsToken(Context(), lid).empty());
  client.sender().storeNCTSalt(Context(), {});
  EXPECT_FALSE(salt->salt.has_value());
  client.sender().storeNCTSalt(Context(), Bytes{1, 2, 3});
  client.sender().storeNCTSalt(Context(), {});
  EXPECT_EQ(salt->salt, (Bytes{1, 2, 3}));

  const Bytes expected = hmac(Bytes{1, 2, 3}, "123456789012@lid");
  EXPECT_EQ(client.sender().generateCsToken(Context(), lid), expected);
  EXPECT_EQ(client.sender().generateCsToken(Context(), types::ParseJID("123456789012:4@lid")),
            expected);
  // A phone number needs its LID from the store.
  EXPECT_TRUE(client.sender().generateCsToken(Context(), pn).empty());
  w.memory->PutLIDMapping(Context(), lid, pn);
  EXPECT_EQ(client.sender().generateCsToken(Context(), pn), expected);
  for (const char* none : {"120363000000000001@g.us", "0@s.whatsapp.net", "1807055946647697@bot"})
    EXPECT_TRUE(client.sender().generateCsToken(Context(), types::ParseJID(none)).empty()) << none;

  client.sender().clearNCTSalt(Context());
  EXPECT_TRUE(client.sender().generateCsToken(Context(), lid).empty());
}

}  // namespace
}  // namespace velmora
