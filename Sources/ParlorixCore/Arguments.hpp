// The arguments of one tool call, read by name with typed readers. Every
// reader gives nothing for an absent name; null counts as present and of the
// wrong type. A wrong type throws ParlorixError (E_INVALID_ARGUMENTS).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "HubletJSON/JSON.hpp"

namespace parlorix {

class Arguments {
 public:
  Arguments() = default;
  // An object becomes the raw arguments; any other value gives none.
  explicit Arguments(const hublet::JSON& value);
  explicit Arguments(hublet::JSONObject raw) : raw(std::move(raw)) {}

  hublet::JSONObject raw;

  bool has(std::string_view name) const { return raw.has(name); }
  // The raw member, or nothing.
  std::optional<hublet::JSON> json(std::string_view name) const;

  std::optional<std::string> string(std::string_view name) const;
  // Absent: "missing \"<name>\"".
  std::string requireString(std::string_view name) const;
  // A whole number of magnitude below 9e15.
  std::optional<std::int64_t> integer(std::string_view name) const;
  // Any JSON number.
  std::optional<double> number(std::string_view name) const;
  std::optional<bool> boolean(std::string_view name) const;
  // An array of strings only.
  std::optional<std::vector<std::string>> strings(std::string_view name) const;

  friend bool operator==(const Arguments&, const Arguments&) = default;
};

}  // namespace parlorix
