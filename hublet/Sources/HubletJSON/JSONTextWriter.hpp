// Writes one JSON value straight as text, member by member, for answers
// whose tree would cost more to build, write and destroy than the text
// itself: the value it gives holds the text, is copied out as it stands
// wherever it is written compactly, and reads as the value it stands for.
//
// Only this writer makes such values, and it writes nothing but JSON:
// strings are quoted as the tree's writer quotes them (bytes that are not
// UTF-8 become U+FFFD), numbers are written as JavaScript writes them, and
// every key, value and end is checked against what is open, so that a
// misuse throws std::logic_error instead of giving text that is not one
// value. The text is what the tree of the same calls would write, as long
// as each key of an object is given once: keys are written in the order
// given, so array-index keys (which an object places first) are refused.
//
// A writer is used by one thread at a time; what it gives is a plain value.
#pragma once

#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>

#include "HubletJSON/JSON.hpp"

namespace hublet {

class JSONTextWriter {
 public:
  JSONTextWriter() = default;
  // With room for this many bytes of text.
  explicit JSONTextWriter(std::size_t capacity);
  // Room for this many more bytes of text, so that writing that much moves
  // none of what is written.
  void reserve(std::size_t more);

  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  // The next member's key, inside an object.
  void key(std::string_view key);

  void value(std::nullptr_t);
  void value(bool b);
  void value(double d);
  template <std::integral I>
  requires(!std::same_as<I, bool>) void value(I i) { value(static_cast<double>(i)); }
  void value(std::string_view text);
  void value(const char* text) { value(std::string_view(text)); }
  void value(const std::string& text) { value(std::string_view(text)); }
  // A value of the tree (or written JSON), written as stringified() would.
  void value(const JSON& json);

  // key() then value().
  template <class T>
  void member(std::string_view name, T&& v) {
    key(name);
    value(std::forward<T>(v));
  }

  // The one value written, as a JSON value; the writer starts afresh.
  // Throws std::logic_error while the value is not complete.
  JSON finish();
  // The one value written, as its text, for a caller that sends or keeps
  // the text itself; the writer starts afresh. Throws as finish() does.
  std::string finishText();

 private:
  // Checks that a value may stand here and writes the comma before it.
  void beforeValue();
  // After a scalar or a container's end.
  void afterValue();
  void close(char open, char end);

  std::string text_;
  // The containers open, innermost last: '{' or '['.
  std::string open_;
  // The innermost open container has no member yet.
  bool first_ = true;
  // A key was written and waits for its value.
  bool keyed_ = false;
  // The one top-level value is complete.
  bool done_ = false;
};

}  // namespace hublet
