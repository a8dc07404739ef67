/*
 * Forwards the body to `writer_`, the same member `ruleSet` reads through.
 */
#include "ParlorixStore/ConnectionPool.hpp"
#include "ParlorixStore/Store.hpp"

namespace parlorix {

void Store::readTogether(const std::function<void()>& body) const {
  writer_->together(body);
}

}  // namespace parlorix
