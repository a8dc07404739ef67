/*
 * Hands the read hook to `writer_`; the store keeps no copy.
 */
#include "ParlorixStore/ConnectionPool.hpp"
#include "ParlorixStore/Store.hpp"

namespace parlorix {

void Store::setReadHook(std::function<void()> hook) {
  writer_->setReadHook(std::move(hook));
}

}  // namespace parlorix
