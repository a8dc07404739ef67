// The JSON form of Parlorix's value records, derived from one field list.
//
// Records that cross to the WhatsApp service, and records the application
// keeps as JSON text (settings, session records, scheduled messages), are
// coded here and nowhere else. A record states its fields once with
// Boost.Describe and gets both directions:
//
//   #include "ParlorixRecords/RecordCoding.hpp"
//
//   namespace parlorix {
//   enum class Tint { plain, darkRed };
//   BOOST_DESCRIBE_ENUM(Tint, plain, darkRed)
//   // Optional: a raw value other than the enumerator's own name.
//   inline std::string_view rawValue(Tint t) { return t == Tint::plain ? "plain" : "dark_red"; }
//
//   struct Note {
//     std::string text;                    // required: must be present, not null
//     std::optional<std::string> author;   // optional: left out when none,
//                                          //   none when absent or null
//     std::int64_t sentAt = 0;             // strict integer (Unix seconds)
//     Date savedAt;                        // seconds since 2001-01-01 UTC
//     Bytes blob;                          // padded standard Base64 text
//     Tint tint = Tint::plain;             // the raw value as a string
//     std::map<Action, ActionRule> rules;  // flat [key, value, key, value]
//     std::vector<Reply> replies;          // an array of (described) records
//     friend bool operator==(const Note&, const Note&) = default;
//   };
//   BOOST_DESCRIBE_STRUCT(Note, (), (text, author, sentAt, savedAt, blob, tint, rules, replies))
//   }
//
//   std::string text = encodeJSON(note);             // compact JSON text
//   Note back = decodeJSON<Note>(text);              // throws DecodingError
//   hublet::JSON value = toJSON(note);               // as a JSON value
//   Note again = fromJSON<Note>(value);
//
// BOOST_DESCRIBE_STRUCT goes in the record's own namespace; a nested record
// is described there with its qualified name (`Message::Media`). A JSON key
// is the field's name exactly. Keys a record does not list are ignored on
// reading; an object is written in field order.
//
// The coded types:
// - bool; std::string; every integer type, strictly: a JSON number that is
//   whole and within the type's range (3.0 reads as 3, 3.5 and 2^63 fail);
//   double, any JSON number; float, any JSON number within its range (a
//   non-finite value cannot be written).
//   JSON numbers are doubles, so integers beyond 2^53 cannot be written
//   exactly and throw; times and sizes stay far below that.
// - `Bytes` (std::vector<std::uint8_t>): standard, padded Base64 (RFC 4648
//   section 4); other text fails.
// - Points in time come in two forms that must not be mixed up. A `Date`
//   (std::chrono::system_clock::time_point) is a JSON number of seconds since
//   2001-01-01 00:00:00 UTC, the form of records kept as JSON text. The
//   WhatsApp service's times are Unix seconds; its records declare them as
//   std::int64_t fields, which code as strict integers.
// - Enumerations described with BOOST_DESCRIBE_ENUM, as their raw value: the
//   text an ADL-visible `std::string_view rawValue(E)` gives (static text),
//   else the enumerator's name. Reading any other text fails.
// - std::optional<T>: as a field, see above; elsewhere (in an array) none is
//   null.
// - std::vector<T> and std::set<T>: arrays.
// - std::map<E, V> with an enumeration key: a flat array alternating key and
//   value; an odd length fails and a later duplicate key wins.
//   std::map<std::string, V>: an object.
// - hublet::JSON and hublet::JSONObject: passed through unchanged.
// - Any described struct, recursively.
// A type with a JSON form of its own specialises `coding::Coder<T>` with
// `static hublet::JSON encode(const T&)` and
// `static T decode(const hublet::JSON&, const coding::Path&)`.
//
// encodeJSON writes the text straight through a hublet::JSONTextWriter
// (coding::writeValue) rather than building the tree and writing that: the
// same bytes, without a string and an allocation for every key and value.
// A coder may add `static void write(const T&, hublet::JSONTextWriter&)`;
// one without it is written through its tree. Objects whose keys an object
// of the tree would reorder (maps keyed by text, which may hold array-index
// keys) are written through the tree too.
//
// Encoding throws EncodingError only for a value JSON cannot hold: a NaN or
// infinite number, or an integer a double cannot hold exactly (beyond 2^53).
// Decoding fails as a whole with one DecodingError that names the path of the
// offending value; no partial record is produced. All functions are pure and
// may be called from any thread.
#pragma once

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>
#include <boost/describe/enumerators.hpp>
#include <boost/describe/members.hpp>
#include <boost/describe/modifiers.hpp>
#include <boost/mp11/algorithm.hpp>

