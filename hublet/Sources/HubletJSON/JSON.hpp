// The JSON value of every agent-facing message: a tagged union whose objects
// keep JavaScript's key order, with a strict reader and a writer that writes
// what JavaScript's JSON.stringify writes.
//
// Values are plain: copying gives an independent value and any thread may
// read or copy one. A value may also hold JSON already written by
// `JSONTextWriter` (see there): it reads as the value its text stands for
// and is written out as that text.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace hublet {

class JSON;
class JSONTextWriter;
namespace detail {
class JSONParser;
struct WrittenJSON;
// What converts to a JSON value, other than a value or an optional value.
template <class T>
concept JSONConvertible =
    std::constructible_from<JSON, T&&> && !std::same_as<std::remove_cvref_t<T>, JSON> &&
    !std::same_as<std::remove_cvref_t<T>, std::optional<JSON>>;
}  // namespace detail

// An object whose keys follow JavaScript's order: array-index keys
// ("0" to "4294967294" in canonical decimal) first in ascending order, then
// every other key in first-insertion order. Replacing a value keeps the key in
// place; removing and re-inserting an ordinary key moves it to the end.
class JSONObject {
 public:
  using Pair = std::pair<std::string, JSON>;

  JSONObject();
  // Inserts the pairs in turn; a repeated key keeps its first place and its
  // last value.
  JSONObject(std::initializer_list<Pair> pairs);
  explicit JSONObject(std::vector<Pair> pairs);
  JSONObject(const JSONObject& other);
  JSONObject& operator=(const JSONObject& other);
  JSONObject(JSONObject&&) noexcept;
  JSONObject& operator=(JSONObject&&) noexcept;
  ~JSONObject();

  // The value under the key, or null when absent. One hash lookup for an
  // ordinary key, a logarithmic search for an index key.
  const JSON* get(std::string_view key) const;
  JSON* get(std::string_view key);
  const JSON* operator[](std::string_view key) const { return get(key); }

  // Replaces the value in place when the key is present, otherwise inserts it
  // (an index key in logarithmic time, an ordinary key in constant time).
  void set(std::string key, JSON value);
  // Sets the value, or removes the key when the value is nothing.
  void set(std::string key, std::optional<JSON> value);
  // Lets set("n", 1) and set("s", "text") pick the first form instead of being
  // ambiguous between the two conversions.
  template <detail::JSONConvertible T>
  void set(std::string key, T&& value);
  // Room for `count` ordinary keys, so that setting them moves none of the
  // members already there.
  void reserve(std::size_t count);
  // Removes the key; an absent key is no error. An index key goes in
  // logarithmic time; an ordinary key rewrites the ordinary keys once.
  void remove(std::string_view key);

  bool has(std::string_view key) const;
  std::size_t count() const;
  bool isEmpty() const;

  // The keys in the object's order (a copy).
  std::vector<std::string> keys() const;
  // The (key, value) pairs in the object's order (copies).
  std::vector<Pair> pairs() const;
  // Calls visit(key, value) for every member in the object's order.
  template <class Visit>
  void forEach(Visit&& visit) const;

  // Equal keys in the same order and equal values under every key.
  friend bool operator==(const JSONObject& a, const JSONObject& b);

 private:
  friend class JSON;
  friend class detail::JSONParser;

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  // The position of an ordinary key in keys_, or npos.
  std::size_t find(std::string_view key) const;
  // Places an ordinary key that is not present and gives its (null) value.
  JSON& appendNew(std::string&& key);
  // Fills an empty object from members with distinct keys in insertion
  // order, moving them out; index keys are placed with one sort.
  void adopt(std::string* keys, JSON* values, std::size_t count);
  void rebuildIndex();
  // The members under array-index keys, or null when there are none.
  const std::map<std::uint32_t, JSON>* indexed() const;
  std::map<std::uint32_t, JSON>& indexedForWriting();
  // The text of an index key: its canonical decimal.
  static std::string_view indexText(std::uint32_t index, char (&buffer)[10]);

