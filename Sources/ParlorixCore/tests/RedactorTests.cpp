#include "ParlorixCore/Redactor.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace parlorix {
namespace {

TEST(Redactor, HidesCodesOnlyWhereTheTextTalksAboutThem) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"Your verification code is 123456", "Your verification code is [code hidden]"},
      {"Gate 1234 at 1830", "Gate 1234 at 1830"},
      // Card security codes, whatever the wording around them.
      {"CVV: 123", "CVV: [code hidden]"},
      {"cvc2: 4567", "cvc2: [code hidden]"},
      {"Csc 999 ok", "Csc [code hidden] ok"},
      {"Security Code: 321", "Security Code: [code hidden]"},
      {"cvv: 12345", "cvv: 12345"},
      {"security code: 12345", "security code: [code hidden]"},
      {"cvv 123, order 1234567", "cvv [code hidden], order [code hidden]"},
      // Digit runs once code wording is present.
      {"PIN 12 34", "PIN [code hidden]"},
      {"code 1234-5678", "code [code hidden]"},
      {"code 1234 5678", "code [code hidden] [code hidden]"},
      {"code on 2024-05-17", "code on 2024-05-17"},
      {"code costs 1234.50", "code costs 1234.50"},
      {"code at 12:30", "code at 12:30"},
      {"code 123456789", "code 123456789"},
      {"Tu c\xC3\xB3"
       "digo: 4821",
       "Tu c\xC3\xB3"
       "digo: [code hidden]"},
      {"OTP 998877", "OTP [code hidden]"},
      {"encode 1234", "encode 1234"},
      {"pinned 1234", "pinned 1234"},
      {"Account verified: 5566", "Account verified: [code hidden]"},
      {"Autorisierung 7788", "Autorisierung [code hidden]"},
      {"already [code hidden], then 4455", "already [code hidden], then [code hidden]"},
      {"", ""},
      // Digits of any script count as digits.
      {"code \xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4", "code [code hidden]"},
      {"CVV \xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x93", "CVV [code hidden]"},
      {"caf\xC3\xA9 code, no digits", "caf\xC3\xA9 code, no digits"},
      {"code 1\xD9\xA2"
       "3\xD9\xA4",
       "code [code hidden]"},
      {"code \xD9\xA1\xD9\xA2 \xD9\xA3\xD9\xA4", "code [code hidden]"},
      // The shortest runs each pattern hides, and runs just short of them.
      {"code 12-34", "code [code hidden]"},
      {"code 12  34", "code 12  34"},
      {"code 123, 50% off", "code 123, 50% off"},
      {"CVV 12", "CVV 12"},
      {"code 1 2345", "code 1 [code hidden]"},
      // A text that is not well-formed UTF-8 is read with its faults
      // replaced, digits or not.
      {"code 12\xFF"
       "34 and 5678",
       "code 12\xEF\xBF\xBD"
       "34 and [code hidden]"},
      {"50% off\xFF", "50% off\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    auto result = Redactor::hideCodes(c.in);
    EXPECT_EQ(result.text, c.out) << c.in;
    EXPECT_EQ(result.changed, c.in != c.out) << c.in;
    // The form that hands back nothing for a text left as it is.
    EXPECT_EQ(Redactor::hiddenCodes(c.in),
              c.in != c.out ? std::optional<std::string>(c.out) : std::nullopt)
        << c.in;
  }
}

// The digits are looked for several bytes at a time: a run is found at
// every place, and the bytes next to '0' and '9' are not taken for digits.
TEST(Redactor, FindsADigitRunWhereverItStands) {
  for (std::size_t pad = 0; pad <= 17; ++pad) {
    const std::string plain(pad, 'x');
    const std::string beside(pad, pad % 2 == 0 ? '/' : ':');
    const std::pair<std::string, std::string> cases[] = {
        {"code " + plain + " 9090", "code " + plain + " [code hidden]"},
        {"code " + plain + " 0909 ok", "code " + plain + " [code hidden] ok"},
        {plain + "\xC3\xA9 code 1234", plain + "\xC3\xA9 code [code hidden]"},
        {"code " + beside + " " + beside, "code " + beside + " " + beside},
        {beside + " code 12:30", beside + " code 12:30"},
    };
    for (const auto& [in, out] : cases) {
      auto result = Redactor::hideCodes(in);
      EXPECT_EQ(result.text, out) << in;
      EXPECT_EQ(result.changed, in != out) << in;
    }
  }
}

// Every letter written in two bytes of UTF-8 between digits: only the
// decimal digits among them (Arabic-Indic, extended Arabic-Indic, N'Ko)
// join the digits around them into a run, whatever stands before it; a
// pair cut short or not well formed is read with its fault replaced.
TEST(Redactor, ReadsEveryTwoByteLetterBetweenDigits) {
  auto isDigit = [](char32_t c) {
    return (c >= 0x0660 && c <= 0x0669) || (c >= 0x06F0 && c <= 0x06F9) ||
           (c >= 0x07C0 && c <= 0x07C9);
  };
  for (char32_t c = 0x80; c < 0x800; ++c) {
    const std::string letter{static_cast<char>(0xC0 | (c >> 6)),
                             static_cast<char>(0x80 | (c & 0x3F))};
    for (const std::string& before : {std::string(), std::string("\xC3\xA9 caf\xC3\xA9 ")}) {
      const auto in = before + "code 12" + letter + "34";
      const auto out = isDigit(c) ? before + "code [code hidden]" : in;
      EXPECT_EQ(Redactor::hideCodes(in).text, out) << static_cast<std::uint32_t>(c);
    }
  }
  const std::pair<std::string, std::string> faults[] = {
      {"code 1234 \xC3", "code [code hidden] \xEF\xBF\xBD"},
      {"\xC3"
       "code 1234",
       "\xEF\xBF\xBD"
       "code [code hidden]"},
      {"code \xC3"
       "1234",
       "code \xEF\xBF\xBD"
       "[code hidden]"},
      {"\xC3\xC3"
       " 12",
       "\xEF\xBF\xBD\xEF\xBF\xBD"
       " 12"},
      {"\xD8\xBF"
       " ok, no digits",
       "\xD8\xBF"
       " ok, no digits"},
  };
  for (const auto& [in, out] : faults)
    EXPECT_EQ(Redactor::hideCodes(in).text, out) << in;
}

}  // namespace
}  // namespace parlorix
