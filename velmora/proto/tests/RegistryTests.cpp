#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "velmora/proto/Registry.hpp"

namespace {

namespace pb = google::protobuf;
using velmora::proto::EnumType;
using velmora::proto::RegisteredFiles;

struct ExpectedFile {
  std::string path;
  std::string package;
  int messages;
  int enums;
  std::vector<std::string> imports;
};

// The schema files in dependency order, with their messages (nested ones
// included), enums and imports in the order each file declares them.
const std::vector<ExpectedFile>& expectedFiles() {
  static const std::string media = "instamadilloCoreTypeMedia/InstamadilloCoreTypeMedia.proto";
  static const std::string common = "waCommon/WACommon.proto";
  static const std::vector<ExpectedFile> files{
      {"instamadilloDeleteMessage/InstamadilloDeleteMessage.proto",
       "InstamadilloDeleteMessage",
       1,
       0,
       {}},
      {"waAea/WAWebProtobufsAea.proto", "WAWebProtobufsAea", 1, 1, {}},
      {"instamadilloCoreTypeActionLog/InstamadilloCoreTypeActionLog.proto",
       "InstamadilloCoreTypeActionLog",
       2,
       0,
       {}},
      {"waMmsRetry/WAMmsRetry.proto", "WAMmsRetry", 2, 1, {}},
      {"waLidMigrationSyncPayload/WAWebProtobufLidMigrationSyncPayload.proto",
       "WAWebProtobufLidMigrationSyncPayload",
       2,
       0,
       {}},
      {"waCert/WACert.proto", "WACert", 5, 0, {}},
      {"instamadilloCoreTypeAdminMessage/InstamadilloCoreTypeAdminMessage.proto",
       "InstamadilloCoreTypeAdminMessage",
       2,
       1,
       {}},
      {"waUserPassword/WAWebProtobufsUserPassword.proto", "WAWebProtobufsUserPassword", 3, 2, {}},
      {"waChatLockSettings/WAWebProtobufsChatLockSettings.proto",
       "WAWebProtobufsChatLockSettings",
       1,
       0,
       {"waUserPassword/WAWebProtobufsUserPassword.proto"}},
      {"waAdv/WAAdv.proto", "WAAdv", 5, 1, {}},
      {common, "WACommon", 7, 4, {}},
      {"waMultiDevice/WAMultiDevice.proto", "WAMultiDevice", 11, 0, {}},
      {"waVnameCert/WAWebProtobufsVnameCert.proto", "WAWebProtobufsVnameCert", 6, 5, {}},
      {"waServerSync/WAWebProtobufsServerSync.proto", "WAWebProtobufsServerSync", 14, 1, {}},
      {"waMsgTransport/WAMsgTransport.proto", "WAMsgTransport", 11, 1, {common}},
      {"waStatusAttributions/WAStatusAttributions.proto", "WAStatusAttributions", 8, 5, {}},
      {"waMsgApplication/WAMsgApplication.proto", "WAMsgApplication", 10, 2, {common}},
      {"waDeviceCapabilities/WAWebProtobufsDeviceCapabilities.proto",
       "WAWebProtobufsDeviceCapabilities",
       11,
       4,
       {}},
      {media, "InstamadilloCoreTypeMedia", 11, 3, {}},
      {"instamadilloCoreTypeCollection/InstamadilloCoreTypeCollection.proto",
       "InstamadilloCoreTypeCollection",
       1,
       0,
       {media}},
      {"instamadilloCoreTypeLink/InstamadilloCoreTypeLink.proto",
       "InstamadilloCoreTypeLink",
       3,
       0,
       {media}},
      {"instamadilloCoreTypeText/InstamadilloCoreTypeText.proto",
       "InstamadilloCoreTypeText",
       5,
       1,
       {media}},
      {"instamadilloSupplementMessage/InstamadilloSupplementMessage.proto",
       "InstamadilloSupplementMessage",
       8,
       0,
       {media}},
      {"waCompanionReg/WACompanionReg.proto", "WACompanionReg", 10, 1, {}},
      {"instamadilloXmaContentRef/InstamadilloXmaContentRef.proto",
       "InstamadilloXmaContentRef",
       13,
       3,
       {}},
      {"instamadilloAddMessage/InstamadilloAddMessage.proto",
       "InstamadilloAddMessage",
       11,
       1,
       {"instamadilloCoreTypeActionLog/InstamadilloCoreTypeActionLog.proto",
        "instamadilloCoreTypeAdminMessage/InstamadilloCoreTypeAdminMessage.proto",
        "instamadilloCoreTypeCollection/InstamadilloCoreTypeCollection.proto",
        "instamadilloCoreTypeLink/InstamadilloCoreTypeLink.proto", media,
        "instamadilloCoreTypeText/InstamadilloCoreTypeText.proto",
        "instamadilloXmaContentRef/InstamadilloXmaContentRef.proto"}},
      {"instamadilloTransportPayload/InstamadilloTransportPayload.proto",
       "InstamadilloTransportPayload",
       2,
       1,
       {"instamadilloAddMessage/InstamadilloAddMessage.proto",
        "instamadilloDeleteMessage/InstamadilloDeleteMessage.proto",
        "instamadilloSupplementMessage/InstamadilloSupplementMessage.proto"}},
      {"waArmadilloXMA/WAArmadilloXMA.proto", "WAArmadilloXMA", 2, 5, {common}},
      {"waMediaTransport/WAMediaTransport.proto", "WAMediaTransport", 25, 4, {common}},
      {"waAICommonDeprecated/WAAICommonDeprecated.proto", "WAAICommonDeprecated", 16, 6, {}},
      {"waConsumerApplication/WAConsumerApplication.proto",
       "WAConsumerApplication",
       33,
       3,
       {common}},
      {"waWa6/WAWebProtobufsWa6.proto", "WAWebProtobufsWa6", 12, 13, {}},
      {"waArmadilloApplication/WAArmadilloApplication.proto",
       "WAArmadilloApplication",
       33,
       8,
       {"waArmadilloXMA/WAArmadilloXMA.proto", common}},
      {"waAICommon/WAWebProtobufsAICommon.proto", "WAWebProtobufsAICommon", 83, 34, {common}},
      {"waSyncAction/WAWebProtobufSyncAction.proto",
       "WAWebProtobufSyncAction",
       105,
       30,
       {"waChatLockSettings/WAWebProtobufsChatLockSettings.proto",
        "waDeviceCapabilities/WAWebProtobufsDeviceCapabilities.proto", common}},
      {"waSyncdSnapshotRecovery/WAWebProtobufsSyncdSnapshotRecovery.proto",
       "WAWebProtobufsSyncdSnapshotRecovery",
       3,
       0,
       {"waSyncAction/WAWebProtobufSyncAction.proto"}},
      {"waE2E/WAWebProtobufsE2E.proto",
       "WAWebProtobufsE2E",
       235,
       84,
       {"waAICommon/WAWebProtobufsAICommon.proto",
        "waAICommonDeprecated/WAAICommonDeprecated.proto", "waAdv/WAAdv.proto",
        "waAea/WAWebProtobufsAea.proto", "waCompanionReg/WACompanionReg.proto",
        "waMmsRetry/WAMmsRetry.proto", common, "waServerSync/WAWebProtobufsServerSync.proto",
        "waStatusAttributions/WAStatusAttributions.proto"}},
      {"waWeb/WAWebProtobufsWeb.proto",
       "WAWebProtobufsWeb",
       31,
       10,
       {"waE2E/WAWebProtobufsE2E.proto", common}},
      {"waHistorySync/WAWebProtobufsHistorySync.proto",
       "WAWebProtobufsHistorySync",
       18,
       8,
       {"waSyncAction/WAWebProtobufSyncAction.proto",
        "waChatLockSettings/WAWebProtobufsChatLockSettings.proto", "waE2E/WAWebProtobufsE2E.proto",
        common, "waWeb/WAWebProtobufsWeb.proto"}},
  };
  return files;
}

struct Counts {
  int messages = 0;
  int enums = 0;
  int fields = 0;
  int required = 0;
  int packed = 0;
  int oneofMessages = 0;
  int enumsNotStartingAtZero = 0;
};

void countEnum(const pb::EnumDescriptor* e, Counts& counts) {
  ++counts.enums;
  if (e->value(0)->number() != 0) ++counts.enumsNotStartingAtZero;
}

void countMessage(const pb::Descriptor* m, Counts& counts) {
  ++counts.messages;
  if (m->oneof_decl_count() > 0) ++counts.oneofMessages;
  for (int i = 0; i < m->field_count(); ++i) {
    const pb::FieldDescriptor* f = m->field(i);
    ++counts.fields;
    if (f->is_required()) ++counts.required;
    if (f->is_packed()) ++counts.packed;
  }
  for (int i = 0; i < m->enum_type_count(); ++i)
    countEnum(m->enum_type(i), counts);
  for (int i = 0; i < m->nested_type_count(); ++i)
    countMessage(m->nested_type(i), counts);
}

Counts countFile(const pb::FileDescriptor* file) {
  Counts counts;
  for (int i = 0; i < file->enum_type_count(); ++i)
    countEnum(file->enum_type(i), counts);
  for (int i = 0; i < file->message_type_count(); ++i)
    countMessage(file->message_type(i), counts);
  return counts;
}

void forEachField(const std::function<void(const pb::FieldDescriptor*)>& visit) {
  std::function<void(const pb::Descriptor*)> walk = [&](const pb::Descriptor* m) {
    for (int i = 0; i < m->field_count(); ++i)
      visit(m->field(i));
    for (int i = 0; i < m->nested_type_count(); ++i)
      walk(m->nested_type(i));
  };
  for (const auto* file : RegisteredFiles()) {
    for (int i = 0; i < file->message_type_count(); ++i)
      walk(file->message_type(i));
  }
}

TEST(Registry, HoldsEveryFileWithItsImportsInDependencyOrder) {
  velmora::proto::RegisterAll();
  const auto& files = RegisteredFiles();
  ASSERT_EQ(files.size(), expectedFiles().size());
  std::set<std::string> seen;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const ExpectedFile& expected = expectedFiles()[i];
    const pb::FileDescriptor* file = files[i];
    SCOPED_TRACE(expected.path);
    EXPECT_EQ(file->name(), expected.path);
    EXPECT_EQ(file->package(), expected.package);
    EXPECT_EQ(file->syntax(), pb::FileDescriptor::SYNTAX_PROTO2);
    std::vector<std::string> imports;
    for (int d = 0; d < file->dependency_count(); ++d) {
      imports.push_back(file->dependency(d)->name());
      EXPECT_TRUE(seen.count(file->dependency(d)->name())) << "imported before it is registered";
    }
    EXPECT_EQ(imports, expected.imports);
    const Counts counts = countFile(file);
    EXPECT_EQ(counts.messages, expected.messages);
    EXPECT_EQ(counts.enums, expected.enums);
    EXPECT_EQ(file->service_count(), 0);
    EXPECT_EQ(file->extension_count(), 0);
    seen.insert(file->name());
  }
}

