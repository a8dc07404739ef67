// One linked WhatsApp account, as the store and the engine name it. Plain
// value; any thread.
#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>

#include "ParlorixRecords/RecordCoding.hpp"

namespace parlorix {

// The account's phone number, "+" and digits. No normalisation is applied.
// Accounts order byte by byte, so maps and sets of them need no comparator
// of their own; the constructor is explicit so that a loose string never
// becomes an account unannounced. `text()` is the form at the edges: the
// database's column, a tool's JSON, the service's records.
class Account {
 public:
  Account() = default;
  explicit Account(std::string text) : text_(std::move(text)) {}

  const std::string& text() const { return text_; }
  bool empty() const { return text_.empty(); }

  friend bool operator==(const Account&, const Account&) = default;
  friend std::strong_ordering operator<=>(const Account&, const Account&) = default;

 private:
  std::string text_;
};

namespace coding {

// As its text, so that records kept as JSON read as they always have.
template <>
struct Coder<Account> {
  static hublet::JSON encode(const Account& account) { return account.text(); }
  static Account decode(const hublet::JSON& json, const Path& path) {
    return Account(stringValue(json, path));
  }
};

}  // namespace coding
}  // namespace parlorix

template <>
struct std::hash<parlorix::Account> {
  std::size_t operator()(const parlorix::Account& account) const noexcept {
    return std::hash<std::string>{}(account.text());
  }
};
