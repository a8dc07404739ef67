#include "velmora/types/events/Reasons.hpp"

#include <gtest/gtest.h>

namespace velmora::types::events {
namespace {

TEST(Reasons, ConnectFailureTexts) {
  EXPECT_EQ(ConnectFailureReason(401).String(), "401: logged out from another device");
  EXPECT_EQ(ConnectFailureReason(402).String(), "402: account temporarily banned");
  EXPECT_EQ(ConnectFailureReason(500).String(), "500: unknown error");
  EXPECT_EQ(ConnectFailureReason(413).NumberString(), "413");
  for (int code : {401, 403, 406})
    EXPECT_TRUE(ConnectFailureReason(code).IsLoggedOut()) << code;
  for (int code : {402, 405, 409, 413, 414, 500}) {
    EXPECT_FALSE(ConnectFailureReason(code).IsLoggedOut()) << code;
  }
}

TEST(Reasons, TemporaryBanTexts) {
  TemporaryBan hour{TempBanReason(101), std::chrono::seconds(3600)};
  EXPECT_EQ(hour.String(),
            "You've been temporarily banned: 101: you sent too many messages to people who don't "
            "have you in their address books. The ban expires in 1h0m0s");
  TemporaryBan unknown{TempBanReason(105), Duration::zero()};
  EXPECT_EQ(unknown.String(),
            "You've been temporarily banned: 105: you may have violated the terms of service "
            "(unknown error)");
  EXPECT_TRUE((TemporaryBan{TempBanReason(102), std::chrono::seconds(86400)})
                  .String()
                  .ends_with("too many people blocked you. The ban expires in 24h0m0s"));
  EXPECT_TRUE(
      (TemporaryBan{TempBanReason(106), std::chrono::seconds(90)}).String().ends_with("1m30s"));
  EXPECT_TRUE(
      (TemporaryBan{TempBanReason(104), std::chrono::seconds(45)}).String().ends_with(" 45s"));
}

}  // namespace
}  // namespace velmora::types::events
