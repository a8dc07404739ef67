#include "velmora/types/events/Reasons.hpp"

#include "velmora/util/Format.hpp"

namespace velmora::types::events {

namespace {

const char* connectFailureText(std::int64_t code) {
  switch (code) {
    case 401:
      return "logged out from another device";
    case 402:
      return "account temporarily banned";
    case 403:
      return "primary device was logged out";
    case 405:
      return "client is out of date";
    case 406:
      return "logged out for unknown reason";
    case 409:
      return "client user agent was rejected";
    case 413:
      return "messenger crypto auth token has expired";
    case 414:
      return "messenger crypto auth token is invalid";
    default:
      return "unknown error";
  }
}

const char* tempBanText(std::int64_t code) {
  switch (code) {
    case 101:
      return "you sent too many messages to people who don't have you in their address books";
    case 102:
      return "too many people blocked you";
    case 103:
      return "you created too many groups with people who don't have you in their address books";
    case 104:
      return "you sent the same message to too many people";
    case 106:
      return "you sent too many messages to a broadcast list";
    default:
      return "you may have violated the terms of service (unknown error)";
  }
}

}  // namespace

std::string ConnectFailureReason::String() const {
  return util::format("%d: %s", code_, connectFailureText(code_));
}

bool ConnectFailureReason::IsLoggedOut() const {
  return code_ == 401 || code_ == 403 || code_ == 406;
}

std::string ConnectFailureReason::NumberString() const {
  return std::to_string(code_);
}

std::string TempBanReason::String() const {
  return util::format("%d: %s", code_, tempBanText(code_));
}

std::string TemporaryBan::String() const {
  if (Expire == Duration::zero()) {
    return util::format("You've been temporarily banned: %v", Code.String());
  }
  return util::format("You've been temporarily banned: %v. The ban expires in %v", Code.String(),
                      Expire);
}

}  // namespace velmora::types::events
