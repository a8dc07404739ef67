#include "ParlorixCore/Arguments.hpp"

#include <cmath>

#include "ParlorixCore/ErrorCode.hpp"

namespace parlorix {

namespace {

[[noreturn]] void reject(std::string message) {
  throw ParlorixError(ErrorCode::invalidArguments, std::move(message),
                      std::string(hint(ErrorCode::invalidArguments)));
}

std::string named(std::string_view name, std::string_view reason) {
  return std::string(name) + ": " + std::string(reason);
}

}  // namespace

Arguments::Arguments(const hublet::JSON& value) {
  if (const auto* object = value.objectValue()) raw = *object;
}

std::optional<hublet::JSON> Arguments::json(std::string_view name) const {
  if (const auto* value = raw.get(name)) return *value;
  return std::nullopt;
}

std::optional<std::string> Arguments::string(std::string_view name) const {
  const auto* value = raw.get(name);
  if (!value) return std::nullopt;
  if (const auto* text = value->stringValue()) return *text;
  reject(named(name, "expected a string"));
}

std::string Arguments::requireString(std::string_view name) const {
  if (!raw.has(name)) reject("missing \"" + std::string(name) + "\"");
  return *string(name);
}

std::optional<std::int64_t> Arguments::integer(std::string_view name) const {
  const auto* value = raw.get(name);
  if (!value) return std::nullopt;
  auto number = value->numberValue();
  if (!number || std::round(*number) != *number || std::fabs(*number) >= 9e15) {
    reject(named(name, "expected an integer"));
  }
  return static_cast<std::int64_t>(*number);
}

std::optional<double> Arguments::number(std::string_view name) const {
  const auto* value = raw.get(name);
  if (!value) return std::nullopt;
  if (auto number = value->numberValue()) return *number;
  reject(named(name, "expected a number"));
}

std::optional<bool> Arguments::boolean(std::string_view name) const {
  const auto* value = raw.get(name);
  if (!value) return std::nullopt;
  if (auto b = value->boolValue()) return *b;
  reject(named(name, "expected true or false"));
}

std::optional<std::vector<std::string>> Arguments::strings(std::string_view name) const {
  const auto* value = raw.get(name);
  if (!value) return std::nullopt;
  const auto* array = value->arrayValue();
  if (!array) reject(named(name, "expected an array of strings"));
  std::vector<std::string> texts;
  texts.reserve(array->size());
  for (const auto& element : *array) {
    const auto* text = element.stringValue();
    if (!text) reject(named(name, "expected an array of strings"));
    texts.push_back(*text);
  }
  return texts;
}

}  // namespace parlorix
