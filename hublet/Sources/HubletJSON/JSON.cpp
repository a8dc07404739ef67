/*
 * Gives access to a JSON value that holds either a plain payload or shared, already written JSON.
 * Const accessors go through read(), which looks through the written form and leaves this value as
 * it is. The accessors that give a changeable payload call own() first, so that changes land in
 * this value alone. Comparison also works on what written JSON stands for.
 */
#include "HubletJSON/JSON.hpp"

#include <cmath>

#include "HubletJSON/Written.hpp"

namespace hublet {

// Vectors of values move their elements when they grow only if moving cannot
// throw; otherwise every growth would copy whole subtrees.
static_assert(std::is_nothrow_move_constructible_v<JSON>);
static_assert(std::is_nothrow_move_assignable_v<JSON>);

JSON::JSON(Written written) : value_(std::move(written)) {}

// Valid only while the value holds written JSON, otherwise std::get throws; kind() tests the index
// before calling.
JSON::Kind JSON::writtenKind() const {
  return std::get<Written>(value_)->kind;
}

// For written JSON the result lies in the shared object, so pointers the const accessors take from
// it depend on that object staying alive.
const JSON& JSON::read() const {
  if (const Written* written = std::get_if<Written>(&value_)) return (*written)->value();
  return *this;
}

// Replaces the shared form by a private copy of its payload; other holders of the same written
// JSON notice nothing. Plain values are left alone.
void JSON::own() {
  if (const Written* written = std::get_if<Written>(&value_)) {
    // Copied out first: assigning releases the text the value was read from.
    auto value = (*written)->value().value_;
    value_ = std::move(value);
  }
}

std::optional<bool> JSON::boolValue() const {
  if (const bool* b = std::get_if<bool>(&read().value_)) return *b;
  return std::nullopt;
}

std::optional<double> JSON::numberValue() const {
  if (const double* d = std::get_if<double>(&read().value_)) return *d;
  return std::nullopt;
}

const std::string* JSON::stringValue() const {
  return std::get_if<std::string>(&read().value_);
}

const JSON::Array* JSON::arrayValue() const {
  return std::get_if<Array>(&read().value_);
}

// Written JSON is converted even when it turns out to be no array and null is returned.
JSON::Array* JSON::arrayValue() {
  own();
  return std::get_if<Array>(&value_);
}

const JSONObject* JSON::objectValue() const {
  return std::get_if<JSONObject>(&read().value_);
}

JSONObject* JSON::objectValue() {
  own();
  return std::get_if<JSONObject>(&value_);
}

const JSON* JSON::operator[](std::string_view key) const {
  const JSONObject* object = objectValue();
  return object ? object->get(key) : nullptr;
}

const JSON* JSON::operator[](long long index) const {
  const Array* array = arrayValue();
  // The sign is checked before the cast, which would turn -1 into a huge index.
  if (!array || index < 0 || static_cast<unsigned long long>(index) >= array->size()) {
    return nullptr;
  }
  return &(*array)[static_cast<std::size_t>(index)];
}

const JSON* JSON::operator[](std::size_t index) const {
  const Array* array = arrayValue();
  if (!array || index >= array->size()) return nullptr;
  return &(*array)[index];
}

bool operator==(const JSON& a, const JSON& b) {
  // The variant's own comparison gives IEEE equality for the doubles and
  // element-wise equality for arrays and objects; written JSON compares as
  // what it stands for.
  if (a.isWritten() || b.isWritten()) return a.read().value_ == b.read().value_;
  return a.value_ == b.value_;
}

bool JSON::matches(const JSON& other, double tolerance) const {
  // Both sides are unwrapped first, so that the std::get calls below meet plain payloads.
  if (isWritten() || other.isWritten()) return read().matches(other.read(), tolerance);
  if (kind() != other.kind()) return false;
  switch (kind()) {
    case Kind::number: {
      const double x = std::get<double>(value_);
      const double y = std::get<double>(other.value_);
      // The equality test lets equal infinities match, as their difference is NaN. NaN itself
      // matches nothing. With tolerance 0.01, 1 and 1.005 match.
      return x == y || std::fabs(x - y) <= tolerance;
    }
    case Kind::array: {
      const Array& x = std::get<Array>(value_);
      const Array& y = std::get<Array>(other.value_);
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!x[i].matches(y[i], tolerance)) return false;
      }
      return true;
    }
    case Kind::object: {
      const JSONObject& x = std::get<JSONObject>(value_);
      const JSONObject& y = std::get<JSONObject>(other.value_);
      // Keys are distinct within an object, so equal counts plus finding each key of x in y prove
      // that the key sets are the same.
      if (x.count() != y.count()) return false;
      bool same = true;
      x.forEach([&](std::string_view key, const JSON& mine) {
        // forEach can't be stopped early, so the remaining members are skipped once one differs.
        if (!same) return;
        const JSON* theirs = y.get(key);
        same = theirs && mine.matches(*theirs, tolerance);
      });
      return same;
    }
    default:
      return *this == other;
  }
}

}  // namespace hublet
