/*
 * Checks the sum behind the app state hash, the content MAC, the key expansion and the hash
 * update. The LTHash and MAC tests compare with values worked out separately by
 * FakeAppStateCollection, with the MAC input and the subkey slices put together by hand. The last
 * test runs updateHash over protobuf mutations and uses the same LTHash sum both to seed its state
 * and to build the expected hash.
 */
#include <gtest/gtest.h>

#include "velmora/appstate/Hash.hpp"
#include "velmora/appstate/lthash/LTHash.hpp"
#include "velmora/testsupport/FakeAppState.hpp"

namespace velmora::appstate {
namespace {

using testsupport::FakeAppStateCollection;

Bytes bytes(const std::string& s) {
  return Bytes(s.begin(), s.end());
}
std::string str(const Bytes& b) {
  return std::string(b.begin(), b.end());
}

TEST(LTHash, SumsAreOrderFreeAndUndoneBySubtraction) {
  const Bytes a = bytes("first value mac"), b = bytes("second value mac");
  std::array<std::uint8_t, 128> one{}, two{}, zero{};
  lthash::WAPatchIntegrity.SubtractThenAddInPlace(one, {}, {a, b});
  lthash::WAPatchIntegrity.SubtractThenAddInPlace(two, {}, {b, a});
  EXPECT_EQ(one, two);
  EXPECT_NE(one, zero);
  // The phone's own computation agrees.
  std::string phone(128, '\0');
  FakeAppStateCollection::ltAdd(phone, str(a), false);
  FakeAppStateCollection::ltAdd(phone, str(b), false);
  EXPECT_EQ(str(Bytes(one.begin(), one.end())), phone);

  // Both values leave in one call although they were added as a list, so the sum must return to
  // zero bytes with no trace of the earlier call.
  lthash::WAPatchIntegrity.SubtractThenAddInPlace(one, {a, b}, {});
  EXPECT_EQ(one, zero);
  const auto saved = two;
  lthash::WAPatchIntegrity.SubtractThenAddInPlace(two, {}, {});
  EXPECT_EQ(two, saved);
  lthash::WAPatchIntegrity.SubtractThenAddInPlace(two, {}, {a});
  lthash::WAPatchIntegrity.SubtractThenAddInPlace(two, {a}, {});
  EXPECT_EQ(two, saved);
}

TEST(LTHash, WordsAreLittleEndianAndWrapWithoutCarry) {
  const Bytes item = bytes("x");
  const std::string e = FakeAppStateCollection::hkdf("x", "WhatsApp Patch Integrity", 128);
  std::array<std::uint8_t, 128> base{};
  // With word 0 at its maximum the addition wraps unless the item's word is 0: an item word of
  // 0x0005 gives 0x10004, kept as 0x0004. The carry must be dropped, since word 1 starts at zero
  // and has to end up equal to the item's own.
  base[0] = 0xFF;
  base[1] = 0xFF;  // word 0 = 0xFFFF
  lthash::WAPatchIntegrity.SubtractThenAddInPlace(base, {}, {item});
  const unsigned e0 = static_cast<unsigned char>(e[0]) | (static_cast<unsigned char>(e[1]) << 8);
  const unsigned got0 = base[0] | (base[1] << 8);
  EXPECT_EQ(got0, (e0 + 0xFFFF) & 0xFFFF);
  // The neighbouring word sees only its own addition.
  EXPECT_EQ(base[2], static_cast<unsigned char>(e[2]));
  EXPECT_EQ(base[3], static_cast<unsigned char>(e[3]));
}

TEST(AppStateMACs, ContentMACCoversOperationKeyIDDataAndLength) {
  const std::string key(32, 'k'), keyID = "key-1", data = std::string(16, 'i') + "ciphertext";
  // The MAC input begins with the operation plus one, so 0 gives byte 0x01 and 1 gives 0x02.
  for (const auto& [operation, first] : {std::pair{0, '\x01'}, std::pair{1, '\x02'}}) {
    std::string length(8, '\0');
    // The length counts the operation byte and the key ID, not the data: key-1 has 5 characters,
    // so the last of the 8 bytes is 6.
    length[7] = static_cast<char>(keyID.size() + 1);
    const std::string expected =
        FakeAppStateCollection::hmac(true, key, std::string(1, first) + keyID + data + length)
            .substr(0, 32);
    EXPECT_EQ(str(generateContentMAC(operation, bytes(data), bytes(keyID), bytes(key))), expected)
        << operation;
  }
}

TEST(AppStateMACs, KeysExpandIntoFiveSubkeysInOrder) {
  const std::string data(32, 'd');
  const std::string expanded = FakeAppStateCollection::hkdf(data, "WhatsApp Mutation Keys", 160);
  const auto keys = expandAppStateKeys(bytes(data));
  const Key32* parts[] = {&keys.Index, &keys.ValueEncryption, &keys.ValueMAC, &keys.SnapshotMAC,
                          &keys.PatchMAC};
  // Subkey i covers 32 bytes from i * 32: ValueMAC, at i = 2, takes bytes 64 to 95 of the 160.
  for (std::size_t i = 0; i < 5; ++i)
    EXPECT_EQ(std::string(parts[i]->begin(), parts[i]->end()), expanded.substr(i * 32, 32)) << i;
}

WAWebProtobufsServerSync::SyncdMutation mutation(int op, const std::string& index,
                                                 const std::string& valueMAC) {
  WAWebProtobufsServerSync::SyncdMutation m;
  m.set_operation(op);
  m.mutable_record()->mutable_index()->set_blob(index);
  // The value MAC sits at the end of the value blob; the 16 bytes before it must not reach the
  // hash.
  m.mutable_record()->mutable_value()->set_blob(std::string(16, 'v') + valueMAC);
  return m;
}

TEST(AppStateHash, RemovesPreviousValuesAndWarnsOnUnknownRemoves) {
  const std::string oldMAC(32, 'o'), newMAC(32, 'n');
  google::protobuf::RepeatedPtrField<WAWebProtobufsServerSync::SyncdMutation> list;
  *list.Add() = mutation(0, "replaced", newMAC);
  *list.Add() = mutation(1, "never-set", std::string(32, 'r'));
  HashState state;
  lthash::WAPatchIntegrity.SubtractThenAddInPlace(state.Hash, {}, {bytes(oldMAC)});
  auto warnings =
      state.updateHash(list, [&](const Bytes& index, std::size_t) -> std::optional<Bytes> {
        if (str(index) == "replaced") return bytes(oldMAC);
        return std::nullopt;
      });
  // Old minus old plus new leaves newMAC alone. The remove's own MAC of 'r' bytes is absent too:
  // with no previous value to take out, it only yields a warning.
  HashState expected;
  lthash::WAPatchIntegrity.SubtractThenAddInPlace(expected.Hash, {}, {bytes(newMAC)});
  EXPECT_EQ(state.Hash, expected.Hash);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(errorText(warnings[0]),
            "missing value MAC of previous SET operation for " + std::string("6E657665722D736574"));
  EXPECT_TRUE(isError(warnings[0], ErrMissingPreviousSetValueOperation));

  // A failing lookup leaves the hash as it was.
  const auto before = state.Hash;
  try {
    state.updateHash(
        list, [](const Bytes&, std::size_t) -> std::optional<Bytes> { throw Error("disk gone"); });
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "failed to get value MAC of previous SET operation: disk gone");
  }
  EXPECT_EQ(state.Hash, before);
}

}  // namespace
}  // namespace velmora::appstate
