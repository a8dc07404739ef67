// The one map between LIDs and phone numbers, over velmora_lid_map, with
// both directions cached in memory (negative answers too). Shared by every
// device of a container. One reader/writer lock guards both caches and
// serialises every write of the map.
#pragma once

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "velmora/store/Stores.hpp"
#include "velmora/store/sqlstore/Database.hpp"
#include "velmora/util/log/Logger.hpp"

namespace velmora::store::sqlstore {

class CachedLIDMap : public store::LIDStore {
 public:
  CachedLIDMap(std::shared_ptr<Database> db, util::log::LoggerPtr log);

  types::JID GetLIDForPN(const Context& ctx, const types::JID& pn) override;
  types::JID GetPNForLID(const Context& ctx, const types::JID& lid) override;
  std::map<types::JID, types::JID> GetManyLIDsForPNs(const Context& ctx,
                                                     const std::vector<types::JID>& pns) override;
  void PutLIDMapping(const Context& ctx, const types::JID& lid, const types::JID& pn) override;
  void PutManyLIDMappings(const Context& ctx, const std::vector<LIDMapping>& mappings) override;

 private:
  struct Pair {
    std::string lid;
    std::string pn;
  };
  types::JID lookup(const Context& ctx, const types::JID& jid, bool pnToLID);
  void unlockedPut(const Context& ctx, const std::string& lid, const std::string& pn);
  void updateCaches(const Pair& pair);
  void forget(const Pair& pair);

  std::shared_ptr<Database> db_;
  util::log::LoggerPtr log_;
  std::unordered_map<std::string, std::string> pnToLIDCache_;
  std::unordered_map<std::string, std::string> lidToPNCache_;
  std::shared_mutex lidCacheLock_;
};

}  // namespace velmora::store::sqlstore
