#include <gtest/gtest.h>

#include "WireBytes.hpp"
#include "velmora/proto/Codec.hpp"
#include "velmora/proto/TextForm.hpp"
#include "waCommon/WACommon.pb.h"
#include "waE2E/WAWebProtobufsE2E.pb.h"
#include "waWa6/WAWebProtobufsWa6.pb.h"

namespace {

using velmora::proto::TextForm;
using velmora::proto::Unmarshal;
using velmora::proto::testing::varintField;

TEST(TextForm, NamesFieldsByTheirSchemaNames) {
  WAWebProtobufsE2E::Message message;
  message.mutable_calllogmesssage();
  message.set_conversation("hi");
  EXPECT_EQ(TextForm(message), "conversation: \"hi\" callLogMesssage { }");

  WACommon::MessageKey key;
  key.set_remotejid("1@s.whatsapp.net");
  key.set_id("ABC");
  key.set_fromme(false);
  EXPECT_EQ(TextForm(key), "remoteJID: \"1@s.whatsapp.net\" fromMe: false ID: \"ABC\"");
}

TEST(TextForm, KeepsSchemaNamesThatAreCppKeywords) {
  WAWebProtobufsWa6::HandshakeMessage handshake;
  handshake.mutable_serverhello()->set_static_("k");
  EXPECT_EQ(TextForm(handshake), "serverHello { static: \"k\" }");
}

TEST(TextForm, NamesEnumValuesAndPrintsUnlistedNumbers) {
  WACommon::Command command;
  command.set_commandtype(WACommon::Command_CommandType_SILENT);
  EXPECT_EQ(TextForm(command), "commandType: SILENT");
  command.set_commandtype(42);
  EXPECT_EQ(TextForm(command), "commandType: 42");

  WACommon::Mention mention;
  mention.set_mentiontype(0);
  EXPECT_EQ(TextForm(mention), "mentionType: PROFILE");
}

TEST(TextForm, PrintsUnknownFieldsByNumber) {
  WAWebProtobufsE2E::Message message;
  Unmarshal(varintField(140, 1), message);
  EXPECT_EQ(TextForm(message), "140: 1");
}

}  // namespace
