// The application's own typed settings, kept across launches. Ports of the
// model layer read and write them through this interface; the application
// keeps them in a JSON file, tests in memory.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace parlorix {

class Defaults {
 public:
  virtual ~Defaults() = default;
  // None when nothing is stored under the key or it holds another type.
  virtual std::optional<std::string> string(std::string_view key) const = 0;
  virtual std::optional<bool> boolean(std::string_view key) const = 0;
  virtual void setString(std::string_view key, std::string value) = 0;
  virtual void setBoolean(std::string_view key, bool value) = 0;
};

}  // namespace parlorix