#include <chrono>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <exception>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "HubletJSON/JSON.hpp"
#include "HubletJSON/JSONTextWriter.hpp"

namespace parlorix {

using Bytes = std::vector<std::uint8_t>;

// A point in time of a record kept as JSON text; coded as seconds since
// 2001-01-01 00:00:00 UTC.
using Date = std::chrono::system_clock::time_point;

// A value that does not read as the record: the path of the value (such as
// "messages[2].media.raw"; empty for the whole value) and why.
class DecodingError : public std::exception {
 public:
  DecodingError(std::string path, std::string reason);
  const std::string& path() const { return path_; }
  const std::string& reason() const { return reason_; }
  // "<path>: <reason>", or the reason alone for the whole value.
  const std::string& description() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  std::string path_;
  std::string reason_;
  std::string description_;
};

// A value that has no JSON form (a non-finite number, an integer beyond 2^53).
class EncodingError : public std::exception {
 public:
  explicit EncodingError(std::string reason);
  const std::string& description() const { return reason_; }
  const char* what() const noexcept override { return reason_.c_str(); }

 private:
  std::string reason_;
};

namespace coding {

// Where a value sits in the document being read. Built on the stack as the
// reader descends and turned into text only when something fails.
class Path {
 public:
  static Path root() { return Path(); }
  Path key(std::string_view name) const { return Path(this, name, 0); }
  Path index(std::size_t position) const { return Path(this, {}, position + 1); }
  std::string text() const;

