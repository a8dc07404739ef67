// A small subset of JSON Schema for tool arguments, with its own validator
// whose failure texts reach agents as E_INVALID_ARGUMENTS failures.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "HubletJSON/JSON.hpp"
#include "ParlorixCore/Regex.hpp"

namespace parlorix {

class Schema {
 public:
  struct String;
  struct Integer;
  struct Number;
  struct Boolean;
  struct Array;
  struct Object;
  struct OneOf;
  struct Any;
  using Case = std::variant<String, Integer, Number, Boolean, Array, Object, OneOf, Any>;

  Schema(String value);
  Schema(Integer value);
  Schema(Number value);
  Schema(Boolean value);
  Schema(Array value);
  Schema(Object value);
  Schema(OneOf value);
  Schema(Any value);

  // The cases in their associated-value order, for building schemas in code.
  static Schema string(std::optional<std::string> description = std::nullopt,
                       std::optional<std::vector<std::string>> enumeration = std::nullopt,
                       std::optional<std::string> pattern = std::nullopt);
  static Schema integer(std::optional<std::string> description = std::nullopt,
                        std::optional<std::int64_t> minimum = std::nullopt,
                        std::optional<std::int64_t> maximum = std::nullopt);
  static Schema number(std::optional<std::string> description = std::nullopt,
                       std::optional<double> minimum = std::nullopt,
                       std::optional<double> maximum = std::nullopt);
  static Schema boolean(std::optional<std::string> description = std::nullopt);
  static Schema array(Schema of, std::optional<std::string> description = std::nullopt,
                      std::optional<std::int64_t> minItems = std::nullopt,
                      std::optional<std::int64_t> maxItems = std::nullopt);
  static Schema object(std::vector<std::pair<std::string, Schema>> properties,
                       std::vector<std::string> required = {},
                       std::optional<std::string> description = std::nullopt);
  static Schema oneOf(std::vector<Schema> alternatives,
                      std::optional<std::string> description = std::nullopt);
  static Schema any(std::optional<std::string> description = std::nullopt);

  const Case& value() const;

  // The JSON Schema form.
  hublet::JSON json() const;
  // Throws ParlorixError (E_INVALID_ARGUMENTS) with "<path>: <reason>" for the
  // first failure found.
  void validate(const hublet::JSON& value, const std::string& path) const;

  friend bool operator==(const Schema& a, const Schema& b) { return a.json() == b.json(); }

 private:
  // Where a value stands under the path given to `validate`, spelled out
  // only for a failure's text.
  struct Path;
  void check(const hublet::JSON& value, const Path& path) const;

  std::shared_ptr<const Case> case_;
  // A string's pattern, compiled once with the schema: none when it has
  // none, an empty one when it does not compile (which accepts nothing).
  std::shared_ptr<const std::optional<Regex>> pattern_;
};

struct Schema::String {
  std::optional<std::string> description;
  // The allowed texts.
  std::optional<std::vector<std::string>> enumeration;
  // A regular expression (ICU syntax) searched for anywhere in the text.
  std::optional<std::string> pattern;
};

struct Schema::Integer {
  std::optional<std::string> description;
  std::optional<std::int64_t> minimum;
  std::optional<std::int64_t> maximum;
};

struct Schema::Number {
  std::optional<std::string> description;
  std::optional<double> minimum;
  std::optional<double> maximum;
};

struct Schema::Boolean {
  std::optional<std::string> description;
};

struct Schema::Array {
  Schema of;
  std::optional<std::string> description;
  std::optional<std::int64_t> minItems;
  std::optional<std::int64_t> maxItems;
};

struct Schema::Object {
  // In their order; when two share a name the first applies.
  std::vector<std::pair<std::string, Schema>> properties;
  std::vector<std::string> required;
  std::optional<std::string> description;
};

struct Schema::OneOf {
  std::vector<Schema> alternatives;
  std::optional<std::string> description;
};

struct Schema::Any {
  std::optional<std::string> description;
};

inline const Schema::Case& Schema::value() const {
  return *case_;
}

}  // namespace parlorix
