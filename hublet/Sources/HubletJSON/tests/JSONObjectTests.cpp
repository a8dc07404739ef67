/*
 * Checks how JSONObject orders, replaces and removes its keys, and how JSON values are read and
 * compared. The order expected throughout is array-index keys first, ascending by number, then the
 * other keys as they were first set. Small cases spell the order out, while the large ones apply
 * the same steps to a plain model and compare the two. The last tests set strict equality, which
 * heeds key order, against matches(), which does not.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "HubletJSON/JSON.hpp"
#include "Print.hpp"

namespace hublet {
namespace {

using Keys = std::vector<std::string>;

// Each value is the position of its key in the list, so the order of insertion can be told from
// the values.
JSONObject withKeys(const Keys& keys) {
  JSONObject object;
  for (std::size_t i = 0; i < keys.size(); ++i)
    object.set(keys[i], JSON(static_cast<int>(i)));
  return object;
}

TEST(JSONObject, IndexKeysComeFirstInAscendingOrder) {
  EXPECT_EQ(withKeys({"b", "a", "10", "2"}).keys(), (Keys{"2", "10", "b", "a"}));
}

// Each ordinary key misses the canonical form in one way: a leading zero, a sign, a space, a
// fraction, no digits, a digit outside ASCII or too large a number. 4294967295 is 2^32 - 1, one
// above the largest index. The two real indices go in among and after them, yet must come out in
// front.
TEST(JSONObject, OnlyCanonicalIndicesUpToTwoToTheThirtyTwoMinusTwoSort) {
  const Keys ordinary = {"01",         "-1", "+1",       " 1",         "1.0",
                         "4294967295", "",   "\xD9\xA1", "99999999999"};
  Keys inserted = ordinary;
  inserted.insert(inserted.begin() + 3, "4294967294");
  inserted.push_back("0");
  Keys expected = {"0", "4294967294"};
  expected.insert(expected.end(), ordinary.begin(), ordinary.end());
  EXPECT_EQ(withKeys(inserted).keys(), expected);
}

TEST(JSONObject, ReplacingKeepsThePlaceAndRemovingForgetsIt) {
  JSONObject object = withKeys({"x", "y", "z", "1"});
  object.set("y", JSON("new"));
  EXPECT_EQ(object.keys(), (Keys{"1", "x", "y", "z"}));
  EXPECT_EQ(*object.get("y"), JSON("new"));

  // An empty optional removes the key, so setting "x" again counts as a new insertion and puts it
  // last, behind "z". Replacing "y" above kept its place.
  object.set("x", std::optional<JSON>());
  EXPECT_FALSE(object.has("x"));
  EXPECT_EQ(object.count(), 3u);
  object.set("x", 5);
  EXPECT_EQ(object.keys(), (Keys{"1", "y", "z", "x"}));
  object.remove("1");
  // Removing a key that is not there must change nothing and must not fail.
  object.remove("absent");
  EXPECT_EQ(object.keys(), (Keys{"y", "z", "x"}));
  EXPECT_EQ(object.get("1"), nullptr);
}

TEST(JSONObject, RepeatedPairKeepsFirstPlaceAndLastValue) {
  const JSONObject object{{"x", 1}, {"y", 2}, {"x", 3}};
  EXPECT_EQ(object.keys(), (Keys{"x", "y"}));
  EXPECT_EQ(*object["x"], JSON(3));
  const auto pairs = object.pairs();
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0].first, "x");
  EXPECT_EQ(pairs[1].second, JSON(2));
}

// Past a handful of keys lookups go through a hash index, which must follow
// every insertion, index-key insertion in the middle and removal.
TEST(JSONObject, LargeObjectAgreesWithAPlainModel) {
  JSONObject object;
  std::vector<std::pair<std::string, int>> model;  // in expected order: indices, then others
  auto expectSame = [&] {
    ASSERT_EQ(object.count(), model.size());
    for (std::size_t i = 0; i < model.size(); ++i) {
      ASSERT_EQ(object.keys()[i], model[i].first);
      const JSON* value = object.get(model[i].first);
      ASSERT_NE(value, nullptr) << model[i].first;
      ASSERT_EQ(*value, JSON(model[i].second)) << model[i].first;
    }
  };
  for (int i = 0; i < 200; ++i) {
    object.set("key" + std::to_string(i), i);
    model.emplace_back("key" + std::to_string(i), i);
  }
  // Indices arrive from high to low, so each new one belongs before all the earlier ones and
  // shifts every member behind it.
  for (int i = 150; i >= 0; i -= 10) {
    object.set(std::to_string(i), -i);
    std::size_t at = 0;
    // The test for 'k' comes first, since std::stoi would throw on a key such as "key0".
    while (at < model.size() && model[at].first[0] != 'k' && std::stoi(model[at].first) < i)
      ++at;
    model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), {std::to_string(i), -i});
  }
  expectSame();
  for (int i = 0; i < 200; i += 3) {
    object.remove("key" + std::to_string(i));
    std::erase_if(model, [&](const auto& p) { return p.first == "key" + std::to_string(i); });
  }
  // 7 is not a multiple of 3, so "key7" outlived the removals; this replaces its value in place,
  // and the model changes no position either.
  object.set("key7", 700);
  for (auto& p : model) {
    if (p.first == "key7") p.second = 700;
  }
  expectSame();
  EXPECT_FALSE(object.has("key0"));
  EXPECT_EQ(object.get("key3"), nullptr);

  const JSONObject copy = object;
  EXPECT_EQ(copy, object);
}

// Index keys set and removed one by one in any order, checked against a
// sorted model; each step must stay cheap for 100,000 keys.
TEST(JSONObject, ManyIndexKeysSetAndRemovedInAnyOrder) {
  std::vector<std::uint32_t> indices(100000);
  // Multiples of 3 leave gaps, so an index cannot be mistaken for its position among the sorted
  // keys.
  for (std::uint32_t i = 0; i < indices.size(); ++i)
    indices[i] = i * 3;
  std::mt19937 random(23);
  std::shuffle(indices.begin(), indices.end(), random);

  JSONObject object;
  std::map<std::uint32_t, int> model;
  // Set before any index key, yet it must end up behind all of them.
  object.set("z", "ordinary");
  for (std::uint32_t index : indices) {
    object.set(std::to_string(index), static_cast<int>(index));
    model[index] = static_cast<int>(index);
  }
  for (std::size_t i = 0; i < indices.size(); i += 2) {
    object.remove(std::to_string(indices[i]));
    model.erase(indices[i]);
  }
  // Steps of 7 hit both kinds of position: even ones such as 14 were removed above and come back,
  // odd ones such as 7 are still there and get a new value.
  for (std::size_t i = 0; i < indices.size(); i += 7) {
    object.set(std::to_string(indices[i]), -1);
    model[indices[i]] = -1;
  }

  // The one extra member is "z", which the model does not hold.
  ASSERT_EQ(object.count(), model.size() + 1);
  const auto pairs = object.pairs();
  auto expected = model.begin();
  for (std::size_t i = 0; i < model.size(); ++i, ++expected) {
    ASSERT_EQ(pairs[i].first, std::to_string(expected->first));
    ASSERT_EQ(pairs[i].second, JSON(expected->second));
  }
  EXPECT_EQ(pairs.back().first, "z");
  // Position 2 was removed and is no multiple of 7, so it stays gone; position 7 was kept and then
  // set to -1.
  EXPECT_FALSE(object.has(std::to_string(indices[2])));
  EXPECT_EQ(*object.get(std::to_string(indices[7])), JSON(-1));

  JSONObject copy = object;
  EXPECT_EQ(copy, object);
  // Position 1 is odd, so its key is still present and removing it makes a real difference. The
  // original must keep it, or the two would still be equal.
  copy.remove(std::to_string(indices[1]));
  EXPECT_FALSE(copy == object);
}

TEST(JSON, AccessorsGiveOnlyTheirOwnCase) {
  const JSON text("1");
  EXPECT_FALSE(text.numberValue());
  EXPECT_EQ(*text.stringValue(), "1");
  EXPECT_EQ(JSON(true).boolValue(), true);
  EXPECT_FALSE(JSON(1).boolValue());
  EXPECT_TRUE(JSON().isNull());
  EXPECT_FALSE(JSON(false).isNull());

  const JSON array = JSON::array({1, "two"});
  EXPECT_EQ(*array[1], JSON("two"));
  // An index out of range, or a subscript of the wrong type for the container, gives a null
  // pointer and does not throw.
  EXPECT_EQ(array[-1], nullptr);
  EXPECT_EQ(array[2], nullptr);
  EXPECT_EQ(array["a"], nullptr);

  const JSON object = JSON::object({{"a", 1}});
  EXPECT_EQ(*object["a"], JSON(1.0));
  EXPECT_EQ(object["b"], nullptr);
  EXPECT_EQ(object[0], nullptr);
}

TEST(JSON, EqualityIsByCaseAndPayload) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(JSON(1), JSON(1.0));
  // Numbers compare as doubles do: both zeros are equal, and NaN differs even from itself.
  EXPECT_EQ(JSON(0.0), JSON(-0.0));
  EXPECT_NE(JSON(nan), JSON(nan));
  EXPECT_NE(JSON(1), JSON("1"));
  EXPECT_NE(JSON(), JSON(false));
  EXPECT_EQ(JSON(), JSON(nullptr));
  EXPECT_NE(JSON::array({1, 2}), JSON::array({1}));
  // The same members in another order are unequal here, though matches() accepts such a pair.
  EXPECT_NE(JSON::object({{"a", 1}, {"b", 2}}), JSON::object({{"b", 2}, {"a", 1}}));
}

TEST(JSON, MatchesIgnoresKeyOrderAndAllowsTolerance) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const JSON ab = JSON::object({{"a", 1}, {"b", JSON::array({1.0, "x"})}});
  const JSON ba = JSON::object({{"b", JSON::array({1.4, "x"})}, {"a", 1}});
  EXPECT_TRUE(JSON::object({{"a", 1}, {"b", 2}}).matches(JSON::object({{"b", 2}, {"a", 1}}), 0));
  // The numbers 1.0 and 1.4 differ by 0.4, inside 0.5 but outside 0.3, and the tolerance must
  // reach them through the object and the array.
  EXPECT_TRUE(ab.matches(ba, 0.5));
  EXPECT_FALSE(ab.matches(ba, 0.3));
  EXPECT_TRUE(JSON(1.0).matches(JSON(1.4), 0.5));
  EXPECT_FALSE(JSON(1.0).matches(JSON(1.6), 0.5));
  EXPECT_FALSE(JSON(nan).matches(JSON(nan), 1e300));
  // Tolerance applies to numbers alone: a missing element, a missing key or another kind fails
  // however large it is.
  EXPECT_FALSE(JSON::array({1}).matches(JSON::array({1, 2}), 10));
  EXPECT_FALSE(JSON::object({{"a", 1}}).matches(JSON::object({{"a", 1}, {"b", 1}}), 0));
  EXPECT_FALSE(JSON::object({{"a", 1}}).matches(JSON::object({{"b", 1}}), 0));
  EXPECT_FALSE(JSON(1).matches(JSON("1"), 10));
  EXPECT_TRUE(JSON("x").matches(JSON("x"), 0));
}

}  // namespace
}  // namespace hublet
