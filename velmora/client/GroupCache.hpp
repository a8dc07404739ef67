// The facts about each group that sending needs (members, admins,
// addressing, announcement mode), as the client last learned them.
//
// Threading: the client's strand. It owns the entries and their lock, which
// a lookup holds across the group query that fills a miss; group
// notifications and a send whose participant hash the server disputed take
// it before they change an entry.
#pragma once

#include "velmora/client/Groups.hpp"
#include "velmora/client/LockedMap.hpp"
#include "velmora/types/JID.hpp"

namespace velmora {

class GroupCache : public LockedMap<types::JID, groupMetaCache> {
 public:
  using LockedMap::LockedMap;
};

}  // namespace velmora
