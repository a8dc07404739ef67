// The names of the app-state collections, the error values callers match,
// and the five subkeys one app-state sync key expands into.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "velmora/util/Error.hpp"

namespace velmora::appstate {

using Bytes = std::vector<std::uint8_t>;

// The name of one server-side collection.
using WAPatchName = std::string;

inline const WAPatchName WAPatchCriticalBlock = "critical_block";
inline const WAPatchName WAPatchCriticalUnblockLow = "critical_unblock_low";
inline const WAPatchName WAPatchRegularHigh = "regular_high";
inline const WAPatchName WAPatchRegular = "regular";
inline const WAPatchName WAPatchRegularLow = "regular_low";
// In the order a first sync fetches them.
inline const std::array<WAPatchName, 5> AllPatchNames{WAPatchCriticalBlock,
                                                      WAPatchCriticalUnblockLow, WAPatchRegularHigh,
                                                      WAPatchRegular, WAPatchRegularLow};

inline const Error ErrMissingPreviousSetValueOperation{
    "missing value MAC of previous SET operation"};
inline const Error ErrMismatchingLTHash{"mismatching LTHash"};
inline const Error ErrMismatchingPatchMAC{"mismatching patch MAC"};
inline const Error ErrMismatchingContentMAC{"mismatching content MAC"};
inline const Error ErrMismatchingIndexMAC{"mismatching index MAC"};
inline const Error ErrKeyNotFound{"didn't find app state key"};

using Key32 = std::array<std::uint8_t, 32>;

struct ExpandedAppStateKeys {
  Key32 Index{};
  Key32 ValueEncryption{};
  Key32 ValueMAC{};
  Key32 SnapshotMAC{};
  Key32 PatchMAC{};
};

ExpandedAppStateKeys expandAppStateKeys(std::span<const std::uint8_t> keyData);

}  // namespace velmora::appstate
