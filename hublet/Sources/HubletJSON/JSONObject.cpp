/*
 * Keeps the members of a JSON object in JavaScript's order of keys. Ordinary keys and their values
 * sit in two parallel vectors in order of insertion, while array-index keys sit in a sorted map. A
 * lookup, store or removal by key first asks arrayIndex which part the key belongs to, and only
 * ordinary keys reach find. Past linearLimit ordinary keys, find uses a hash table of vector
 * positions, which has to be rebuilt whenever those positions shift.
 */
#include <algorithm>
#include <charconv>
#include <functional>

#include "HubletJSON/JSON.hpp"
#include "HubletJSON/Written.hpp"

namespace hublet {

namespace {

// Up to this many ordinary keys a linear scan beats hashing.
constexpr std::size_t linearLimit = 8;

std::size_t hashKey(std::string_view key) {
  return std::hash<std::string_view>{}(key);
}

}  // namespace

namespace detail {

// The array index of a key that JavaScript sorts first, or nothing: canonical
// decimal from 0 to 2^32 - 2.
std::optional<std::uint32_t> arrayIndex(std::string_view key) {
  const std::size_t n = key.size();
  // Ten digits are the length of 4294967294, and even 9999999999 fits the 64-bit value below, so
  // the loop cannot overflow.
  if (n == 0 || n > 10) return std::nullopt;
  // "0" is an index, but "07" stays an ordinary key, since writing 7 back as text would not give
  // the same key.
  if (n > 1 && key[0] == '0') return std::nullopt;
  std::uint64_t value = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > 4294967294ULL) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

}  // namespace detail

using detail::arrayIndex;

// Index keys live in a search tree rather than among the ordinary keys: they
// sort among themselves, and placing one in a flat list would move every key
// after it.
struct JSONObject::Extra {
  // Otherwise the size is a power of two, and each entry is a position in keys_ plus one, with 0
  // for a free slot.
  std::vector<std::uint32_t> slots;  // empty: ordinary keys are searched linearly
  std::map<std::uint32_t, JSON> indexed;
};

JSONObject::JSONObject() = default;
JSONObject::JSONObject(JSONObject&&) noexcept = default;
JSONObject& JSONObject::operator=(JSONObject&&) noexcept = default;
JSONObject::~JSONObject() = default;

// The slots hold positions, not pointers, so a copied table is valid for the copied keys.
JSONObject::JSONObject(const JSONObject& other)
    : keys_(other.keys_),
      values_(other.values_),
      extra_(other.extra_ ? std::make_unique<Extra>(*other.extra_) : nullptr) {}

JSONObject& JSONObject::operator=(const JSONObject& other) {
  // The copy is complete before anything here is replaced, so an exception while copying leaves
  // this object as it was.
  if (this != &other) *this = JSONObject(other);
  return *this;
}

JSONObject::JSONObject(std::initializer_list<Pair> pairs) {
  // Going through set settles repeated keys: a=1, b=2, a=3 becomes a=3, b=2.
  for (const auto& [key, value] : pairs)
    set(key, value);
}

JSONObject::JSONObject(std::vector<Pair> pairs) {
  for (auto& [key, value] : pairs)
    set(std::move(key), std::move(value));
}

JSONObject::Extra& JSONObject::extra() {
  if (!extra_) extra_ = std::make_unique<Extra>();
  return *extra_;
}

const std::map<std::uint32_t, JSON>* JSONObject::indexed() const {
  // Extra may exist for its slots alone, or outlive its last index key, so an empty map is
  // reported as null too.
  return extra_ && !extra_->indexed.empty() ? &extra_->indexed : nullptr;
}

std::map<std::uint32_t, JSON>& JSONObject::indexedForWriting() {
  return extra().indexed;
}

// Ten characters hold the largest 32-bit number. The view has no terminator and points into the
// caller's buffer.
std::string_view JSONObject::indexText(std::uint32_t index, char (&buffer)[10]) {
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, index);
  return std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer));
}

std::size_t JSONObject::find(std::string_view key) const {
  if (!extra_ || extra_->slots.empty()) {
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      if (keys_[i] == key) return i;
    }
    return npos;
  }
  const auto& slots = extra_->slots;
  const std::size_t mask = slots.size() - 1;
  // Probes linearly and wraps through the mask. This ends because at least half of the slots are
  // kept free.
  for (std::size_t slot = hashKey(key) & mask;; slot = (slot + 1) & mask) {
    const std::uint32_t entry = slots[slot];
    if (entry == 0) return npos;
    if (keys_[entry - 1] == key) return entry - 1;
  }
}

void JSONObject::rebuildIndex() {
  // After a removal brings the count down to the limit, clearing the slots sends find back to
  // scanning.
  if (keys_.size() <= linearLimit) {
    if (extra_) extra_->slots.clear();
    return;
  }
  std::size_t size = 16;
  // Nine keys need at least 18 slots and get 32; seventeen need 34 and get 64.
  while (size < keys_.size() * 2)
    size *= 2;
  auto& slots = extra().slots;
  slots.assign(size, 0);
  const std::size_t mask = size - 1;
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    std::size_t slot = hashKey(keys_[i]) & mask;
    while (slots[slot] != 0)
      slot = (slot + 1) & mask;
    slots[slot] = static_cast<std::uint32_t>(i + 1);
  }
}

