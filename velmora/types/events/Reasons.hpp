#pragma once

#include <cstdint>
#include <string>

#include "velmora/util/Time.hpp"

namespace velmora::types::events {

// The "reason" code of a connect failure.
class ConnectFailureReason {
 public:
  constexpr ConnectFailureReason() = default;
  constexpr explicit ConnectFailureReason(std::int64_t code) : code_(code) {}
  constexpr std::int64_t code() const { return code_; }

  // "<code>: <text>".
  std::string String() const;
  // 401, 403 and 406: the device is no longer linked.
  bool IsLoggedOut() const;
  // The code in decimal, to compare with codes that arrive as text.
  std::string NumberString() const;

  constexpr bool operator==(const ConnectFailureReason&) const = default;

 private:
  std::int64_t code_ = 0;
};

inline constexpr ConnectFailureReason ConnectFailureLoggedOut{401};
inline constexpr ConnectFailureReason ConnectFailureTempBanned{402};
inline constexpr ConnectFailureReason ConnectFailureMainDeviceGone{403};
inline constexpr ConnectFailureReason ConnectFailureClientOutdated{405};
inline constexpr ConnectFailureReason ConnectFailureUnknownLogout{406};
inline constexpr ConnectFailureReason ConnectFailureBadUserAgent{409};
inline constexpr ConnectFailureReason ConnectFailureCATExpired{413};
inline constexpr ConnectFailureReason ConnectFailureCATInvalid{414};

// The code of a temporary ban.
class TempBanReason {
 public:
  constexpr TempBanReason() = default;
  constexpr explicit TempBanReason(std::int64_t code) : code_(code) {}
  constexpr std::int64_t code() const { return code_; }
  // "<code>: <text>".
  std::string String() const;
  constexpr bool operator==(const TempBanReason&) const = default;

 private:
  std::int64_t code_ = 0;
};

inline constexpr TempBanReason TempBanSentToTooManyPeople{101};
inline constexpr TempBanReason TempBanBlockedByUsers{102};
inline constexpr TempBanReason TempBanCreatedTooManyGroups{103};
inline constexpr TempBanReason TempBanSentTooManySameMessage{104};
inline constexpr TempBanReason TempBanBroadcastList{106};

// The account is temporarily banned.
struct TemporaryBan {
  TempBanReason Code;
  Duration Expire{0};  // 0 when unknown
  // "You've been temporarily banned: <reason>[. The ban expires in <duration>]".
  std::string String() const;
};

}  // namespace velmora::types::events
