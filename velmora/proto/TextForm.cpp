#include "velmora/proto/TextForm.hpp"

#include <google/protobuf/text_format.h>

#include <memory>

#include "velmora/proto/GeneratedTables.hpp"
#include "velmora/proto/Registry.hpp"

namespace velmora::proto {

namespace {

namespace pb = google::protobuf;

// Prints the int32 that holds an enum field by the name of its enum value.
class EnumFieldPrinter final : public pb::TextFormat::FastFieldValuePrinter {
 public:
  explicit EnumFieldPrinter(const pb::EnumDescriptor* enumType) : enumType_(enumType) {}

  void PrintInt32(std::int32_t value, pb::TextFormat::BaseTextGenerator* generator) const override {
    generator->PrintString(EnumValueText(enumType_, value));
  }

 private:
  const pb::EnumDescriptor* enumType_;
};

std::unique_ptr<pb::TextFormat::Printer> makePrinter() {
  auto printer = std::make_unique<pb::TextFormat::Printer>();
  printer->SetSingleLineMode(true);
  printer->SetUseUtf8StringEscaping(true);
  const pb::DescriptorPool* pool = pb::DescriptorPool::generated_pool();
  for (const auto& entry : detail::openEnumFields()) {
    const pb::FieldDescriptor* field = pool->FindFieldByName(std::string(entry.field));
    auto* fieldPrinter = new EnumFieldPrinter(EnumType(field));
    // The printer owns what it accepts.
    if (!printer->RegisterFieldValuePrinter(field, fieldPrinter)) delete fieldPrinter;
  }
  return printer;
}

}  // namespace

std::string TextForm(const pb::Message& message) {
  RegisterAll();
  static const std::unique_ptr<pb::TextFormat::Printer> printer = makePrinter();
  std::string out;
  printer->PrintToString(message, &out);
  // Single-line mode leaves a blank after the last field.
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace velmora::proto
