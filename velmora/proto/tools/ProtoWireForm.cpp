// Build-time step between the schema files and protoc's C++ generator.
//
// The schemas are proto2, whose enums are closed in the C++ runtime: a number
// an enum does not list would be moved to the unknown fields, reordered on
// re-encoding and would make a required enum field count as missing. WhatsApp
// peers send such numbers, and they must stay in the field as they came. So
// the C++ code is generated from a "wire form" of the schemas in which every
// enum-typed field is an int32 (the same varint on the wire) whose default is
// the enum's first listed value. The enums themselves stay declared, and the
// link from each such field to its enum is written out as a table that the
// runtime uses for reading, the text form and introspection.
//
// Usage: ProtoWireForm <schema.pb> <wire.pb> <table.cpp> [--code-size <file.proto>]...
//                      <file.proto>...
// schema.pb is a FileDescriptorSet of the schemas with their imports; the
// listed files are the ones to register at start, in dependency order. A file
// named after --code-size is generated as protoc's compact code (parsing and
// serialising through reflection); the bytes on the wire are the same.

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace pb = google::protobuf;

struct OpenEnumField {
  std::string field;
  std::string enumType;
};

// Rewrites the enum-typed fields of a message (and its nested messages).
void rewriteMessage(const pb::DescriptorPool& pool, const std::string& scope,
                    pb::DescriptorProto& message, std::vector<OpenEnumField>& table) {
  const std::string name = scope + "." + message.name();
  for (auto& field : *message.mutable_field()) {
    if (field.type() != pb::FieldDescriptorProto::TYPE_ENUM) continue;
    std::string typeName = field.type_name();
    if (!typeName.empty() && typeName.front() == '.') typeName.erase(0, 1);
    const pb::EnumDescriptor* enumType = pool.FindEnumTypeByName(typeName);
    if (enumType == nullptr) throw std::runtime_error("unresolved enum type " + typeName);
    table.push_back({name + "." + field.name(), enumType->full_name()});
    field.set_type(pb::FieldDescriptorProto::TYPE_INT32);
    field.clear_type_name();
    // An absent field reads as the first value listed, which is not always 0.
    const int first = enumType->value(0)->number();
    if (field.label() != pb::FieldDescriptorProto::LABEL_REPEATED && first != 0) {
      field.set_default_value(std::to_string(first));
    }
  }
  for (auto& nested : *message.mutable_nested_type())
    rewriteMessage(pool, name, nested, table);
}

std::string cppString(const std::string& text) {
  return "\"" + text + "\"";
}

// The name protoc gives a file's descriptor table: every character of the
// file name that is not a letter or digit written as "_" and its hex code.
std::string descriptorTable(const std::string& file) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string name = "descriptor_table_";
  for (unsigned char c : file) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      name.push_back(static_cast<char>(c));
    } else {
      name.push_back('_');
      if (c >= 16) name.push_back(hex[c >> 4]);
      name.push_back(hex[c & 15]);
    }
  }
  return name;
}

int run(int argc, char** argv) {
  std::vector<std::string> files;
  std::set<std::string> codeSize;
  for (int i = 4; i < argc; ++i) {
    if (std::string(argv[i]) == "--code-size" && i + 1 < argc) {
      codeSize.insert(argv[++i]);
    } else {
      files.emplace_back(argv[i]);
    }
  }
  if (argc < 5 || files.empty()) {
    std::cerr << "usage: ProtoWireForm <schema.pb> <wire.pb> <table.cpp> "
                 "[--code-size <file.proto>]... <file.proto>...\n";
    return 2;
  }
  pb::FileDescriptorSet set;
  {
    std::ifstream in(argv[1], std::ios::binary);
    if (!in || !set.ParseFromIstream(&in)) {
      std::cerr << "cannot read descriptor set " << argv[1] << "\n";
      return 1;
    }
  }
  pb::DescriptorPool pool;
  for (const auto& file : set.file()) {
    if (pool.BuildFile(file) == nullptr) {
      std::cerr << "cannot build " << file.name() << "\n";
      return 1;
    }
  }

  std::vector<OpenEnumField> table;
  for (auto& file : *set.mutable_file()) {
    for (auto& message : *file.mutable_message_type())
      rewriteMessage(pool, file.package(), message, table);
    if (codeSize.erase(file.name()) > 0)
      file.mutable_options()->set_optimize_for(pb::FileOptions::CODE_SIZE);
  }
  if (!codeSize.empty()) {
    std::cerr << "not a schema file: " << *codeSize.begin() << "\n";
    return 1;
  }

  {
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    if (!out || !set.SerializeToOstream(&out)) {
      std::cerr << "cannot write " << argv[2] << "\n";
      return 1;
    }
  }

  std::ostringstream cpp;
  // The table names protoc's descriptor table of each file rather than one
  // of its messages: declaring the tables needs none of the generated
  // headers, which all together take seconds to parse.
  cpp << "// Generated at build time from the schema files; do not edit.\n\n"
      << "#include \"velmora/proto/GeneratedTables.hpp\"\n\n";
  std::ostringstream entries;
  for (const auto& file : files) {
    const pb::FileDescriptor* descriptor = pool.FindFileByName(file);
    if (descriptor == nullptr) {
      std::cerr << "file " << file << " is not in the descriptor set\n";
      return 1;
    }
    const std::string table = descriptorTable(file);
    cpp << "extern const ::google::protobuf::internal::DescriptorTable " << table << ";\n";
    entries << "      {" << cppString(file) << ", &::" << table << "},\n";
  }
  cpp << "\nnamespace velmora::proto::detail {\n\n"
      << "const std::vector<SchemaFile>& schemaFiles() {\n"
      << "  static const std::vector<SchemaFile> files{\n"
      << entries.str() << "  };\n  return files;\n}\n\n"
      << "const std::vector<OpenEnumField>& openEnumFields() {\n"
      << "  static const std::vector<OpenEnumField> fields{\n";
  for (const auto& entry : table) {
    cpp << "      {" << cppString(entry.field) << ", " << cppString(entry.enumType) << "},\n";
  }
  cpp << "  };\n  return fields;\n}\n\n}  // namespace velmora::proto::detail\n";

  std::ofstream out(argv[3], std::ios::trunc);
  out << cpp.str();
  if (!out) {
    std::cerr << "cannot write " << argv[3] << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}
