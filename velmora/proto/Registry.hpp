#pragma once

#include <google/protobuf/descriptor.h>

#include <string>
#include <vector>

namespace velmora::proto {

// Registers every schema file in the process-wide pool, each after the files
// it imports, and builds the tables of the open enum fields. Call it once at
// start before anything is encoded or decoded; later calls do nothing. Thread
// safe; afterwards the registry is only read.
void RegisterAll();

// The schema files in the order they were registered (RegisterAll first).
const std::vector<const google::protobuf::FileDescriptor*>& RegisteredFiles();

// The schema's enum type of a field. Enum fields are held as int32 in the
// generated code (so that a number the enum does not list is kept as it came);
// this gives the enum that the schema declares for them. Null for a field
// whose schema type is not an enum.
const google::protobuf::EnumDescriptor* EnumType(const google::protobuf::FieldDescriptor* field);

// The name that enumType gives to number, or the number as text when the enum
// does not list it.
std::string EnumValueText(const google::protobuf::EnumDescriptor* enumType, int number);

}  // namespace velmora::proto
