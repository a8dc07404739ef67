/*
 * Checks the version and WhatsApp identifier helpers through fixed inputs and expected outputs.
 * The version tests parse a major number from text and then use it to decide compatibility. The
 * identifier tests normalize typed phone numbers into accounts and chat addresses, then go back
 * from an address to a phone number and sort addresses into people and groups. The tests share no
 * state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "ParlorixCore/Version.hpp"
#include "ParlorixCore/WhatsAppID.hpp"

namespace parlorix {
namespace {

TEST(ParlorixVersion, MajorVersions) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> major;
  };
  // Empty pieces between dots are skipped, so ".5.1" gives 5 while "." gives nothing. The whole
  // first piece must be a number, which rules out "1a.2". One above the 64-bit maximum gives no
  // value instead of wrapping.
  const Case cases[] = {
      {"1.4.2", 1},
      {"12", 12},
      {"0.9", 0},
      {"", std::nullopt},
      {".", std::nullopt},
      {"v1.2", std::nullopt},
      {"1a.2", std::nullopt},
      {".5.1", 5},
      {"+1.0", 1},
      {"-0.3", 0},
      {"9223372036854775807", 9223372036854775807},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"+", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ParlorixVersion::majorVersion(c.text), c.major) << c.text;
  // The compatibility checks below depend on this value; raising the major version means changing
  // them too.
  EXPECT_EQ(ParlorixVersion::major, 0);
  EXPECT_TRUE(ParlorixVersion::isCompatible("0.2.7"));
  EXPECT_TRUE(ParlorixVersion::isCompatible("0"));
  EXPECT_FALSE(ParlorixVersion::isCompatible("1.0.0"));
  EXPECT_FALSE(ParlorixVersion::isCompatible(""));
  EXPECT_FALSE(ParlorixVersion::isCompatible("beta"));
}

TEST(WhatsAppID, AccountsAndChats) {
  EXPECT_EQ(WhatsAppID::account("+49 (151) 123-456 78"), "+4915112345678");
  EXPECT_EQ(WhatsAppID::account("none"), "+");
  EXPECT_EQ(WhatsAppID::serviceAccount("+49 (151) 123-456 78"), "4915112345678");
  // The literal is split because a hex escape would otherwise take in the following 2 as another
  // hex digit.
  EXPECT_EQ(WhatsAppID::digits("\xD9\xA1"
                               "2"),
            "2");  // an Arabic-Indic one is no digit here
  EXPECT_EQ(WhatsAppID::chat("  +49 151 2345\n"), "491512345@s.whatsapp.net");
  // Text that already holds an address is only trimmed; its "@lid" ending is kept.
  EXPECT_EQ(WhatsAppID::chat("\t123456@lid \n"), "123456@lid");
  EXPECT_EQ(WhatsAppID::chat("\xC2\xA0"
                             "12"),
            "12@s.whatsapp.net");
  EXPECT_EQ(WhatsAppID::chat("abc"), "@s.whatsapp.net");
}

TEST(WhatsAppID, PhonesAndKindsOfJID) {
  EXPECT_EQ(WhatsAppID::phone("4915112345678@s.whatsapp.net"), "+4915112345678");
  // The ":12" before the @ is dropped, so both address forms give the same phone number.
  EXPECT_EQ(WhatsAppID::phone("4915112345678:12@s.whatsapp.net"), "+4915112345678");
  EXPECT_EQ(WhatsAppID::phone("120363@g.us"), std::nullopt);
  EXPECT_EQ(WhatsAppID::phone("123@lid"), std::nullopt);
  EXPECT_EQ(WhatsAppID::phone("@s.whatsapp.net"), std::nullopt);
  EXPECT_TRUE(WhatsAppID::isPerson("49@s.whatsapp.net"));
  EXPECT_TRUE(WhatsAppID::isPerson("123@lid"));
  EXPECT_FALSE(WhatsAppID::isPerson("120363@g.us"));
  EXPECT_TRUE(WhatsAppID::isGroup("120363@g.us"));
  EXPECT_FALSE(WhatsAppID::isGroup("49@s.whatsapp.net"));
}

TEST(WhatsAppID, LooksLikePhone) {
  struct Case {
    std::string text;
    bool phone;
  };
  // Seven digits pass and six fail; 13 pass and 16 fail. Punctuation does not count. A tab is
  // accepted at the end but not between digits, and a trailing newline is refused.
  const Case cases[] = {
      {"+49 (151) 123-456 78", true},
      {"  1234567\t", true},
      {"123456", false},
      {"1234567890123456", false},
      {"1234567 ext", false},
      {"123\t4567", false},
      {"1234567\n", false},
      {"", false},
      {"12.34.56.78", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WhatsAppID::looksLikePhone(c.text), c.phone) << c.text;
}

}  // namespace
}  // namespace parlorix
