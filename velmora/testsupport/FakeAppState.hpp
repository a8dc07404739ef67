// The primary device's side of app-state sync for tests: a collection that
// writes snapshots and patches as the phone would, with its own HKDF,
// AES-CBC, HMAC and LTHash (OpenSSL only, nothing of the client), so that a
// misreading of the format on the client's side is not mirrored here.
// Also the server's answers to the app-state query.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "velmora/testsupport/WireNode.hpp"
#include "waServerSync/WAWebProtobufsServerSync.pb.h"
#include "waSyncAction/WAWebProtobufSyncAction.pb.h"

namespace velmora::testsupport {

class FakeAppStateCollection {
 public:
  FakeAppStateCollection(std::string name, std::string keyID, std::string keyData);

  struct Op {
    bool remove = false;
    // The index as the phone writes it: a JSON array of strings.
    std::string index;
    WAWebProtobufSyncAction::SyncActionValue value;
    std::int32_t version = 2;
  };
  // The next patch (version + 1) with these mutations, applied to the
  // collection's own state.
  WAWebProtobufsServerSync::SyncdPatch patch(const std::vector<Op>& ops);
  // The whole collection as a snapshot at the current version.
  WAWebProtobufsServerSync::SyncdSnapshot snapshot() const;

  // The same computations, exposed for tests that check single values.
  static std::string hkdf(const std::string& key, const std::string& info, std::size_t length);
  static std::string hmac(bool sha512, const std::string& key, const std::string& data);
  static void ltAdd(std::string& hash, const std::string& item, bool subtract);

  std::string name;
  std::string keyID;
  std::string keyData;
  std::uint64_t version = 0;
  std::string hash = std::string(128, '\0');

 private:
  struct Entry {
    std::string indexMAC;
    std::string valueMAC;
    WAWebProtobufsServerSync::SyncdRecord record;
  };
  WAWebProtobufsServerSync::SyncdMutation mutation(const Op& op) const;
  std::string snapshotMAC() const;

  std::string indexKey_, encKey_, valueMACKey_, snapshotMACKey_, patchMACKey_;
  std::map<std::string, Entry> entries_;  // by index MAC
};

// The server's <collection> answer to an app-state query: the patches as
// <patches><patch>bytes</patch>…</patches>.
WireNode appStateCollectionAnswer(const WireNode& iq, const std::string& name,
                                  const std::vector<WAWebProtobufsServerSync::SyncdPatch>& patches,
                                  bool hasMore);
// A 429 answer with a back-off in seconds (none when backoff is empty).
WireNode appStateRateLimited(const WireNode& iq, const std::string& backoff);

}  // namespace velmora::testsupport
