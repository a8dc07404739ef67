// The store folds texts piece by piece between ASCII characters; these hold
// that form to the fold of the whole text.
#include <gtest/gtest.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <string>

#include "ParlorixStore/SQLite.hpp"
#include "ParlorixStore/Store.hpp"
#include "ParlorixStore/StoreFold.hpp"
#include "ParlorixStore/StoreRows.hpp"

namespace parlorix::testing {
namespace {

std::string utf8(UChar32 c) {
  std::string text;
  icu::UnicodeString(c).toUTF8String(text);
  return text;
}

// Splitting before an ASCII character is sound only while no canonical pair
// ends in one (else it could compose with what comes before it).
TEST(StoreFoldPieces, NoCanonicalPairEndsInAnAsciiCharacter) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  ASSERT_TRUE(U_SUCCESS(status));
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    icu::UnicodeString pair;
    if (!nfc->getRawDecomposition(c, pair) || pair.countChar32() != 2) continue;
    UChar32 second = pair.char32At(pair.moveIndex32(0, 1));
    EXPECT_GE(second, 0x80) << std::hex << c;
  }
  for (UChar32 c = 0; c < 0x80; ++c)
    EXPECT_EQ(u_getCombiningClass(c), 0) << c;
}

// Every character beyond ASCII, between ASCII letters and beside itself:
// composing, reordering or case folding across a piece's edge would differ.
TEST(StoreFoldPieces, EveryCharacterFoldsAsInTheWholeText) {
  for (UChar32 c = 0x80; c <= 0x10FFFF; ++c) {
    if (U_IS_SURROGATE(c) || u_charType(c) == U_UNASSIGNED) continue;
    std::string one = utf8(c);
    std::string text = "Ae" + one + "I" + one + one + "x";
    ASSERT_EQ(Store::fold(text), fold::whole(text)) << std::hex << c;
  }
}

TEST(StoreFoldPieces, MixedTextsFoldAsWholeTexts) {
  const std::string longRun = [] {
    std::string run;
    for (int i = 0; i < 40; ++i)
      run += "Ωμέγα";
    return run;
  }();
  const std::string texts[] = {
      "Crème Brûlée at the café, Zoë!",
      "Cafe\u0301 and e\u0301\u0327 and \u0301 alone",  // marks after ASCII and at the start
      "ＡＢＣ ｶﾀｶﾅ １２３　ｘ",
      "İstanbul Straße ǅ ﬃ",
      "\u1100\u1161\u11A8 한국어 a\u1161",  // conjoining jamo compose with each other only
      "bad \xC3 byte, \xE2\x82 cut, \xFF\xFE and \xF0\x9F\x91 end \xC3",
      "see " + longRun + " then " + longRun,
      "👍🏽 ✨ 🇩🇪 👨‍👩‍👧",
  };
  for (const auto& text : texts)
    EXPECT_EQ(Store::fold(text), fold::whole(text)) << text;
}

// The search's substring check against the LIKE it stands for, on texts
// whose fold holds LIKE's own characters, a NUL, letters whose fold or
// decomposition passes through capitals, and broken bytes; and on every
// character between two letters.
TEST(StoreFoldHolds, SaysWhatTheFoldsLikeSays) {
  Connection db(":memory:", false);
  auto holds = db.prepare("SELECT parlorix_holds(?1, ?2), parlorix_fold(?1) LIKE ?3 ESCAPE '\\'");
  auto same = [&](std::string_view text, const std::string& needle) {
    holds.reset();
    holds.with(text, needle, rows::containsPattern(needle));
    EXPECT_TRUE(holds.step());
    EXPECT_EQ(holds.isNull(0), holds.isNull(1)) << text << " / " << needle;
    if (!holds.isNull(0)) {
      EXPECT_EQ(holds.int64(0), holds.int64(1)) << text << " / " << needle;
    }
  };
  using namespace std::string_literals;
  const std::string texts[] = {"",
                               "See You at 50% OFF, a_b and back\\slash",
                               "before\0after see you"s,
                               "\u212A\u212B \u01C5 İstanbul Straße ﬃ",
                               "ＳＥＥ ＹＯＵ Crème Brûlée",
                               "bad \xC3 byte, \xFF\xFE see \xE2\x82 you"};
  const std::string needles[] = {"see you", "50%", "a_b", "\\",  "%", "_",     "after",
                                 "k",       "a",   "ss",  "ffi", "i", "creme", "\xEF\xBF\xBD",
                                 ""};
  for (const auto& text : texts) {
    for (const auto& needle : needles)
      same(text, Store::fold(needle).value_or(""));
  }
  for (UChar32 c = 0x80; c <= 0x10FFFF; ++c) {
    if (U_IS_SURROGATE(c) || u_charType(c) == U_UNASSIGNED) continue;
    const std::string text = "A" + utf8(c) + "b";
    auto folded = Store::fold(text).value_or("");
    same(text, folded.substr(1, folded.size() - 2));
    same(text, "a");
    same(text, "b");
  }
}

}  // namespace
}  // namespace parlorix::testing
