#include "HubletJSON/JSON.hpp"

#include <algorithm>
#include <functional>

namespace hublet {

namespace {

// Up to this many keys a linear scan beats hashing.
constexpr std::size_t linearLimit = 8;

std::size_t hashKey(std::string_view key) {
  return std::hash<std::string_view>{}(key);
}

// The array index of a key that JavaScript sorts first, or nothing: canonical
// decimal from 0 to 2^32 - 2.
std::optional<std::uint32_t> arrayIndex(std::string_view key) {
  const std::size_t n = key.size();
  if (n == 0 || n > 10) return std::nullopt;
  if (n > 1 && key[0] == '0') return std::nullopt;
  std::uint64_t value = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > 4294967294ULL) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

}  // namespace

JSONObject::Index& JSONObject::Index::operator=(const Index& other) {
  if (this == &other) return *this;
  if (!other.slots_) {
    slots_.reset();
    return *this;
  }
  const std::size_t n = other.size() + 1;
  slots_ = std::make_unique_for_overwrite<std::uint32_t[]>(n);
  std::copy(other.slots_.get(), other.slots_.get() + n, slots_.get());
  return *this;
}

void JSONObject::Index::assign(std::size_t size) {
  slots_ = std::make_unique<std::uint32_t[]>(size + 1);
  slots_[0] = static_cast<std::uint32_t>(size);
}

JSONObject::JSONObject() = default;

JSONObject::JSONObject(std::initializer_list<Pair> pairs) {
  for (const auto& [key, value] : pairs)
    set(key, value);
}

JSONObject::JSONObject(std::vector<Pair> pairs) {
  for (auto& [key, value] : pairs)
    set(std::move(key), std::move(value));
}

std::size_t JSONObject::find(std::string_view key) const {
  if (index_.empty()) {
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      if (keys_[i] == key) return i;
    }
    return npos;
  }
  const std::size_t mask = index_.size() - 1;
  for (std::size_t slot = hashKey(key) & mask;; slot = (slot + 1) & mask) {
    const std::uint32_t entry = index_[slot];
    if (entry == 0) return npos;
    if (keys_[entry - 1] == key) return entry - 1;
  }
}

void JSONObject::rebuildIndex() {
  if (keys_.size() <= linearLimit) {
    index_.clear();
    return;
  }
  std::size_t size = 16;
  while (size < keys_.size() * 2)
    size *= 2;
  index_.assign(size);
  const std::size_t mask = size - 1;
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    std::size_t slot = hashKey(keys_[i]) & mask;
    while (index_[slot] != 0)
      slot = (slot + 1) & mask;
    index_[slot] = static_cast<std::uint32_t>(i + 1);
  }
}

JSON& JSONObject::insertNew(std::string&& key) {
  const auto index = arrayIndex(key);
  std::size_t position = keys_.size();
  if (index) {
    // Index keys lead the object in ascending order.
    position = 0;
    while (position < keys_.size()) {
      const auto other = arrayIndex(keys_[position]);
      if (!other || *other >= *index) break;
      ++position;
    }
  }
  if (position == keys_.size()) {
    keys_.push_back(std::move(key));
    values_.emplace_back();
    if (index_.empty() || keys_.size() * 2 > index_.size()) {
      if (keys_.size() > linearLimit) rebuildIndex();
    } else {
      const std::size_t mask = index_.size() - 1;
      std::size_t slot = hashKey(keys_.back()) & mask;
      while (index_[slot] != 0)
        slot = (slot + 1) & mask;
      index_[slot] = static_cast<std::uint32_t>(keys_.size());
    }
    return values_.back();
  }
  keys_.insert(keys_.begin() + static_cast<std::ptrdiff_t>(position), std::move(key));
  values_.emplace(values_.begin() + static_cast<std::ptrdiff_t>(position));
  if (!index_.empty() || keys_.size() > linearLimit) rebuildIndex();
  return values_[position];
}

void JSONObject::adopt(std::string* keys, JSON* values, std::size_t count) {
  keys_.reserve(count);
  values_.reserve(count);
  std::vector<std::pair<std::uint32_t, std::size_t>> indexed;  // (index, position)
  for (std::size_t i = 0; i < count; ++i) {
    if (const auto index = arrayIndex(keys[i])) indexed.emplace_back(*index, i);
  }
  if (indexed.empty()) {
    for (std::size_t i = 0; i < count; ++i) {
      keys_.push_back(std::move(keys[i]));
      values_.push_back(std::move(values[i]));
    }
  } else {
    std::vector<bool> placed(count, false);
    std::sort(indexed.begin(), indexed.end());
    for (const auto& entry : indexed)
      placed[entry.second] = true;
    for (const auto& entry : indexed) {
      keys_.push_back(std::move(keys[entry.second]));
      values_.push_back(std::move(values[entry.second]));
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (placed[i]) continue;
      keys_.push_back(std::move(keys[i]));
      values_.push_back(std::move(values[i]));
    }
  }
  if (keys_.size() > linearLimit) rebuildIndex();
}

const JSON* JSONObject::get(std::string_view key) const {
  const std::size_t i = find(key);
  return i == npos ? nullptr : &values_[i];
}

JSON* JSONObject::get(std::string_view key) {
  const std::size_t i = find(key);
  return i == npos ? nullptr : &values_[i];
}

void JSONObject::set(std::string key, JSON value) {
  const std::size_t i = find(key);
  if (i != npos) {
    values_[i] = std::move(value);
  } else {
    insertNew(std::move(key)) = std::move(value);
  }
}

void JSONObject::set(std::string key, std::optional<JSON> value) {
  if (value) {
    set(std::move(key), std::move(*value));
  } else {
    remove(key);
  }
}

void JSONObject::remove(std::string_view key) {
  const std::size_t i = find(key);
  if (i == npos) return;
  keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(i));
  values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(i));
  if (!index_.empty()) rebuildIndex();
}

bool JSONObject::has(std::string_view key) const {
  return find(key) != npos;
}

std::size_t JSONObject::count() const {
  return keys_.size();
}

bool JSONObject::isEmpty() const {
  return keys_.empty();
}

const std::vector<std::string>& JSONObject::keys() const {
  return keys_;
}

std::vector<JSONObject::Pair> JSONObject::pairs() const {
  std::vector<Pair> result;
  result.reserve(keys_.size());
  for (std::size_t i = 0; i < keys_.size(); ++i)
    result.emplace_back(keys_[i], values_[i]);
  return result;
}

bool operator==(const JSONObject& a, const JSONObject& b) {
  // Same keys in the same order, so the values line up position by position.
  return a.keys_ == b.keys_ && a.values_ == b.values_;
}

}  // namespace hublet
