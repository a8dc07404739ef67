// `Store::fold` of chats' names, remembered across calls: the chat list
// folds every name of an account again whenever what names its chats
// changed, on whichever worker thread reads the store for it.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace parlorix {

class FoldedNames {
 public:
  // `Store::fold` of the name. Safe from any thread.
  std::optional<std::string> fold(const std::string& name);

 private:
  static constexpr std::size_t bound = 200'000;

  std::mutex mutex_;
  // Emptied when it grows past the bound.
  std::unordered_map<std::string, std::optional<std::string>> folded_;
};

}  // namespace parlorix
