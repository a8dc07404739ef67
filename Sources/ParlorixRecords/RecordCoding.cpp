/*
 * Holds the non-template half of the record coders: the error types, the text of a path, and the
 * checks that scalar values pass on their way in or out. Decoding checks end in fail, which turns
 * the Path into text and throws DecodingError, so a helper that returns has a valid value.
 * Encoding has no path and throws EncodingError.
 */
#include "ParlorixRecords/RecordCoding.hpp"

#include "HubletText/Base64.hpp"

namespace parlorix {

// The description is built once here, so what() can hand out a pointer that lives as long as the
// error.
DecodingError::DecodingError(std::string path, std::string reason)
    : path_(std::move(path)), reason_(std::move(reason)) {
  description_ = path_.empty() ? reason_ : path_ + ": " + reason_;
}

EncodingError::EncodingError(std::string reason) : reason_(std::move(reason)) {}

namespace coding {

namespace {

// 2001-01-01 00:00:00 UTC in Unix seconds.
constexpr std::int64_t kReferenceUnixSeconds = 978307200;
const Date kReferenceDate = Date(std::chrono::seconds(kReferenceUnixSeconds));

std::string_view kindName(const hublet::JSON& json) {
  switch (json.kind()) {
    case hublet::JSON::Kind::boolean:
      return "a boolean";
    case hublet::JSON::Kind::number:
      return "a number";
    case hublet::JSON::Kind::string:
      return "a string";
    case hublet::JSON::Kind::array:
      return "an array";
    case hublet::JSON::Kind::object:
      return "an object";
    case hublet::JSON::Kind::null:
      return "null";
  }
  return "a value";
}

}  // namespace

// Walks from the failing value up to the root, then writes the steps in reverse. The root has no
// parent and adds nothing, so its text is empty. Parents are raw pointers to Paths on the callers'
// stacks and must still be alive here.
std::string Path::text() const {
  std::vector<const Path*> chain;
  for (const Path* p = this; p && p->parent_; p = p->parent_)
    chain.push_back(p);
  std::string out;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const Path* p = *it;
    // Zero marks a key, so positions are stored one higher: element 2 is held as 3 and written as
    // [2].
    if (p->indexPlusOne_ > 0) {
      out += '[';
      out += std::to_string(p->indexPlusOne_ - 1);
      out += ']';
    } else {
      if (!out.empty()) out += '.';
      out += p->name_;
    }
  }
  return out;
}

void fail(const Path& path, std::string reason) {
  throw DecodingError(path.text(), std::move(reason));
}

void failType(const Path& path, std::string_view expected, const hublet::JSON& found) {
  std::string reason = "expected ";
  reason += expected;
  reason += ", found ";
  reason += kindName(found);
  fail(path, std::move(reason));
}

std::string base64Encode(std::span<const std::uint8_t> bytes) {
  return hublet::base64::encode(bytes);
}

std::optional<Bytes> base64Decode(std::string_view text) {
  // The loose form: a text whose last letter carries stray low bits still
  // reads, as it always has for records and stored values.
  auto decoded = hublet::base64::decode(text, {hublet::base64::Alphabet::standard, true, false});
  if (decoded.badByte) return std::nullopt;
  return std::move(decoded.bytes);
}

Bytes Coder<Bytes>::decode(const hublet::JSON& json, const Path& path) {
  if (auto bytes = base64Decode(stringValue(json, path))) return std::move(*bytes);
  fail(path, "expected Base64 text");
}

double finiteNumber(double value) {
  if (!std::isfinite(value)) throw EncodingError("a number that is not finite has no JSON form");
  return value;
}

// Dates before 2001 come out negative: the Unix epoch gives -978307200.
double dateSeconds(Date date) {
  return std::chrono::duration<double>(date - kReferenceDate).count();
}

Date dateFromSeconds(double seconds, const Path& path) {
  // The clock counts nanoseconds since 1970 in 64 bits (about 292 years either
  // side): both the offset from 2001 and the resulting Unix time must fit.
  constexpr double limit = 9.2e9;
  // 9.0e9 passes the first limit, but its Unix time of about 9.98e9 does not. This must run before
  // the cast below, which would overflow on such values.
  if (!std::isfinite(seconds) || std::fabs(seconds) > limit ||
      std::fabs(seconds + static_cast<double>(kReferenceUnixSeconds)) > limit) {
    fail(path, "time out of range");
  }
  auto offset = std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(seconds));
  return kReferenceDate + offset;
}

// The reference points into json, so it must not outlive that value.
const std::string& stringValue(const hublet::JSON& json, const Path& path) {
  if (const auto* text = json.stringValue()) return *text;
  failType(path, "a string", json);
}

double numberValue(const hublet::JSON& json, const Path& path) {
  if (auto number = json.numberValue()) return *number;
  failType(path, "a number", json);
}

double wholeNumber(const hublet::JSON& json, const Path& path, double low, double highExclusive) {
  auto number = json.numberValue();
  if (!number) failType(path, "an integer", json);
  double value = *number;
  // Infinity equals its own truncation, so it needs the separate finite test.
  if (!std::isfinite(value) || std::trunc(value) != value) {
    fail(path, "expected an integer, found a fractional number");
  }
  // The upper bound is exclusive because a double holds 2^63 exactly but not 2^63 - 1. For an
  // 8-bit unsigned type the bound is 256: 255 passes, 256 fails.
  if (value < low || value >= highExclusive) fail(path, "integer out of range");
  return value;
}

hublet::JSON parseForDecoding(std::string_view text) {
  try {
    return hublet::JSON::parse(text);
  } catch (const hublet::JSONParseError& error) {
    // The empty path stands for the whole text, so the description is the reason alone.
    throw DecodingError("", "not valid JSON: " + error.description());
  }
}

}  // namespace coding
}  // namespace parlorix