 private:
  Path() = default;
  Path(const Path* parent, std::string_view name, std::size_t indexPlusOne)
      : parent_(parent), name_(name), indexPlusOne_(indexPlusOne) {}
  const Path* parent_ = nullptr;
  std::string_view name_;
  std::size_t indexPlusOne_ = 0;
};

[[noreturn]] void fail(const Path& path, std::string reason);
// "expected <what>, found <the kind of value>".
[[noreturn]] void failType(const Path& path, std::string_view expected, const hublet::JSON& found);

std::string base64Encode(std::span<const std::uint8_t> bytes);
// Nothing unless the text is standard, padded Base64.
std::optional<Bytes> base64Decode(std::string_view text);

double dateSeconds(Date date);
Date dateFromSeconds(double seconds, const Path& path);
double finiteNumber(double value);

const std::string& stringValue(const hublet::JSON& json, const Path& path);
double numberValue(const hublet::JSON& json, const Path& path);
// A whole JSON number within [low, highExclusive).
double wholeNumber(const hublet::JSON& json, const Path& path, double low, double highExclusive);

template <class T>
struct Coder;

// The value's JSON written into `out`: what Coder<T>::encode's tree writes,
// byte for byte, and the same EncodingError for a value JSON cannot hold.
template <class T>
void writeValue(const T& value, hublet::JSONTextWriter& out) {
  if constexpr (requires { Coder<T>::write(value, out); }) {
    Coder<T>::write(value, out);
  } else {
    out.value(Coder<T>::encode(value));
  }
}

// The elements of an array, each as its coder writes it.
template <class Range>
void writeElements(const Range& values, hublet::JSONTextWriter& out) {
  out.beginArray();
  for (const auto& value : values)
    writeValue(value, out);
  out.endArray();
}

template <class T>
concept DescribedRecord = std::is_class_v<T> && boost::describe::has_describe_members<T>::value;

template <class T>
concept DescribedEnum = std::is_enum_v<T> && boost::describe::has_describe_enumerators<T>::value;

}  // namespace coding

// The enumeration's cases in declaration order.
template <coding::DescribedEnum E>
const std::vector<E>& allCases() {
  static const std::vector<E> cases = [] {
    std::vector<E> all;
    boost::mp11::mp_for_each<boost::describe::describe_enumerators<E>>(
        [&](auto d) { all.push_back(d.value); });
    return all;
  }();
  return cases;
}

// The case's raw value: `rawValue(E)` where the enumeration declares one,
// otherwise the enumerator's name.
template <coding::DescribedEnum E>
std::string_view rawValueOf(E value) {
  if constexpr (requires { rawValue(value); }) {
    // A returned std::string would dangle here.
    static_assert(std::is_same_v<decltype(rawValue(value)), std::string_view>,
                  "rawValue(E) must return a std::string_view of text that lives forever");
    return rawValue(value);
  } else {
    std::string_view name;
    boost::mp11::mp_for_each<boost::describe::describe_enumerators<E>>([&](auto d) {
      if (d.value == value) name = d.name;
    });
    return name;
  }
}

// The case whose raw value equals the text exactly (case-sensitive, no
// trimming), or nothing.
template <coding::DescribedEnum E>
std::optional<E> fromRawValue(std::string_view text) {
  for (E value : allCases<E>()) {
    if (rawValueOf(value) == text) return value;
  }
  return std::nullopt;
}

namespace coding {

template <>
struct Coder<bool> {
  static hublet::JSON encode(bool value) { return value; }
  static void write(bool value, hublet::JSONTextWriter& out) { out.value(value); }
  static bool decode(const hublet::JSON& json, const Path& path) {
    if (auto b = json.boolValue()) return *b;
    failType(path, "true or false", json);
  }
};

template <>
struct Coder<std::string> {
  static hublet::JSON encode(const std::string& value) { return value; }
  static void write(const std::string& value, hublet::JSONTextWriter& out) {
    out.value(std::string_view(value));
  }
  static std::string decode(const hublet::JSON& json, const Path& path) {
    return stringValue(json, path);
  }
};

template <std::integral I>
requires(!std::same_as<I, bool>) struct Coder<I> {
  static hublet::JSON encode(I value) { return exact(value); }
  static void write(I value, hublet::JSONTextWriter& out) { out.value(exact(value)); }
  // JSON numbers are doubles here; an integer a double cannot hold exactly
  // would be written as a different number.
  static double exact(I value) {
    auto number = static_cast<double>(value);
    if (static_cast<long double>(number) != static_cast<long double>(value)) {
      throw EncodingError("an integer beyond 2^53 has no exact JSON form");
    }
    return number;
  }
  static I decode(const hublet::JSON& json, const Path& path) {
    constexpr int digits = std::numeric_limits<I>::digits;
    constexpr double high =
        static_cast<double>(static_cast<unsigned long long>(1) << (digits - 1)) * 2;
    constexpr double low = std::is_signed_v<I> ? -high : 0;
    return static_cast<I>(wholeNumber(json, path, low, high));
  }
};

template <std::floating_point F>
struct Coder<F> {
  static hublet::JSON encode(F value) { return finiteNumber(static_cast<double>(value)); }
  static void write(F value, hublet::JSONTextWriter& out) {
    out.value(finiteNumber(static_cast<double>(value)));
  }
  static F decode(const hublet::JSON& json, const Path& path) {
    double value = numberValue(json, path);
    if constexpr (std::numeric_limits<F>::max() < std::numeric_limits<double>::max()) {
      // Converting a finite double beyond a narrower type's range is undefined.
      if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<F>::max()) {
        fail(path, "number out of range");
      }
    }
    return static_cast<F>(value);
  }
};

template <>
struct Coder<Bytes> {
  static hublet::JSON encode(const Bytes& value) { return base64Encode(value); }
  static void write(const Bytes& value, hublet::JSONTextWriter& out) {
    out.value(base64Encode(value));
  }
  static Bytes decode(const hublet::JSON& json, const Path& path);
};

template <>
struct Coder<Date> {
  static hublet::JSON encode(Date value) { return dateSeconds(value); }
  static void write(Date value, hublet::JSONTextWriter& out) { out.value(dateSeconds(value)); }
  static Date decode(const hublet::JSON& json, const Path& path) {
    return dateFromSeconds(numberValue(json, path), path);
  }
};

template <>
struct Coder<hublet::JSON> {
  static hublet::JSON encode(const hublet::JSON& value) { return value; }
  static void write(const hublet::JSON& value, hublet::JSONTextWriter& out) { out.value(value); }
  static hublet::JSON decode(const hublet::JSON& json, const Path&) { return json; }
};

template <>
struct Coder<hublet::JSONObject> {
  static hublet::JSON encode(const hublet::JSONObject& value) { return value; }
  static hublet::JSONObject decode(const hublet::JSON& json, const Path& path) {
    if (const auto* object = json.objectValue()) return *object;
    failType(path, "an object", json);
  }
};

template <DescribedEnum E>
struct Coder<E> {
  static hublet::JSON encode(E value) { return std::string(rawValueOf(value)); }
  static void write(E value, hublet::JSONTextWriter& out) { out.value(rawValueOf(value)); }
  static E decode(const hublet::JSON& json, const Path& path) {
    const std::string& text = stringValue(json, path);
    if (auto value = fromRawValue<E>(text)) return *value;
    std::string reason = "unknown value ";
    hublet::JSON::quote(text, reason);
    fail(path, std::move(reason));
  }
};

template <class T>
struct Coder<std::optional<T>> {
  static hublet::JSON encode(const std::optional<T>& value) {
    return value ? Coder<T>::encode(*value) : hublet::JSON(nullptr);
  }
  static void write(const std::optional<T>& value, hublet::JSONTextWriter& out) {
    if (value) {
      writeValue(*value, out);
    } else {
      out.value(nullptr);
    }
  }
  static std::optional<T> decode(const hublet::JSON& json, const Path& path) {
    if (json.isNull()) return std::nullopt;
    return Coder<T>::decode(json, path);
  }
};

template <class T>
requires(!std::same_as<T, std::uint8_t>) struct Coder<std::vector<T>> {
  static hublet::JSON encode(const std::vector<T>& values) {
    hublet::JSON::Array array;
    array.reserve(values.size());
    for (const auto& value : values)
      array.push_back(Coder<T>::encode(value));
    return array;
  }
  static void write(const std::vector<T>& values, hublet::JSONTextWriter& out) {
    writeElements(values, out);
  }
  static std::vector<T> decode(const hublet::JSON& json, const Path& path) {
    const auto* array = json.arrayValue();
    if (!array) failType(path, "an array", json);
    std::vector<T> values;
    values.reserve(array->size());
    for (std::size_t i = 0; i < array->size(); ++i) {
      values.push_back(Coder<T>::decode((*array)[i], path.index(i)));
    }
    return values;
  }
};

template <class T>
struct Coder<std::set<T>> {
  static hublet::JSON encode(const std::set<T>& values) {
    hublet::JSON::Array array;
    for (const auto& value : values)
      array.push_back(Coder<T>::encode(value));
    return array;
  }
  static void write(const std::set<T>& values, hublet::JSONTextWriter& out) {
    writeElements(values, out);
  }
  static std::set<T> decode(const hublet::JSON& json, const Path& path) {
    const auto* array = json.arrayValue();
    if (!array) failType(path, "an array", json);
    std::set<T> values;
    for (std::size_t i = 0; i < array->size(); ++i) {
      values.insert(Coder<T>::decode((*array)[i], path.index(i)));
    }
    return values;
  }
};

template <DescribedEnum K, class V>
struct Coder<std::map<K, V>> {
  static hublet::JSON encode(const std::map<K, V>& map) {
    hublet::JSON::Array array;
    array.reserve(map.size() * 2);
    for (const auto& [key, value] : map) {
      array.push_back(Coder<K>::encode(key));
      array.push_back(Coder<V>::encode(value));
    }
    return array;
  }
  static void write(const std::map<K, V>& map, hublet::JSONTextWriter& out) {
    out.beginArray();
    for (const auto& [key, value] : map) {
      Coder<K>::write(key, out);
      writeValue(value, out);
    }
    out.endArray();
  }
  static std::map<K, V> decode(const hublet::JSON& json, const Path& path) {
    const auto* array = json.arrayValue();
    if (!array) failType(path, "an array of keys and values", json);
    if (array->size() % 2 != 0) fail(path, "expected keys and values in pairs, found an odd count");
    std::map<K, V> map;
    for (std::size_t i = 0; i < array->size(); i += 2) {
      K key = Coder<K>::decode((*array)[i], path.index(i));
      map.insert_or_assign(key, Coder<V>::decode((*array)[i + 1], path.index(i + 1)));
    }
    return map;
  }
};

template <class V>
struct Coder<std::map<std::string, V>> {
  static hublet::JSON encode(const std::map<std::string, V>& map) {
    hublet::JSONObject object;
    for (const auto& [key, value] : map)
      object.set(key, Coder<V>::encode(value));
    return object;
  }
  static std::map<std::string, V> decode(const hublet::JSON& json, const Path& path) {
    const auto* object = json.objectValue();
    if (!object) failType(path, "an object", json);
    std::map<std::string, V> map;
    for (const auto& key : object->keys()) {
      map.insert_or_assign(key, Coder<V>::decode(*object->get(key), path.key(key)));
    }
    return map;
  }
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <DescribedRecord R>
struct Coder<R> {
  using Members = boost::describe::describe_members<R, boost::describe::mod_public |
                                                           boost::describe::mod_inherited>;

