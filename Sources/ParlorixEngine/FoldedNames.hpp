// `Store::fold` of contacts' and chats' names, remembered across calls: the
// people and chats tools fold every name of an account per query, on
// whichever worker thread reads the store for them.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace parlorix {

class FoldedNames {
 public:
  // Whether the folded name holds the folded query. Safe from any thread.
  bool holds(const std::string& name, const std::string& foldedQuery);

 private:
  static constexpr std::size_t bound = 200'000;

  std::mutex mutex_;
  // Emptied when it grows past the bound.
  std::unordered_map<std::string, std::optional<std::string>> folded_;
};

}  // namespace parlorix
