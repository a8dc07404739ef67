// The last session document read or written for each address, with the
// Signal record it stands for. Every message received loads the session it
// stored a moment before; reading the stored text is cheap, parsing it is
// not, and a document equal to the one remembered stands for the same
// record. The stored document stays the only truth: a write rolled back
// leaves a different text in the database, which is then parsed.
//
// Threading: any thread; one lock around the entries.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "velmora/store/SignalRecordJSON.hpp"

namespace velmora::store {

class SessionDocuments {
 public:
  // Addresses remembered at most; past it the memory starts again.
  static constexpr std::size_t Capacity = 256;

  // The record of this document, when it is the one remembered.
  std::optional<SignalRecordBytes> recordOf(const std::string& address,
                                            const std::vector<std::uint8_t>& document) const {
    std::lock_guard guard(lock_);
    auto it = entries_.find(address);
    if (it == entries_.end() || it->second.document != document) return std::nullopt;
    return it->second.record;
  }
  // The document of this record, when it is the one remembered.
  std::optional<std::vector<std::uint8_t>> documentOf(const std::string& address,
                                                      const SignalRecordBytes& record) const {
    std::lock_guard guard(lock_);
    auto it = entries_.find(address);
    if (it == entries_.end() || it->second.record != record) return std::nullopt;
    return it->second.document;
  }
  void remember(const std::string& address, std::vector<std::uint8_t> document,
                SignalRecordBytes record) {
    std::lock_guard guard(lock_);
    if (entries_.size() >= Capacity && !entries_.count(address)) entries_.clear();
    entries_[address] = Entry{std::move(document), std::move(record)};
  }
  void forget(const std::string& address) {
    std::lock_guard guard(lock_);
    entries_.erase(address);
  }

 private:
  struct Entry {
    std::vector<std::uint8_t> document;
    SignalRecordBytes record;
  };
  mutable std::mutex lock_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace velmora::store
