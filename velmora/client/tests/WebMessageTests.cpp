#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "velmora/testsupport/TestWorld.hpp"
#include "waE2E/WAWebProtobufsE2E.pb.h"
#include "waWeb/WAWebProtobufsWeb.pb.h"

namespace velmora {
namespace {

using namespace testsupport;
using WebMessageInfo = WAWebProtobufsWeb::WebMessageInfo;

struct WebMessages : ::testing::Test {
  boost::asio::io_context io;
  std::shared_ptr<MemoryStore> memory = std::make_shared<MemoryStore>();
  std::shared_ptr<store::Device> device = makeDevice(memory, DefaultTestDeviceID);
  std::shared_ptr<Client> client = Client::NewClient(io.get_executor(), device);

  WebMessages() { device->LID = types::JID{"4242", 0, 3, 0, "lid"}; }

  static WebMessageInfo message(const std::string& chat, bool fromMe, const std::string& id) {
    WebMessageInfo web;
    web.mutable_key()->set_remotejid(chat);
    web.mutable_key()->set_fromme(fromMe);
    web.mutable_key()->set_id(id);
    web.set_messagetimestamp(1'700'000'123);
    web.mutable_message()->set_conversation("hi");
    return web;
  }

  std::string failure(const WebMessageInfo& web) {
    try {
      client->ParseWebMessage(JID{}, web);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
};

TEST_F(WebMessages, SenderFollowsTheChatAndWhoSentIt) {
  struct Case {
    std::string chat;
    bool fromMe;
    std::string participant;     // of the web message
    std::string keyParticipant;  // of its key
    std::string sender;
  };
  const std::vector<Case> cases{
      {"4242@lid", true, "", "", "4242@lid"},
      {"1999@s.whatsapp.net", true, "", "", "15550001111@s.whatsapp.net"},
      {"1999@s.whatsapp.net", false, "", "", "1999@s.whatsapp.net"},
      {"123-456@g.us", false, "", "1777@s.whatsapp.net", "1777@s.whatsapp.net"},
      {"123-456@g.us", false, "1888@s.whatsapp.net", "1777@s.whatsapp.net", "1888@s.whatsapp.net"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chat + " " + c.sender);
    auto web = message(c.chat, c.fromMe, "ABC");
    if (!c.participant.empty()) web.set_participant(c.participant);
    if (!c.keyParticipant.empty()) web.mutable_key()->set_participant(c.keyParticipant);
    const auto event = client->ParseWebMessage(JID{}, web);
    EXPECT_EQ(event.Info.Sender.String(), c.sender);
    EXPECT_EQ(event.Info.Chat.String(), c.chat);
    EXPECT_EQ(event.Info.IsGroup, c.chat.find("@g.us") != std::string::npos);
    EXPECT_EQ(event.Info.Timestamp, UnixTime(1'700'000'123));
    ASSERT_TRUE(event.Message);
    EXPECT_EQ(event.Message->conversation(), "hi");
    EXPECT_TRUE(event.SourceWebMsg);
  }
}

TEST_F(WebMessages, MissingSenderChatOrLoginAreErrors) {
  EXPECT_EQ(failure(message("123-456@g.us", false, "XYZ")), "couldn't find sender of message XYZ");
  EXPECT_EQ(failure(message("a:b:c@s.whatsapp.net", false, "XYZ"))
                .rfind("no chat JID provided and failed to parse remote JID: ", 0),
            0u);
  device->ID.reset();
  EXPECT_EQ(failure(message("1999@s.whatsapp.net", true, "XYZ")),
            "the store doesn't contain a device JID");
}

TEST_F(WebMessages, AnEditStandsForTheEditedMessage) {
  auto web = message("1999@s.whatsapp.net", false, "EDIT1");
  auto* protocol = web.mutable_message()->mutable_protocolmessage();
  web.mutable_message()->clear_conversation();
  protocol->set_type(WAWebProtobufsE2E::ProtocolMessage_Type_MESSAGE_EDIT);
  protocol->mutable_key()->set_id("ORIGINAL");
  protocol->mutable_editedmessage()->set_conversation("fixed");
  const auto event = client->ParseWebMessage(JID{}, web);
  EXPECT_EQ(event.Info.ID, "ORIGINAL");
  ASSERT_TRUE(event.Message);
  EXPECT_EQ(event.Message->conversation(), "fixed");
}

}  // namespace
}  // namespace velmora