  // What only larger objects or objects with index keys need, kept behind one
  // pointer so that a JSON value fits in a cache line: the open-addressed
  // table of positions + 1 (0: empty) over the ordinary keys, and the index
  // keys in ascending order.
  struct Extra;
  Extra& extra();

  // values_[i] belongs to keys_[i]: the ordinary keys in insertion order,
  // which follow every index key. Small objects are searched linearly;
  // larger ones keep the hash table. Pointers from get() stay valid until
  // the object changes.
  std::vector<std::string> keys_;
  std::vector<JSON> values_;
  std::unique_ptr<Extra> extra_;
};

// The reader's failure: the byte offset (from 0) where it was found and a
// short English reason.
class JSONParseError : public std::exception {
 public:
  JSONParseError(std::size_t offset, std::string message);
  std::size_t offset() const { return offset_; }
  const std::string& message() const { return message_; }
  // The message, " at byte " and the offset.
  const std::string& description() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }
  friend bool operator==(const JSONParseError& a, const JSONParseError& b) {
    return a.offset_ == b.offset_ && a.message_ == b.message_;
  }

 private:
  std::size_t offset_;
  std::string message_;
  std::string description_;
};

// Where one member of an object stands in the text it was read from, as
// byte offsets from the start of the text.
struct JSONMemberSpan {
  std::string key;         // decoded
  std::size_t keyBegin;    // the key's opening quote
  std::size_t valueBegin;  // the value's first byte
  std::size_t valueEnd;    // one past the value's last byte
};

// An object in its text: from its "{" to one past its "}", and its members
// in the order written, repeated keys included.
struct JSONObjectSpan {
  std::size_t begin;
  std::size_t end;
  std::vector<JSONMemberSpan> members;
};

class JSON {
 public:
  using Array = std::vector<JSON>;
  using Object = JSONObject;
  // The cases in their order.
  enum class Kind { boolean, number, string, array, object, null };

  JSON() : value_(nullptr) {}
  JSON(std::nullptr_t) : value_(nullptr) {}
  JSON(bool b) : value_(b) {}
  template <std::integral I>
  requires(!std::same_as<I, bool>) JSON(I i) : value_(static_cast<double>(i)) {}
  JSON(double d) : value_(d) {}
  JSON(float f) : value_(static_cast<double>(f)) {}
  JSON(const char* s) : value_(std::string(s)) {}
  JSON(std::string s) : value_(std::move(s)) {}
  JSON(std::string_view s) : value_(std::string(s)) {}
  JSON(Array a) : value_(std::move(a)) {}
  JSON(JSONObject o) : value_(std::move(o)) {}

  static JSON array(std::initializer_list<JSON> elements) { return JSON(Array(elements)); }
  static JSON object(std::initializer_list<JSONObject::Pair> pairs) {
    return JSON(JSONObject(pairs));
  }

  // Of written JSON, the kind its text stands for.
  Kind kind() const {
    const std::size_t index = value_.index();
    return index == writtenIndex ? writtenKind() : static_cast<Kind>(index);
  }
  bool isNull() const { return kind() == Kind::null; }
  // Holds JSON already written by a `JSONTextWriter`.
  bool isWritten() const { return value_.index() == writtenIndex; }

  // The payload when the value has that case, otherwise nothing; there is no
  // conversion between cases. Written JSON is read (once, whichever thread
  // asks first) into the value it stands for; the forms that give a
  // changeable payload turn this value into that value first.
  std::optional<bool> boolValue() const;
  std::optional<double> numberValue() const;
  const std::string* stringValue() const;
  const Array* arrayValue() const;
  Array* arrayValue();
  const JSONObject* objectValue() const;
  JSONObject* objectValue();

  // The member of an object, or null when this is no object or the key is
  // absent.
  const JSON* operator[](std::string_view key) const;
  // The element of an array, or null when this is no array or the index is
  // out of range.
  const JSON* operator[](long long index) const;
  const JSON* operator[](int index) const { return (*this)[static_cast<long long>(index)]; }
  const JSON* operator[](std::size_t index) const;

