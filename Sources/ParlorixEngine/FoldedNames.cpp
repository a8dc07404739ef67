#include "ParlorixEngine/FoldedNames.hpp"

#include "ParlorixStore/Store.hpp"

namespace parlorix {

bool FoldedNames::holds(const std::string& name, const std::string& foldedQuery) {
  auto contains = [&](const std::optional<std::string>& folded) {
    return folded && folded->find(foldedQuery) != std::string::npos;
  };
  {
    std::lock_guard lock(mutex_);
    if (auto found = folded_.find(name); found != folded_.end()) return contains(found->second);
  }
  // Folded outside the lock: another reader's names need not wait for it.
  auto folded = Store::fold(name);
  bool result = contains(folded);
  std::lock_guard lock(mutex_);
  if (folded_.size() >= bound) folded_.clear();
  folded_.emplace(name, std::move(folded));
  return result;
}

}  // namespace parlorix