  static hublet::JSON encode(const R& record) {
    hublet::JSONObject object;
    encodeInto(record, object);
    return object;
  }

  static void write(const R& record, hublet::JSONTextWriter& out) {
    out.beginObject();
    writeMembers(record, out);
    out.endObject();
  }

  // Writes the record's keys, in field order, into an object begun
  // elsewhere, as encodeInto adds them to a tree.
  static void writeMembers(const R& record, hublet::JSONTextWriter& out) {
    boost::mp11::mp_for_each<Members>([&](auto member) {
      const auto& field = record.*member.pointer;
      using Field = std::remove_cvref_t<decltype(field)>;
      if constexpr (IsOptional<Field>::value) {
        if (field) {
          out.key(member.name);
          writeValue(*field, out);
        }
      } else {
        out.key(member.name);
        writeValue(field, out);
      }
    });
  }

  // Whether the record (with what it inherits) has a field of this name.
  static constexpr bool hasMember(std::string_view name) {
    bool found = false;
    boost::mp11::mp_for_each<Members>(
        [&](auto member) { found = found || std::string_view(member.name) == name; });
    return found;
  }

  // Appends the record's keys, in field order, to an object begun elsewhere.
  static void encodeInto(const R& record, hublet::JSONObject& object) {
    boost::mp11::mp_for_each<Members>([&](auto member) {
      const auto& field = record.*member.pointer;
      using Field = std::remove_cvref_t<decltype(field)>;
      if constexpr (IsOptional<Field>::value) {
        if (field) {
          object.set(member.name, Coder<typename Field::value_type>::encode(*field));
        }
      } else {
        object.set(member.name, Coder<Field>::encode(field));
      }
    });
  }

