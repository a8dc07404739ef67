// The handled events whose decrypted plaintext the event buffer still
// holds: those handled after their decryption's unit of work (a protocol
// part, a repeat answered from the buffer); a message its handlers took
// inside the unit was buffered without it. Once an event's handler has it,
// its plaintext is no longer needed, but clearing it in a write of its own
// would double the writes of such a message; the clears go with the next
// message's decryption instead, or together when no node is waiting. Until
// then the client answers a repeat of such an event as already processed,
// as it would once the plaintext is gone.
//
// A process killed before the clear leaves the plaintext stored; the event
// was handed over and receipted, so the server does not send it again, and
// the buffer's age limit removes the row.
//
// Threading: the client's strand.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "velmora/store/Stores.hpp"

namespace velmora {

class PlaintextClears {
 public:
  // Waiting clears beyond which they are written at once.
  static constexpr std::size_t Limit = 32;

  void add(const store::Hash32& hash) { waiting_.push_back(hash); }
  bool waiting(const store::Hash32& hash) const {
    return std::find(waiting_.begin(), waiting_.end(), hash) != waiting_.end();
  }
  bool empty() const { return waiting_.empty(); }
  bool full() const { return waiting_.size() >= Limit; }
  // The clears to write now; done() forgets them once the write committed.
  std::vector<store::Hash32> take() const { return waiting_; }
  void done(const std::vector<store::Hash32>& written) {
    std::erase_if(waiting_, [&](const store::Hash32& hash) {
      return std::find(written.begin(), written.end(), hash) != written.end();
    });
  }

 private:
  std::vector<store::Hash32> waiting_;
};

}  // namespace velmora
