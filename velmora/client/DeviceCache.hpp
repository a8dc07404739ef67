// The device lists of users as the client last learned them, which sending
// encrypts for and device notifications keep up to date.
//
// Threading: the client's strand. It owns the lists and their lock, which
// GetUserDevices holds across its queries so that concurrent callers share
// one answer; device notifications take it before they change a list.
#pragma once

#include "velmora/client/LockedMap.hpp"
#include "velmora/client/USync.hpp"
#include "velmora/types/JID.hpp"

namespace velmora {

// An entry with an empty device list counts as a miss for GetUserDevices.
class DeviceCache : public LockedMap<types::JID, deviceCache> {
 public:
  using LockedMap::LockedMap;
};

}  // namespace velmora
