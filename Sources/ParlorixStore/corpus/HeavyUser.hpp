// One heavy user's WhatsApp life, made up the same way every time from a
// seed: two accounts, many chats and contacts, one very busy group, texts of
// 5 to 300 characters with some non-ASCII, media with read-out texts,
// reactions, edits and revocations, LID senders, and the person's rules.
// Benchmarks and the tests that compare query forms fill stores with it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ParlorixCore/Account.hpp"
#include "ParlorixRecords/Wire.hpp"

namespace parlorix {
class Store;
}

namespace parlorix::corpus {

struct Shape {
  std::int64_t messages = 10'000;
  int chatsPerAccount = 5'000;
  int peoplePerAccount = 10'000;
  std::uint64_t seed = 0x5EED'0F'1A'2B'3C'4DULL;
  int batchSize = 500;
};

// A word that occurs in about as many messages at every size as in one in
// 20,000 of a million, and one that occurs in most. The rare word's count
// does not grow with the store, so that a search for it answers the same
// page at every size and its time grows with the store alone.
inline constexpr const char* rareWord = "quetzalcoatl";
inline constexpr const char* commonWord = "the";

class HeavyUser {
 public:
  explicit HeavyUser(Shape shape);

  static const std::vector<Account>& accounts();
  const Shape& shape() const { return shape_; }

  // The chat of the first account that holds about 5.4 % of all messages.
  std::string bigGroup() const;

  // Chats, contacts, the person's rules and media texts, and every message
  // through `Store::ingest` in batches (history first, the newest 1 % live).
  // Returns the seconds spent inside `Store::ingest`.
  double fill(Store& store) const;

  struct Batch {
    int account = 0;
    std::string source;
    std::vector<Wire::Message> messages;
  };

  // The same fill, with what its ingest cost the write-ahead log: frames
  // appended inside `Store::ingest` and the number of batches. `beside`, when
  // given, is handed each batch right after the store took it, outside the
  // measured time (a driver's floor takes the same batch there).
  struct Filled {
    double seconds = 0;
    std::int64_t batches = 0;
    std::int64_t frames = 0;
  };
  Filled fillMeasured(Store& store, const std::function<void(const Batch&)>& beside = {}) const;

  std::vector<Wire::Chat> chats(int account) const;
  std::vector<Wire::Contact> contacts(int account) const;

  // Person JID number n of an account.
  static std::string person(int account, int n);
  static std::string lidOf(int account, int n);
  static std::string groupJid(int account, int n);

  // Hands every batch, in order, to `each`, one at a time.
  void forEachBatch(const std::function<void(Batch)>& each) const;

 private:
  // Makes the batches in order and hands each to `each`.
  template <class Each>
  void messages(Each&& each) const;
  // The chance of the rare word in a text that has `atAMillion` in a store
  // of a million messages.
  double rare(double atAMillion) const;

  Shape shape_;
};

}  // namespace parlorix::corpus
