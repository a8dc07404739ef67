/*
 * Posts the emission with a shared reference, so the signal outlives a finished hop.
 */
#include "ParlorixPlatform/async/StrandHop.hpp"

namespace parlorix {

void HopCancellation::cancel(boost::asio::cancellation_type type) {
  boost::asio::post(executor_, [self = shared_from_this(), type] {
    if (!self->finished_) self->signal_.emit(type);
  });
}

}  // namespace parlorix
