#include "HubletJSON/JSONTextWriter.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "HubletJSON/JSNumber.hpp"
#include "HubletJSON/UTF8.hpp"
#include "HubletJSON/Written.hpp"

namespace hublet {

namespace {

[[noreturn]] void misuse(const char* what) {
  throw std::logic_error(std::string("JSONTextWriter: ") + what);
}

JSON::Kind kindOfText(char first) {
  switch (first) {
    case '{':
      return JSON::Kind::object;
    case '[':
      return JSON::Kind::array;
    case '"':
      return JSON::Kind::string;
    case 't':
    case 'f':
      return JSON::Kind::boolean;
    case 'n':
      return JSON::Kind::null;
    default:
      return JSON::Kind::number;
  }
}

// A key this long or shorter, with nothing to escape, is composed with its
// comma, quotes and colon before one append: a page of messages writes
// thousands of short keys, and appending each piece apart cost more than
// the copying.
constexpr std::size_t shortKey = 60;

bool needsNoEscape(std::string_view text) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  return detail::skipPlainASCII(p, p + text.size()) == p + text.size();
}

// Copies a short text with copies of a fixed size, which the compiler
// makes plain moves, rather than a call for every key: two that overlap
// when it is longer than one.
void copyShort(char* to, std::string_view text) {
  const auto* from = text.data();
  const auto size = text.size();
  auto two = [&]<std::size_t width>() {
    std::memcpy(to, from, width);
    std::memcpy(to + size - width, from + size - width, width);
  };
  if (size >= 16) {
    std::memcpy(to, from, size);
  } else if (size >= 8) {
    two.template operator()<8>();
  } else if (size >= 4) {
    two.template operator()<4>();
  } else {
    for (std::size_t i = 0; i < size; ++i)
      to[i] = from[i];
  }
}

// The comma when one is due, then the short plain key quoted and its
// colon, appended at once.
void appendShortKey(std::string& into, bool comma, std::string_view key) {
  char composed[shortKey + 4];
  std::size_t n = 0;
  if (comma) composed[n++] = ',';
  composed[n++] = '"';
  copyShort(composed + n, key);
  n += key.size();
  composed[n++] = '"';
  composed[n++] = ':';
  into.append(composed, n);
}

}  // namespace

JSONTextWriter::JSONTextWriter(std::size_t capacity) {
  reserve(capacity);
}

void JSONTextWriter::reserve(std::size_t more) {
  text_.reserve(text_.size() + more);
}

void JSONTextWriter::beforeValue() {
  if (open_.empty()) {
    if (done_) misuse("a second value");
    return;
  }
  if (open_.back() == '{') {
    if (!keyed_) misuse("a member without a key");
    keyed_ = false;
    return;
  }
  if (!first_) text_.push_back(',');
  first_ = false;
}

void JSONTextWriter::afterValue() {
  if (open_.empty()) done_ = true;
}

void JSONTextWriter::beginObject() {
  beforeValue();
  text_.push_back('{');
  open_.push_back('{');
  first_ = true;
}

void JSONTextWriter::beginArray() {
  beforeValue();
  text_.push_back('[');
  open_.push_back('[');
  first_ = true;
}

void JSONTextWriter::close(char open, char end) {
  if (open_.empty() || open_.back() != open) misuse("an end of what is not open");
  if (keyed_) misuse("a key without a value");
  text_.push_back(end);
  open_.pop_back();
  // The container just closed is a member of the one around it.
  first_ = false;
  afterValue();
}

void JSONTextWriter::endObject() {
  close('{', '}');
}

void JSONTextWriter::endArray() {
  close('[', ']');
}

void JSONTextWriter::key(std::string_view key) {
  if (open_.empty() || open_.back() != '{') misuse("a key outside an object");
  if (keyed_) misuse("a key without a value");
  // Only a key that starts with a digit can be an index: most keys pass on
  // their first byte.
  if (!key.empty() && key.front() >= '0' && key.front() <= '9' && detail::arrayIndex(key))
    misuse("an array-index key");
  const bool comma = !first_;
  first_ = false;
  keyed_ = true;
  if (key.size() <= shortKey && needsNoEscape(key)) {
    appendShortKey(text_, comma, key);
    return;
  }
  if (comma) text_.push_back(',');
  JSON::quote(key, text_);
  text_.push_back(':');
}

void JSONTextWriter::value(std::nullptr_t) {
  beforeValue();
  text_.append("null");
  afterValue();
}

void JSONTextWriter::value(bool b) {
  beforeValue();
  text_.append(b ? "true" : "false");
  afterValue();
}

void JSONTextWriter::value(double d) {
  beforeValue();
  if (std::isfinite(d)) {
    detail::appendJSNumber(text_, d);
  } else {
    text_.append("null");
  }
  afterValue();
}

void JSONTextWriter::value(std::string_view text) {
  beforeValue();
  JSON::quote(text, text_);
  afterValue();
}

void JSONTextWriter::value(const JSON& json) {
  beforeValue();
  json.write(text_, 0, 0);
  afterValue();
}

JSON JSONTextWriter::finish() {
  std::string text = finishText();
  const JSON::Kind kind = kindOfText(text.front());
  return JSON(std::make_shared<const detail::WrittenJSON>(std::move(text), kind));
}

std::string JSONTextWriter::finishText() {
  if (!done_) misuse("an unfinished value");
#ifndef NDEBUG
  // What the checks above promise, proved where it costs nothing that counts.
  (void)JSON::parse(text_);
#endif
  std::string text = std::move(text_);
  text_.clear();
  open_.clear();
  first_ = true;
  keyed_ = false;
  done_ = false;
  return text;
}

}  // namespace hublet
