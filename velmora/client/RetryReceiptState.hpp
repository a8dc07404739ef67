// What the client remembers about messages it could not decrypt: how many
// retry receipts it sent for each, and the delayed asks of the own phone
// for a copy that a later successful decryption cancels.
//
// Threading: the client's strand. Each class owns its entries by message id.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "velmora/util/Context.hpp"

namespace velmora {

class RetryReceiptCounts {
 public:
  // The count of this receipt for the message: one more than the last, or,
  // for the first, one more than the sender's own count when it gave one.
  int next(const std::string& id, std::int64_t senderCount) {
    int& counter = counts_[id];
    ++counter;
    if (counter == 1 && senderCount > 0) counter = static_cast<int>(senderCount) + 1;
    return counter;
  }

 private:
  std::map<std::string, int> counts_;
};

class PhoneRerequests {
 public:
  bool pending(const std::string& id) const { return requests_.count(id) != 0; }
  void begin(const std::string& id, Context::Canceller cancel) {
    requests_[id] = std::move(cancel);
  }
  void end(const std::string& id) { requests_.erase(id); }
  // Wakes the waiting request, which ends itself.
  void cancel(const std::string& id) const {
    if (auto it = requests_.find(id); it != requests_.end()) it->second();
  }
  void cancelAll() const {
    for (const auto& [id, cancel] : requests_)
      cancel();
  }

 private:
  std::map<std::string, Context::Canceller> requests_;
};

}  // namespace velmora
