#include "ParlorixEngine/FoldedNames.hpp"

#include "ParlorixStore/Store.hpp"

namespace parlorix {

std::optional<std::string> FoldedNames::fold(const std::string& name) {
  {
    std::lock_guard lock(mutex_);
    if (auto found = folded_.find(name); found != folded_.end()) return found->second;
  }
  // Folded outside the lock: another reader's names need not wait for it.
  auto folded = Store::fold(name);
  std::lock_guard lock(mutex_);
  if (folded_.size() >= bound) folded_.clear();
  folded_.emplace(name, folded);
  return folded;
}

}  // namespace parlorix