  // Same case and equal payloads; numbers by IEEE equality (0 == -0, NaN
  // equals nothing).
  friend bool operator==(const JSON& a, const JSON& b);

  // Structural comparison with a numeric tolerance, ignoring key order.
  // Written JSON compares as the value it stands for.
  bool matches(const JSON& other, double tolerance) const;

  // Strict RFC 8259 reading of UTF-8; throws JSONParseError.
  static JSON parse(std::string_view text);
  static JSON parse(std::span<const std::uint8_t> bytes);
  // As parse(), but refuses ("a value too large to hold in memory", at the
  // value that passed it) once what the value being built takes, as the
  // reader counts it while building, would pass memoryLimit bytes. Short
  // values take far more than their text (a number of one digit, a value of
  // 64 bytes), so that a line of a few megabytes could otherwise become
  // gigabytes.
  static JSON parse(std::string_view text, std::size_t memoryLimit);
  // Reads text from outside (a peer's line, a file others may write) with
  // the limit outsideMemoryLimit() gives for its size.
  static JSON parseOutside(std::string_view text);
  // 1 MiB plus 3 bytes per byte of text: a long string, the large part of
  // any legitimate message, takes at most twice its text, and messages of
  // many small values are small. The reader's own stacks may take up to half
  // as much again as the limit for a moment while they grow.
  static std::size_t outsideMemoryLimit(std::size_t textSize);
  // The object that starts at `offset` of the text (after any whitespace),
  // read as parse() reads it, with where each member stands; what follows
  // the object is not looked at. Throws JSONParseError, also when no object
  // starts there ("not an object").
  static JSONObjectSpan objectSpan(std::string_view text, std::size_t offset = 0);

  // The text JSON.stringify writes for this value with the given indent (0 or
  // less: compact). Written JSON inside is copied as it stands when compact.
  std::string stringified(int indent = 0) const;
  // Appends the text as a quoted JSON string. Bytes of the text that are not
  // UTF-8 are written as U+FFFD, so the result is always valid JSON text.
  static void quote(std::string_view text, std::string& into);

 private:
  friend class detail::JSONParser;
  friend class JSONTextWriter;
  using Written = std::shared_ptr<const detail::WrittenJSON>;
  static constexpr std::size_t writtenIndex = 6;
  explicit JSON(Written written);
  Kind writtenKind() const;
  void write(std::string& into, int indent, int level) const;
  // This value, or the value written JSON stands for.
  const JSON& read() const;
  // Turns written JSON into the value it stands for.
  void own();

  // The cases in Kind's order, then written JSON (shared: it never changes).
  std::variant<bool, double, std::string, Array, JSONObject, std::nullptr_t, Written> value_;
};

// JavaScript-compatible number and text functions.
namespace JS {
// Number-to-text for radix 10, as JavaScript writes it.
std::string string(double value);
// Number.prototype.toFixed with 0 to 100 fraction digits, half up on the
// exact value of the double. Other digit counts throw std::out_of_range.
std::string toFixed(double value, int digits);
// Math.round.
double round(double value);
double round(double value, double scale);
// Math.hypot of two numbers.
double hypot(double a, double b);
// A fixed, locale-free collation; gives -1, 0 or 1.
int localeCompare(std::string_view a, std::string_view b);
}  // namespace JS

template <detail::JSONConvertible T>
void JSONObject::set(std::string key, T&& value) {
  set(std::move(key), JSON(std::forward<T>(value)));
}

template <class Visit>
void JSONObject::forEach(Visit&& visit) const {
  if (const auto* members = indexed()) {
    char buffer[10];
    for (const auto& [index, value] : *members)
      visit(indexText(index, buffer), value);
  }
  for (std::size_t i = 0; i < keys_.size(); ++i)
    visit(std::string_view(keys_[i]), values_[i]);
}

}  // namespace hublet
