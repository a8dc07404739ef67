// The companion properties that a new device hands to the phone when it
// registers. One process-wide value: the host adjusts it once at start,
// before any client connects; nothing locks it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "waCompanionReg/WACompanionReg.pb.h"

namespace velmora::store {

WACompanionReg::DeviceProps& DeviceProps();

// Sets the operating-system name and version the phone shows.
void SetOSInfo(const std::string& name, std::array<std::uint32_t, 3> version);

}  // namespace velmora::store
