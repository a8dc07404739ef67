// The records that travel through the device's stores.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velmora/types/JID.hpp"
#include "velmora/types/User.hpp"
#include "velmora/util/Time.hpp"

namespace velmora::store {

using Bytes = std::vector<std::uint8_t>;
using velmora::Time;
using Hash32 = std::array<std::uint8_t, 32>;
using LTHash = std::array<std::uint8_t, 128>;

// The zero point in time (no time given) is the default-constructed Time.
inline bool IsZeroTime(Time t) {
  return velmora::IsZero(t);
}

// A mute end that means muted without end. Stands for 9999-12-31
// 23:59:59.999999999 UTC, which the clock's range cannot hold (times that
// far out saturate to it when read from seconds or milliseconds).
inline constexpr Time MutedForever = Time::max();

struct LIDMapping {
  types::JID LID;
  types::JID PN;
  friend bool operator==(const LIDMapping&, const LIDMapping&) = default;
};

struct ContactEntry {
  types::JID JID;
  std::string FirstName;
  std::string FullName;
};

struct RedactedPhoneEntry {
  types::JID JID;
  std::string RedactedPhone;
};

struct AppStateSyncKey {
  Bytes Data;
  Bytes Fingerprint;
  std::int64_t Timestamp = 0;
  friend bool operator==(const AppStateSyncKey&, const AppStateSyncKey&) = default;
};

struct AppStateMutationMAC {
  Bytes IndexMAC;
  Bytes ValueMAC;
};

struct BufferedEvent {
  std::optional<Bytes> Plaintext;
  Time InsertTime;
  Time ServerTime;
};

struct MessageSecretInsert {
  types::JID Chat;
  types::JID Sender;
  std::string ID;
  Bytes Secret;
};

struct PrivacyToken {
  types::JID User;
  Bytes Token;
  Time Timestamp;
  // The zero time means none.
  Time SenderTimestamp;
  friend bool operator==(const PrivacyToken&, const PrivacyToken&) = default;
};

using types::ContactInfo;

}  // namespace velmora::store
