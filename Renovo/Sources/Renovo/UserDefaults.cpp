/*
 * Keeps numbers and booleans in one in-memory map under one lock, which each call holds until it
 * returns; a read gives nothing when the key is missing or its variant holds the other type.
 */
#include "Renovo/UserDefaults.hpp"

namespace renovo {

std::optional<double> MemoryDefaults::number(const std::string& key) const {
  std::lock_guard guard(lock_);
  auto it = values_.find(key);
  if (it == values_.end() || !std::holds_alternative<double>(it->second)) return std::nullopt;
  return std::get<double>(it->second);
}

std::optional<bool> MemoryDefaults::boolean(const std::string& key) const {
  std::lock_guard guard(lock_);
  auto it = values_.find(key);
  if (it == values_.end() || !std::holds_alternative<bool>(it->second)) return std::nullopt;
  return std::get<bool>(it->second);
}

void MemoryDefaults::setNumber(const std::string& key, double value) {
  std::lock_guard guard(lock_);
  // Replaces whatever the key held, so one last set as a boolean stops answering boolean().
  values_[key] = value;
}

void MemoryDefaults::setBoolean(const std::string& key, bool value) {
  std::lock_guard guard(lock_);
  values_[key] = value;
}

void MemoryDefaults::remove(const std::string& key) {
  std::lock_guard guard(lock_);
  values_.erase(key);
}

}  // namespace renovo