TEST(Registry, TotalsMatchTheSchemas) {
  Counts total;
  for (const auto* file : RegisteredFiles()) {
    const Counts c = countFile(file);
    total.messages += c.messages;
    total.enums += c.enums;
    total.fields += c.fields;
    total.required += c.required;
    total.packed += c.packed;
    total.oneofMessages += c.oneofMessages;
    total.enumsNotStartingAtZero += c.enumsNotStartingAtZero;
  }
  EXPECT_EQ(total.messages, 762);
  EXPECT_EQ(total.enums, 243);
  EXPECT_EQ(total.fields, 3399);
  EXPECT_EQ(total.required, 27);
  EXPECT_EQ(total.packed, 10);
  EXPECT_EQ(total.oneofMessages, 50);
  EXPECT_EQ(total.enumsNotStartingAtZero, 31);
}

TEST(Registry, RegisteringAgainChangesNothing) {
  const auto* before = &RegisteredFiles();
  const std::size_t size = before->size();
  velmora::proto::RegisterAll();
  EXPECT_EQ(&RegisteredFiles(), before);
  EXPECT_EQ(RegisteredFiles().size(), size);
}

// Enum fields are held as int32 so that unlisted numbers survive; the schema's
// enum type stays reachable for each of them, and only for them.
TEST(Registry, EveryEnumFieldKnowsItsSchemaEnum) {
  int enumFields = 0;
  forEachField([&](const pb::FieldDescriptor* field) {
    const pb::EnumDescriptor* enumType = EnumType(field);
    EXPECT_NE(field->type(), pb::FieldDescriptor::TYPE_ENUM) << field->full_name();
    if (enumType == nullptr) return;
    ++enumFields;
    EXPECT_EQ(field->type(), pb::FieldDescriptor::TYPE_INT32) << field->full_name();
    // The first value listed is what an absent field reads as.
    if (!field->is_repeated()) {
      EXPECT_EQ(field->default_value_int32(), enumType->value(0)->number()) << field->full_name();
    }
  });
  EXPECT_EQ(enumFields, 309);
  const auto* command =
      pb::DescriptorPool::generated_pool()->FindMessageTypeByName("WACommon.Command");
  ASSERT_NE(command, nullptr);
  EXPECT_EQ(EnumType(command->FindFieldByName("commandType"))->full_name(),
            "WACommon.Command.CommandType");
  EXPECT_EQ(EnumType(command->FindFieldByName("offset")), nullptr);
}

TEST(Registry, FieldNamesThatAreCppKeywordsKeepTheirSchemaNames) {
  std::set<std::string> names;
  forEachField([&](const pb::FieldDescriptor* field) { names.insert(field->name()); });
  for (const char* keyword : {"default", "delete", "namespace", "signed", "static"}) {
    EXPECT_TRUE(names.count(keyword)) << keyword;
  }
  EXPECT_TRUE(names.count("callLogMesssage"));
  EXPECT_TRUE(names.count("remoteJID"));
}

}  // namespace
