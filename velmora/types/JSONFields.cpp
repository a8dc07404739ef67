/*
 * Reads typed values out of a parsed JSON object, with the readers built on one another. Each
 * reader that takes a key reaches its value through field(), which folds absent and null into one
 * case, then asks for the kind it wants and throws wrongKind() if the value is of another.
 * lowerString, integerInString, jid and base64 start from string(), so they share its empty
 * default and its error.
 */
#include "velmora/types/JSONFields.hpp"

#include <charconv>
#include <cmath>

#include "velmora/util/Base64.hpp"
#include "velmora/util/Error.hpp"

namespace velmora::types::json {

namespace {

Error wrongKind(std::string_view key, std::string_view expected) {
  return Error("json: cannot read field \"" + std::string(key) + "\" as " + std::string(expected));
}

}  // namespace

// The result refers to what objectValue() points at, so the parsed value has to stay alive while
// its fields are read.
const hublet::JSONObject& object(const hublet::JSON& value, std::string_view what) {
  auto result = value.objectValue();
  if (result == nullptr) throw Error("json: " + std::string(what) + " must be an object");
  return *result;
}

const hublet::JSON* field(const hublet::JSONObject& object, std::string_view key) {
  auto value = object.get(key);
  if (value == nullptr || value->isNull()) return nullptr;
  return value;
}

std::string string(const hublet::JSONObject& object, std::string_view key) {
  auto value = field(object, key);
  if (value == nullptr) return {};
  auto text = value->stringValue();
  if (text == nullptr) throw wrongKind(key, "string");
  return *text;
}

std::string lowerString(const hublet::JSONObject& object, std::string_view key) {
  auto text = string(object, key);
  for (auto& c : text) {
    // 'Q' becomes 81 - 65 + 97 = 113, which is 'q'. Bytes outside A to Z, such as those of
    // multi-byte UTF-8 characters, stay as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::int64_t integer(const hublet::JSONObject& object, std::string_view key) {
  auto value = field(object, key);
  if (value == nullptr) return 0;
  // 3.5 fails because trunc gives 3, and NaN because it is unequal to itself; infinity passes that
  // test and fails the range. The upper bound is strict: it is 2^63, one more than the largest
  // int64.
  auto number = value->numberValue();
  // The range test comes first: converting a double beyond it is undefined.
  if (!number || std::trunc(*number) != *number || !(*number >= -9223372036854775808.0) ||
      !(*number < 9223372036854775808.0)) {
    throw wrongKind(key, "integer");
  }
  return static_cast<std::int64_t>(*number);
}

std::int64_t integerInString(const hublet::JSONObject& object, std::string_view key) {
  // A bare JSON number is an error here, since string() accepts a JSON string alone.
  auto text = string(object, key);
  if (text.empty()) return 0;
  std::int64_t result = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), result);
  // For "12a" parsing stops at the 'a', so end falls short of the text's end; a number too large
  // for 64 bits sets ec instead.
  if (ec != std::errc() || end != text.data() + text.size()) {
    throw wrongKind(key, "integer in a string");
  }
  return result;
}

bool boolean(const hublet::JSONObject& object, std::string_view key) {
  auto value = field(object, key);
  if (value == nullptr) return false;
  auto flag = value->boolValue();
  if (!flag) throw wrongKind(key, "boolean");
  return *flag;
}

JID jid(const hublet::JSONObject& object, std::string_view key) {
  return ParseJID(string(object, key));
}

std::vector<std::uint8_t> base64(const hublet::JSONObject& object, std::string_view key,
                                 bool urlUnpadded) {
  auto text = string(object, key);
  if (urlUnpadded) return util::base64Decode(text, util::Base64Alphabet::URL, false);
  return util::base64Decode(text);
}

std::vector<std::string> strings(const hublet::JSONObject& object, std::string_view key) {
  std::vector<std::string> out;
  auto value = field(object, key);
  if (value == nullptr) return out;
  auto array = value->arrayValue();
  if (array == nullptr) throw wrongKind(key, "list of strings");
  for (const auto& item : *array) {
    // Elements do not pass through field(), so one that is not a string fails the whole list
    // instead of becoming an empty text.
    auto text = item.stringValue();
    if (text == nullptr) throw wrongKind(key, "list of strings");
    out.push_back(*text);
  }
  return out;
}

}  // namespace velmora::types::json
