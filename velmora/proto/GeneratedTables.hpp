#pragma once

#include <string_view>
#include <vector>

namespace google::protobuf::internal {
struct DescriptorTable;
}

// Tables written at build time from the schema files (see tools/ProtoWireForm).
namespace velmora::proto::detail {

struct SchemaFile {
  std::string_view path;
  // protoc's descriptor table of the file: naming it links the file's
  // generated code in, and with it the file's entry in the generated pool.
  const google::protobuf::internal::DescriptorTable* table;
};

struct OpenEnumField {
  std::string_view field;     // full name of the field
  std::string_view enumType;  // full name of its enum in the schema
};

// Every schema file, each after the files it imports.
const std::vector<SchemaFile>& schemaFiles();
// Every field whose schema type is an enum; the generated code holds it as an
// int32 so that numbers the enum does not list survive decoding.
const std::vector<OpenEnumField>& openEnumFields();

}  // namespace velmora::proto::detail
