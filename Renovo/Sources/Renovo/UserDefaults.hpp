// The store in which the kit keeps its two settings: the automatic-check
// switch and the time of the last successful check. The application hands
// its own settings store in; tests use MemoryDefaults.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace renovo {

class UserDefaults {
 public:
  virtual ~UserDefaults() = default;
  // Nothing when the key is missing or holds another type.
  virtual std::optional<double> number(const std::string& key) const = 0;
  virtual std::optional<bool> boolean(const std::string& key) const = 0;
  virtual void setNumber(const std::string& key, double value) = 0;
  virtual void setBoolean(const std::string& key, bool value) = 0;
};

class MemoryDefaults : public UserDefaults {
 public:
  std::optional<double> number(const std::string& key) const override;
  std::optional<bool> boolean(const std::string& key) const override;
  void setNumber(const std::string& key, double value) override;
  void setBoolean(const std::string& key, bool value) override;
  void remove(const std::string& key);

 private:
  mutable std::mutex lock_;
  std::map<std::string, std::variant<double, bool>> values_;
};

}  // namespace renovo