// The key must be ordinary and not yet present, as nothing here checks. The returned reference
// lasts only until the vectors next change.
JSON& JSONObject::appendNew(std::string&& key) {
  keys_.push_back(std::move(key));
  values_.emplace_back();
  // The new key is already counted, so a rebuild places it as well. With 32 slots, the seventeenth
  // key triggers one.
  if (!extra_ || extra_->slots.empty() || keys_.size() * 2 > extra_->slots.size()) {
    if (keys_.size() > linearLimit) rebuildIndex();
  } else {
    auto& slots = extra_->slots;
    const std::size_t mask = slots.size() - 1;
    std::size_t slot = hashKey(keys_.back()) & mask;
    while (slots[slot] != 0)
      slot = (slot + 1) & mask;
    slots[slot] = static_cast<std::uint32_t>(keys_.size());
  }
  return values_.back();
}

// Moves the members out of the caller's arrays. The keys must be distinct and new to this object,
// since ordinary ones are appended without a search.
void JSONObject::adopt(std::string* keys, JSON* values, std::size_t count) {
  std::vector<std::pair<std::uint32_t, std::size_t>> indexed;  // (index, position)
  for (std::size_t i = 0; i < count; ++i) {
    if (const auto index = arrayIndex(keys[i])) indexed.emplace_back(*index, i);
  }
  keys_.reserve(count - indexed.size());
  values_.reserve(count - indexed.size());
  auto next = indexed.begin();  // still in the order of position
  for (std::size_t i = 0; i < count; ++i) {
    if (next != indexed.end() && next->second == i) {
      ++next;
      continue;
    }
    keys_.push_back(std::move(keys[i]));
    values_.push_back(std::move(values[i]));
  }
  if (!indexed.empty()) {
    // For the keys b, 10, a, 2 the pairs (10,1), (2,3) become (2,3), (10,1). Ascending order makes
    // the end of the map the right hint for each insertion.
    std::sort(indexed.begin(), indexed.end());
    auto& members = indexedForWriting();
    for (const auto& [index, position] : indexed)
      members.emplace_hint(members.end(), index, std::move(values[position]));
  }
  if (keys_.size() > linearLimit) rebuildIndex();
}

// Null means the key is absent; a member holding JSON null gives a real pointer. Adding or
// removing ordinary keys can invalidate a pointer to an ordinary member.
const JSON* JSONObject::get(std::string_view key) const {
  if (const auto index = arrayIndex(key)) {
    const auto* members = indexed();
    if (!members) return nullptr;
    const auto found = members->find(*index);
    return found == members->end() ? nullptr : &found->second;
  }
  const std::size_t i = find(key);
  return i == npos ? nullptr : &values_[i];
}

JSON* JSONObject::get(std::string_view key) {
  return const_cast<JSON*>(std::as_const(*this).get(key));
}

void JSONObject::set(std::string key, JSON value) {
  if (const auto index = arrayIndex(key)) {
    indexedForWriting().insert_or_assign(*index, std::move(value));
    return;
  }
  const std::size_t i = find(key);
  if (i != npos) {
    // Replacing the value in place lets the key keep its original position.
    values_[i] = std::move(value);
  } else {
    appendNew(std::move(key)) = std::move(value);
  }
}

void JSONObject::reserve(std::size_t count) {
  keys_.reserve(count);
  values_.reserve(count);
}

void JSONObject::set(std::string key, std::optional<JSON> value) {
  if (value) {
    set(std::move(key), std::move(*value));
  } else {
    // An empty optional deletes the member rather than storing a JSON null.
    remove(key);
  }
}

void JSONObject::remove(std::string_view key) {
  if (const auto index = arrayIndex(key)) {
    if (extra_) extra_->indexed.erase(*index);
    return;
  }
  const std::size_t i = find(key);
  if (i == npos) return;
  keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(i));
  values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(i));
  // The erase moved every later key down by one, so the stored positions no longer match.
  if (extra_ && !extra_->slots.empty()) rebuildIndex();
}

bool JSONObject::has(std::string_view key) const {
  return get(key) != nullptr;
}

std::size_t JSONObject::count() const {
  const auto* members = indexed();
  return keys_.size() + (members ? members->size() : 0);
}

bool JSONObject::isEmpty() const {
  return count() == 0;
}

std::vector<std::string> JSONObject::keys() const {
  std::vector<std::string> result;
  result.reserve(count());
  forEach([&](std::string_view key, const JSON&) { result.emplace_back(key); });
  return result;
}

std::vector<JSONObject::Pair> JSONObject::pairs() const {
  std::vector<Pair> result;
  result.reserve(count());
  forEach([&](std::string_view key, const JSON& value) { result.emplace_back(key, value); });
  return result;
}

// Order counts among ordinary keys: a, b differs from b, a. Where an index key was inserted among
// them does not.
bool operator==(const JSONObject& a, const JSONObject& b) {
  // The index keys have one order, and the ordinary keys follow them, so the
  // two parts compare separately, position by position.
  static const std::map<std::uint32_t, JSON> none;
  const auto* x = a.indexed();
  const auto* y = b.indexed();
  return a.keys_ == b.keys_ && a.values_ == b.values_ && *(x ? x : &none) == *(y ? y : &none);
}

}  // namespace hublet