  static R decode(const hublet::JSON& json, const Path& path) {
    const auto* object = json.objectValue();
    if (!object) failType(path, "an object", json);
    R record{};
    boost::mp11::mp_for_each<Members>([&](auto member) {
      auto& field = record.*member.pointer;
      using Field = std::remove_cvref_t<decltype(field)>;
      const hublet::JSON* value = object->get(member.name);
      Path at = path.key(member.name);
      if constexpr (IsOptional<Field>::value) {
        if (value && !value->isNull())
          field = Coder<typename Field::value_type>::decode(*value, at);
      } else {
        if (!value) fail(at, "required key is missing");
        if (value->isNull()) fail(at, "required key is null");
        field = Coder<Field>::decode(*value, at);
      }
    });
    return record;
  }
};

hublet::JSON parseForDecoding(std::string_view text);

// Reads what of the value reads as T. False when the value is not of T's
// form at all (for a record: not an object); a record then takes every
// field that reads and leaves the others as they were.
template <class T>
bool readWhatReads(const hublet::JSON& json, T& out) {
  if constexpr (DescribedRecord<T>) {
    const auto* object = json.objectValue();
    if (!object) return false;
    boost::mp11::mp_for_each<typename Coder<T>::Members>([&](auto member) {
      auto& field = out.*member.pointer;
      using Field = std::remove_cvref_t<decltype(field)>;
      const hublet::JSON* value = object->get(member.name);
      if (!value || value->isNull()) return;
      if constexpr (IsOptional<Field>::value) {
        typename Field::value_type inner{};
        if (readWhatReads(*value, inner)) field = std::move(inner);
      } else {
        readWhatReads(*value, field);
      }
    });
    return true;
  } else {
    try {
      out = Coder<T>::decode(json, Path::root());
      return true;
    } catch (const DecodingError&) {
      return false;
    }
  }
}

}  // namespace coding

// A record read as far as it goes: every field that is missing, null or of
// another form keeps its default, in nested records too, and a nested
// optional record is there whenever its value is an object. Never fails;
// for replies whose every part has a stand-in.
template <coding::DescribedRecord R>
R fromJSONForgiving(const hublet::JSON& json) {
  R record{};
  coding::readWhatReads(json, record);
  return record;
}

template <class T>
hublet::JSON toJSON(const T& value) {
  return coding::Coder<T>::encode(value);
}

template <class T>
T fromJSON(const hublet::JSON& json) {
  return coding::Coder<T>::decode(json, coding::Path::root());
}

// Compact JSON text: what toJSON(value).stringified() gives, written
// without the tree.
template <class T>
std::string encodeJSON(const T& value) {
  hublet::JSONTextWriter out;
  coding::writeValue(value, out);
  return out.finishText();
}

template <class T>
Bytes encodeJSONBytes(const T& value) {
  std::string text = encodeJSON(value);
  return Bytes(text.begin(), text.end());
}

// Text that is not JSON at all fails as a DecodingError too.
template <class T>
T decodeJSON(std::string_view text) {
  return fromJSON<T>(coding::parseForDecoding(text));
}

template <class T>
T decodeJSON(std::span<const std::uint8_t> bytes) {
  return decodeJSON<T>(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace parlorix
