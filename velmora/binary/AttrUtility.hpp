#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/binary/Node.hpp"
#include "velmora/util/Error.hpp"
#include "velmora/util/Time.hpp"

namespace velmora::binary {

// Several attribute problems as one error: "[first second ...]".
class ErrorList : public velmora::Error {
 public:
  explicit ErrorList(std::vector<std::exception_ptr> errors);
  const std::vector<std::exception_ptr>& errors() const { return causes(); }
};

// Reads one node's attributes by kind and collects every problem instead of
// failing at once, so that a handler reads all it needs and checks once with
// OK() or Error(). It refers to the attribute map, which must outlive it.
class AttrUtility {
 public:
  explicit AttrUtility(const AttrMap& attrs) : attrs_(&attrs) {}

  // Each Get… gives (value, found). A missing attribute adds an error only
  // when required; a present one of the wrong kind or text always does.
  std::pair<types::JID, bool> GetJID(std::string_view key, bool require);
  std::pair<std::string, bool> GetString(std::string_view key, bool require);
  std::pair<std::int64_t, bool> GetInt64(std::string_view key, bool require);
  std::pair<std::uint64_t, bool> GetUint64(std::string_view key, bool require);
  std::pair<bool, bool> GetBool(std::string_view key, bool require);
  std::pair<Time, bool> GetUnixTime(std::string_view key, bool require);
  std::pair<Time, bool> GetUnixMilli(std::string_view key, bool require);

  types::JID JID(std::string_view key) { return GetJID(key, true).first; }
  std::string String(std::string_view key) { return GetString(key, true).first; }
  std::int64_t Int(std::string_view key) { return GetInt64(key, true).first; }
  std::uint64_t Uint64(std::string_view key) { return GetUint64(key, true).first; }
  bool Bool(std::string_view key) { return GetBool(key, true).first; }
  Time UnixTime(std::string_view key) { return GetUnixTime(key, true).first; }
  Time UnixMilli(std::string_view key) { return GetUnixMilli(key, true).first; }

  std::optional<types::JID> OptionalJID(std::string_view key);
  types::JID OptionalJIDOrEmpty(std::string_view key) { return GetJID(key, false).first; }
  std::string OptionalString(std::string_view key) { return GetString(key, false).first; }
  std::int64_t OptionalInt(std::string_view key) { return GetInt64(key, false).first; }
  bool OptionalBool(std::string_view key) { return GetBool(key, false).first; }
  Time OptionalUnixTime(std::string_view key) { return GetUnixTime(key, false).first; }

  bool OK() const { return errors_.empty(); }
  // Null when OK, else the ErrorList of every problem.
  std::exception_ptr Error() const;
  const std::vector<std::exception_ptr>& Errors() const { return errors_; }

 private:
  const AttrValue* find(std::string_view key) const;
  void add(velmora::Error error);
  // The text of a string attribute, with the missing and wrong-kind errors.
  std::optional<std::string> text(std::string_view key, bool require);

  const AttrMap* attrs_;
  std::vector<std::exception_ptr> errors_;
};

}  // namespace velmora::binary
