#include <gtest/gtest.h>

#include <functional>

#include "WireBytes.hpp"
#include "velmora/proto/Codec.hpp"
#include "velmora/proto/Registry.hpp"
#include "velmora/proto/TextForm.hpp"
#include "waCommon/WACommon.pb.h"
#include "waDeviceCapabilities/WAWebProtobufsDeviceCapabilities.pb.h"
#include "waE2E/WAWebProtobufsE2E.pb.h"
#include "waHistorySync/WAWebProtobufsHistorySync.pb.h"
#include "waWa6/WAWebProtobufsWa6.pb.h"

namespace {

namespace pb = google::protobuf;
using velmora::proto::Marshal;
using velmora::proto::TextForm;
using velmora::proto::Unmarshal;
using velmora::proto::testing::bytesField;
using velmora::proto::testing::varintField;

TEST(OpenEnum, UnlistedNumberIsKeptPrintedAndWrittenBack) {
  const std::string bytes("\x08\x05", 2);
  WACommon::Mention mention;
  Unmarshal(bytes, mention);
  EXPECT_TRUE(mention.has_mentiontype());
  EXPECT_EQ(mention.mentiontype(), 5);
  EXPECT_NE(static_cast<WACommon::Mention_MentionType>(mention.mentiontype()),
            WACommon::Mention_MentionType_PROFILE);
  EXPECT_EQ(mention.unknown_fields().field_count(), 0);
  EXPECT_EQ(TextForm(mention), "mentionType: 5");
  EXPECT_EQ(Marshal(mention), bytes);
}

TEST(OpenEnum, UnlistedProtocolMessageTypeIsNotARevocation) {
  WAWebProtobufsE2E::ProtocolMessage unlisted;
  Unmarshal(varintField(2, 99), unlisted);
  EXPECT_TRUE(unlisted.has_type());
  EXPECT_EQ(unlisted.type(), 99);
  EXPECT_NE(unlisted.type(), WAWebProtobufsE2E::ProtocolMessage_Type_REVOKE);

  WAWebProtobufsE2E::ProtocolMessage absent;
  Unmarshal("", absent);
  EXPECT_FALSE(absent.has_type());
  EXPECT_EQ(absent.type(), WAWebProtobufsE2E::ProtocolMessage_Type_REVOKE);
}

TEST(OpenEnum, RequiredEnumFieldWithUnlistedNumberDecodes) {
  const std::string bytes = varintField(1, 7);
  WAWebProtobufsHistorySync::HistorySync sync;
  ASSERT_NO_THROW(Unmarshal(bytes, sync));
  EXPECT_TRUE(sync.has_synctype());
  EXPECT_EQ(sync.synctype(), 7);
  EXPECT_EQ(Marshal(sync), bytes);
  EXPECT_EQ(TextForm(sync), "syncType: 7");
}

TEST(OpenEnum, NegativeAndLargeNumbersRoundTrip) {
  for (std::int64_t number : {-1LL, 2147483647LL, -2147483648LL}) {
    WACommon::Mention mention;
    mention.set_mentiontype(static_cast<std::int32_t>(number));
    WACommon::Mention back;
    Unmarshal(Marshal(mention), back);
    EXPECT_EQ(back.mentiontype(), number);
  }
}

TEST(OpenEnum, RepeatedEnumKeepsEveryElementInOrder) {
  // Not packed: one record per element, the unlisted 9 between listed ones.
  const std::string inner = varintField(1, 1) + varintField(1, 9) + varintField(1, 0);
  const std::string bytes = bytesField(10, inner);
  WAWebProtobufsDeviceCapabilities::DeviceCapabilities capabilities;
  Unmarshal(bytes, capabilities);
  const auto& products = capabilities.reversehistorysync().enabledproducts();
  ASSERT_EQ(products.size(), 3);
  EXPECT_EQ(products[1], 9);
  EXPECT_EQ(Marshal(capabilities), bytes);
  EXPECT_EQ(TextForm(capabilities),
            "reverseHistorySync { enabledProducts: HATCH enabledProducts: 9 enabledProducts: "
            "PRODUCT_UNSPECIFIED }");
}

TEST(OpenEnum, AbsentFieldReadsAsTheFirstListedValue) {
  WACommon::Command command;
  Unmarshal("", command);
  EXPECT_FALSE(command.has_commandtype());
  EXPECT_EQ(command.commandtype(), WACommon::Command_CommandType_EVERYONE);
  EXPECT_EQ(command.commandtype(), 1);

  // Listed order is not numeric order: the first listed value is the default.
  WAWebProtobufsWa6::HandshakeMessage_ClientHello hello;
  EXPECT_EQ(hello.pqmode(),
            WAWebProtobufsWa6::HandshakeMessage_HandshakePqMode_HANDSHAKE_PQ_MODE_UNKNOWN);

  // Clearing a field goes back to the first listed value too.
  command.set_commandtype(WACommon::Command_CommandType_AI);
  command.clear_commandtype();
  EXPECT_EQ(command.commandtype(), 1);
  EXPECT_EQ(Marshal(command), "");
}

// Every singular enum field of every message, read absent through reflection,
// gives its enum's first listed value (31 enums do not start with 0).
TEST(OpenEnum, EveryAbsentEnumFieldReadsItsFirstListedValue) {
  const pb::DescriptorPool* pool = pb::DescriptorPool::generated_pool();
  pb::MessageFactory* factory = pb::MessageFactory::generated_factory();
  int checked = 0;
  int nonZero = 0;
  std::function<void(const pb::Descriptor*)> walk = [&](const pb::Descriptor* type) {
    const pb::Message* empty = factory->GetPrototype(type);
    for (int i = 0; i < type->field_count(); ++i) {
      const pb::FieldDescriptor* field = type->field(i);
      const pb::EnumDescriptor* enumType = velmora::proto::EnumType(field);
      if (enumType == nullptr || field->is_repeated()) continue;
      ++checked;
      const int first = enumType->value(0)->number();
      if (first != 0) ++nonZero;
      EXPECT_EQ(empty->GetReflection()->GetInt32(*empty, field), first) << field->full_name();
    }
    for (int i = 0; i < type->nested_type_count(); ++i)
      walk(type->nested_type(i));
  };
  for (const auto* file : velmora::proto::RegisteredFiles()) {
    for (int i = 0; i < file->message_type_count(); ++i)
      walk(file->message_type(i));
  }
  EXPECT_EQ(checked, 305);
  EXPECT_EQ(nonZero, 28);
  ASSERT_NE(
      pool->FindMessageTypeByName("WAWebProtobufsE2E.ContextInfo.ForwardedNewsletterMessageInfo"),
      nullptr);
  WAWebProtobufsE2E::ContextInfo_ForwardedNewsletterMessageInfo newsletter;
  EXPECT_EQ(newsletter.contenttype(),
            WAWebProtobufsE2E::ContextInfo_ForwardedNewsletterMessageInfo_ContentType_UPDATE);
}

}  // namespace
