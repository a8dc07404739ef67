#include "velmora/proto/Registry.hpp"

#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "velmora/proto/GeneratedTables.hpp"

namespace velmora::proto {

namespace {

namespace pb = google::protobuf;

struct Tables {
  std::vector<const pb::FileDescriptor*> files;
  std::unordered_map<const pb::FieldDescriptor*, const pb::EnumDescriptor*> enumFields;
};

Tables& tables() {
  static Tables instance;
  return instance;
}

std::once_flag registered;

void build() {
  const pb::DescriptorPool* pool = pb::DescriptorPool::generated_pool();
  Tables& t = tables();
  for (const auto& file : detail::schemaFiles()) {
    const pb::FileDescriptor* descriptor = pool->FindFileByName(std::string(file.path));
    if (descriptor == nullptr)
      throw std::logic_error("schema file not linked: " + std::string(file.path));
    t.files.push_back(descriptor);
  }
  for (const auto& entry : detail::openEnumFields()) {
    const pb::FieldDescriptor* field = pool->FindFieldByName(std::string(entry.field));
    const pb::EnumDescriptor* enumType = pool->FindEnumTypeByName(std::string(entry.enumType));
    if (field == nullptr || enumType == nullptr) {
      throw std::logic_error("open enum field not found: " + std::string(entry.field));
    }
    t.enumFields.emplace(field, enumType);
  }
}

}  // namespace

void RegisterAll() {
  std::call_once(registered, build);
}

const std::vector<const pb::FileDescriptor*>& RegisteredFiles() {
  RegisterAll();
  return tables().files;
}

const pb::EnumDescriptor* EnumType(const pb::FieldDescriptor* field) {
  RegisterAll();
  const auto& fields = tables().enumFields;
  auto found = fields.find(field);
  return found == fields.end() ? nullptr : found->second;
}

std::string EnumValueText(const pb::EnumDescriptor* enumType, int number) {
  if (enumType != nullptr) {
    if (const pb::EnumValueDescriptor* value = enumType->FindValueByNumber(number))
      return value->name();
  }
  return std::to_string(number);
}

}  // namespace velmora::proto
