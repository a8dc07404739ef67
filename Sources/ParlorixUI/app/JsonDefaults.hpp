// The application's settings as one JSON object in a file, keeping value
// types. Read once at start; every change is written at once, atomically.
// A file that cannot be read as settings is moved aside (never overwritten)
// and the settings start empty.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "ParlorixUI/model/Defaults.hpp"

namespace parlorix {

class JsonDefaults final : public Defaults {
 public:
  // Larger files are not settings this application wrote.
  static constexpr std::uintmax_t maximumSize = 1 << 20;

  explicit JsonDefaults(std::filesystem::path file);
  std::optional<std::string> string(std::string_view key) const override;
  std::optional<bool> boolean(std::string_view key) const override;
  void setString(std::string_view key, std::string value) override;
  void setBoolean(std::string_view key, bool value) override;

  // Numbers, which only the self-updater keeps (the time of its last check).
  std::optional<double> number(std::string_view key) const;
  void setNumber(std::string_view key, double value);

  // The place the application uses: $XDG_CONFIG_HOME/Parlorix (or
  // ~/.config/Parlorix), or inside the development data folder when one is
  // set, so a test's settings never reach the person's.
  static std::filesystem::path standardFile(
      const std::optional<std::filesystem::path>& developmentHome);

 private:
  using Value = std::variant<std::string, bool, double>;
  void save() const;

  std::filesystem::path file_;
  std::map<std::string, Value, std::less<>> values_;
};

}  // namespace parlorix
