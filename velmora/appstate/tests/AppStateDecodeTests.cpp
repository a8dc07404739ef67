/*
 * Tests the way from a received patch list or recovery message to the stored state, with an
 * in-memory store and a fake phone that plays the sending side. Fixture gives both sides the same
 * key, so the Processor can verify and decrypt what the phone makes. The phone moves its own
 * version and hash forward with each patch, so patches have to be decoded in the order they were
 * made. Failures are mostly compared by their text, and the store is then inspected to see what
 * was or was not written.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "velmora/appstate/Processor.hpp"
#include "velmora/testsupport/FakeAppState.hpp"
#include "velmora/testsupport/MemoryAppState.hpp"
#include "velmora/testsupport/TestWorld.hpp"
#include "waE2E/WAWebProtobufsE2E.pb.h"

namespace velmora::appstate {
namespace {

namespace asio = boost::asio;
using testsupport::FakeAppStateCollection;
using testsupport::MemoryAppState;
using Op = FakeAppStateCollection::Op;

Bytes bytes(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// The fixed timestamp keeps the values the same from run to run; the tests tell them apart by the
// flag.
WAWebProtobufSyncAction::SyncActionValue muted(bool on) {
  WAWebProtobufSyncAction::SyncActionValue value;
  value.set_timestamp(1'700'000'000'000);
  value.mutable_muteaction()->set_muted(on);
  return value;
}

// One MemoryAppState serves as both the key store and the state store, so a test can read lookup
// counts and stored collections from the same object.
struct Fixture {
  std::shared_ptr<MemoryAppState> memory = std::make_shared<MemoryAppState>();
  std::shared_ptr<store::Device> device = std::make_shared<store::Device>();
  std::shared_ptr<testsupport::RecordingLogger> log =
      std::make_shared<testsupport::RecordingLogger>();
  std::unique_ptr<Processor> proc;
  FakeAppStateCollection phone{"regular_high", "key-1", std::string(32, 'K')};

  Fixture() {
    device->AppStateKeys = memory;
    device->AppState = memory;
    // Must match the ID and the key bytes given to phone above, or none of its patches would
    // verify.
    memory->keys[bytes("key-1")] = store::AppStateSyncKey{bytes(std::string(32, 'K')), {}, 0};
    proc = std::make_unique<Processor>(device, log);
  }
  // Reads back what was persisted, as opposed to the state that DecodePatches returns.
  HashState stored(const std::string& name = "regular_high") {
    auto [version, hash] = memory->GetAppStateVersion({}, name);
    return HashState{version, hash};
  }
  PatchList list(std::vector<WAWebProtobufsServerSync::SyncdPatch> patches) {
    PatchList l;
    l.Name = phone.name;
    l.Patches = std::move(patches);
    return l;
  }
};

// Gives an empty string when nothing is thrown, so a comparison with an expected message then
// fails.
std::string failureOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(AppStateDecode, PatchesVerifyDecryptAndKeepTheStoreInStep) {
  Fixture f;
  auto p1 = f.phone.patch({{false, R"(["mute","1555@s.whatsapp.net"])", muted(true)},
                           {false, R"(["pin_v1","1666@s.whatsapp.net"])", muted(false)}});
  // Set then removed in one patch: the remove takes out the value set
  // just before it, and no MAC of it is kept.
  auto p2 = f.phone.patch({{false, R"(["archive","1777@s.whatsapp.net"])", muted(true)},
                           {true, R"(["archive","1777@s.whatsapp.net"])", muted(true)},
                           // Replaces the entry of the first patch, found in the store.
                           {false, R"(["mute","1555@s.whatsapp.net"])", muted(false)}});
  // Removed then set again: nothing to take out for the set.
  auto p3 = f.phone.patch({{true, R"(["pin_v1","1666@s.whatsapp.net"])", muted(false)},
                           {false, R"(["pin_v1","1666@s.whatsapp.net"])", muted(true)}});
  auto decoded = f.proc->DecodePatches({}, f.list({p1, p2, p3}), HashState{}, true);
  // 2 + 3 + 2 mutations: entries that are later replaced or removed are still reported, in patch
  // order.
  ASSERT_EQ(decoded.mutations.size(), 7u);
  EXPECT_EQ(decoded.mutations[0].Index, (std::vector<std::string>{"mute", "1555@s.whatsapp.net"}));
  EXPECT_TRUE(decoded.mutations[0].Action->muteaction().muted());
  // Positions 0 and 1 come from the first patch, so 3 is the second mutation of the second patch,
  // the removal of "archive".
  EXPECT_EQ(decoded.mutations[3].Operation, WAWebProtobufsServerSync::SyncdMutation::REMOVE);
  EXPECT_EQ(decoded.mutations[6].PatchVersion, 3u);
  EXPECT_EQ(decoded.state.Version, 3u);
  // The phone keeps its hash by itself, so this compares two separate calculations.
  EXPECT_EQ(std::string(decoded.state.Hash.begin(), decoded.state.Hash.end()), f.phone.hash);
  const auto stored = f.stored();
  EXPECT_EQ(stored.Version, 3u);
  EXPECT_EQ(stored.Hash, decoded.state.Hash);
  // "mute" was replaced and "pin_v1" removed and set again, so each has one MAC; "archive" was set
  // and removed within one patch and has none.
  EXPECT_EQ(f.memory->collections["regular_high"].macs.size(), 2u);
  // The snapshot of the same state decodes to the same hash from nothing.
  Fixture g;
  // Copies the phone with its history but not the store, so the snapshot is decoded by a Processor
  // that has seen none of the patches.
  g.phone = f.phone;
  PatchList snap;
  snap.Name = "regular_high";
  snap.Snapshot = f.phone.snapshot();
  auto fromSnapshot = g.proc->DecodePatches({}, snap, HashState{}, true);
  EXPECT_EQ(fromSnapshot.state.Hash, decoded.state.Hash);
  // Only the two entries still present, against seven mutations in the patches that led there.
  EXPECT_EQ(fromSnapshot.mutations.size(), 2u);
  EXPECT_EQ(g.stored().Version, 3u);
}

TEST(AppStateDecode, TamperedPatchesFailWithTheirReasonAndStoreNothing) {
  // Each case spoils one thing in a patch that is otherwise valid. The field is stays null where
  // the error has no constant to be matched against.
  struct Case {
    std::string name;
    std::function<void(WAWebProtobufsServerSync::SyncdPatch&)> tamper;
    std::string expected;
    const Error* is;
  };
  const std::vector<Case> cases{
      {"patch MAC", [](auto& p) { (*p.mutable_patchmac())[0] ^= 1; },
       "failed to verify patch v1: mismatching patch MAC", &ErrMismatchingPatchMAC},
      {"snapshot MAC", [](auto& p) { (*p.mutable_snapshotmac())[3] ^= 1; },
       "failed to verify patch v1: mismatching LTHash", &ErrMismatchingLTHash},
      {"content MAC",
       [](auto& p) {
         auto& blob = *p.mutable_mutations(0)->mutable_record()->mutable_value()->mutable_blob();
         // Byte 20 lies behind the 16-byte IV, so this flips a bit of the ciphertext.
         blob[20] ^= 1;
         // Patch and snapshot MACs cover only the value MAC, so they still hold.
       },
       "failed to verify mutation #1: mismatching content MAC", &ErrMismatchingContentMAC},
      {"short value",
       [](auto& p) {
         p.mutable_mutations(0)->mutable_record()->mutable_value()->set_blob(std::string(40, 'x'));
       },
       "value blob of mutation #1 is too short (40 bytes)", nullptr},
      {"unknown key", [](auto& p) { p.mutable_keyid()->set_id("other"); },
       "failed to get key 6F74686572 to verify patch v1 MACs: didn't find app state key",
       &ErrKeyNotFound},
  };
  for (const auto& c : cases) {
    // A new fixture for each case starts the phone at version 1 again, as the expected texts
    // require, and starts with an empty store.
    Fixture f;
    auto patch = f.phone.patch({{false, R"(["mute","1555@s.whatsapp.net"])", muted(true)}});
    c.tamper(patch);
    std::exception_ptr failure;
    try {
      f.proc->DecodePatches({}, f.list({patch}), HashState{}, true);
    } catch (...) {
      failure = std::current_exception();
    }
    EXPECT_EQ(errorText(failure), c.expected) << c.name;
    if (c.is) {
      EXPECT_TRUE(isError(failure, *c.is)) << c.name;
    }
    // The content MAC case is the telling one: its patch passes validatePatch and fails only in
    // decodeMutations, so this holds only if storing comes after decoding.
    EXPECT_TRUE(f.memory->collections.empty()) << c.name;
  }
}

TEST(AppStateDecode, ALaterFailureLeavesEarlierPatchesStoredAndLogsHashWarnings) {
  Fixture f;
  auto good = f.phone.patch({{false, R"(["mute","1555@s.whatsapp.net"])", muted(true)}});
  // Removes an entry that was never set, which causes the hash warning. The patch MAC spoiled
  // below then makes the patch fail, and only a failed patch gets its warnings logged.
  auto bad = f.phone.patch({{true, R"(["star","x","y","1","0"])", muted(true)}});
  (*bad.mutable_patchmac())[0] ^= 1;
  const auto text = failureOf([&] { f.proc->DecodePatches({}, f.list({good, bad}), {}, true); });
  EXPECT_EQ(text, "failed to verify patch v2: mismatching patch MAC");
  EXPECT_EQ(f.stored().Version, 1u);
  EXPECT_EQ(f.log->containing("Warnings while updating hash for regular_high: [missing value MAC "
                              "of previous SET operation for "),
            1u);
}

TEST(AppStateDecode, SnapshotWithAWrongMACIsRefusedBeforeDecrypting) {
  Fixture f;
  // The patch itself is not needed; making it gives the phone an entry to put into the snapshot.
  f.phone.patch({{false, R"(["mute","1555@s.whatsapp.net"])", muted(true)}});
  PatchList snap;
  snap.Name = "regular_high";
  snap.Snapshot = f.phone.snapshot();
  (*snap.Snapshot->mutable_mac())[0] ^= 1;
  // A value that would not even decrypt: the MAC check must come first.
  snap.Snapshot->mutable_records(0)->mutable_value()->set_blob(std::string(80, 'z'));
  const auto text = failureOf([&] { f.proc->DecodePatches({}, snap, {}, true); });
  EXPECT_EQ(text, "failed to verify snapshot: failed to verify patch v1: mismatching LTHash");
  EXPECT_TRUE(f.memory->collections.empty());
}

TEST(AppStateKeys, KeysAreExpandedOnceAndMissingOnesListedOnce) {
  Fixture f;
  f.proc->getAppStateKey({}, bytes("key-1"));
  f.proc->getAppStateKey({}, bytes("key-1"));
  // The second call was answered from the cache.
  EXPECT_EQ(f.memory->keyLookups, 1);
  EXPECT_TRUE(isError(std::make_exception_ptr(Error("")), ErrKeyNotFound) == false);
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(failureOf([&] { f.proc->getAppStateKey({}, bytes("gone")); }),
              "didn't find app state key");
  EXPECT_EQ(f.memory->keyLookups, 3);  // misses are asked again

  PatchList list;
  list.Snapshot.emplace();
  // "gone" occurs six times in all: once for the snapshot, in three records and in two patches. It
  // has to be reported once, ahead of "also-gone", which comes last.
  list.Snapshot->mutable_keyid()->set_id("gone");
  for (int i = 0; i < 3; ++i)
    list.Snapshot->add_records()->mutable_keyid()->set_id("gone");
  list.Snapshot->add_records()->mutable_keyid()->set_id("key-1");
  for (int i = 0; i < 2; ++i)
    list.Patches.emplace_back().mutable_keyid()->set_id("gone");
  list.Patches.emplace_back().mutable_keyid()->set_id("also-gone");
  f.memory->keyLookups = 0;
  const auto missing = f.proc->GetMissingKeyIDs({}, list);
  EXPECT_EQ(missing, (std::vector<Bytes>{bytes("gone"), bytes("also-gone")}));
  // One lookup for each distinct ID: "gone", "key-1" and "also-gone". "key-1" counts although its
  // expanded key is cached, because GetMissingKeyIDs goes to the store.
  EXPECT_EQ(f.memory->keyLookups, 3);
}

// Runs a coroutine to its end on an io_context of its own. future.get() rethrows what the
// coroutine threw, so the tests can catch it as from a plain call.
template <class T>
T run(asio::awaitable<T> task) {
  asio::io_context io;
  auto future = asio::co_spawn(io, std::move(task), asio::use_future);
  io.run();
  return future.get();
}

binary::Node collection(binary::AttrMap attrs, binary::NodeList children) {
  return binary::Node("collection", std::move(attrs), std::move(children));
}

TEST(AppStatePatchList, AnswersAreReadWithTheirSnapshotPatchesAndAttributes) {
  Fixture f;
  auto p1 = f.phone.patch({{false, R"(["mute","1"])", muted(true)}});
  // Has no inline mutations; the reference set on the next line makes the parser fetch them
  // through download.
  WAWebProtobufsServerSync::SyncdPatch external = f.phone.patch({});
  external.mutable_externalmutations()->set_directpath("/blob");
  const auto raw = [](const auto& m) {
    auto s = m.SerializeAsString();
    return Bytes(s.begin(), s.end());
  };
  int downloads = 0;
  // The download itself succeeds but delivers a message without mutations, which is the case that
  // has to be refused.
  WAWebProtobufsServerSync::SyncdMutations empty;
  auto download =
      [&](Context,
          const WAWebProtobufsServerSync::ExternalBlobReference&) -> asio::awaitable<Bytes> {
    ++downloads;
    co_return raw(empty);
  };
  // No snapshot child, or one without bytes: no snapshot.
  auto plain = run(ParsePatchList(
      {},
      collection({{"name", "regular"}, {"has_more_patches", "true"}},
                 {binary::Node("snapshot"),
                  binary::Node("patches", {},
                               binary::NodeList{binary::Node("patch", {}, raw(p1)),
                                                binary::Node("other", {}, raw(p1))})}),
      download));
  EXPECT_FALSE(plain.Snapshot);
  EXPECT_TRUE(plain.HasMorePatches);
  // The "other" child holds the same valid bytes, so it is left out because of its tag and not its
  // content.
  ASSERT_EQ(plain.Patches.size(), 1u);
  EXPECT_EQ(plain.Patches[0].version().version(), 1u);
  // Patches straight under the collection are read too.
  auto direct = run(ParsePatchList(
      {}, collection({{"name", "regular"}}, {binary::Node("patch", {}, raw(p1))}), download));
  EXPECT_EQ(direct.Patches.size(), 1u);

  // External mutations that hold nothing are an error.
  std::string text;
  try {
    run(ParsePatchList(
        {}, collection({{"name", "regular"}}, {binary::Node("patch", {}, raw(external))}),
        download));
  } catch (const std::exception& e) {
    text = e.what();
  }
  EXPECT_EQ(text, "didn't get any mutations from download");
  // Just the external patch caused a download; the lists with inline patches before it caused
  // none.
  EXPECT_EQ(downloads, 1);

  // Without a name the list still comes, beside the attribute error.
  try {
    run(ParsePatchList({}, collection({}, {binary::Node("patch", {}, raw(p1))}), download));
    ADD_FAILURE() << "no error";
  } catch (const PatchListAttrError& e) {
    // The exception carries the parsed list, so a caller can still use the patches.
    EXPECT_EQ(e.List.Patches.size(), 1u);
    EXPECT_NE(std::string(e.what()).find("name"), std::string::npos) << e.what();
  }
}

std::string gzip(const std::string& data) {
  // Adding 16 to MAX_WBITS makes zlib write a gzip header and trailer in place of its own.
  z_stream s{};
  deflateInit2(&s, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives the largest size the result can have, so a single deflate call with
  // Z_FINISH is enough; the string is cut to the real length afterwards.
  std::string out(deflateBound(&s, data.size()), '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

// Gzip of size zero bytes, made a chunk at a time.
std::string zeroBomb(std::size_t size) {
  z_stream s{};
  deflateInit2(&s, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  const std::string chunk(1 << 20, '\0');
  std::string out;
  char buffer[1 << 16];
  for (std::size_t left = size; left > 0 || s.avail_in > 0;) {
    // The one chunk is fed again and again, so the input is never held whole in memory. With a
    // size of 2.5 MiB the rounds take 1, 1 and 0.5 MiB.
    const std::size_t n = std::min(left, chunk.size());
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
    s.avail_in = static_cast<uInt>(n);
    left -= n;
    // A full output buffer means deflate may have more to give, so it is called until some room is
    // left. In the last round left is 0, and Z_FINISH then also writes out the trailer.
    do {
      s.next_out = reinterpret_cast<Bytef*>(buffer);
      s.avail_out = sizeof buffer;
      deflate(&s, left == 0 ? Z_FINISH : Z_NO_FLUSH);
      out.append(buffer, sizeof buffer - s.avail_out);
    } while (s.avail_out == 0);
    if (left == 0) break;
  }
  deflateEnd(&s);
  return out;
}

TEST(AppStateRecovery, RecoveryReplacesTheStoredState) {
  Fixture f;
  // An older state with a MAC of its own, which has to be gone after the recovery.
  f.memory->collections["regular"].version = 9;
  f.memory->collections["regular"].macs[bytes("stale")] = {9, bytes("old")};
  WAWebProtobufsSyncdSnapshotRecovery::SyncdSnapshotRecovery recovery;
  recovery.mutable_version()->set_version(12);
  recovery.set_collectionname("regular");
  recovery.set_collectionlthash(std::string(128, '\x07'));
  auto* record = recovery.add_mutationrecords();
  record->mutable_value()->set_index(R"(["mute","1555@s.whatsapp.net"])");
  *record->mutable_value()->mutable_value() = muted(true);
  record->set_keyid("key-1");
  record->set_mac(std::string(32, 'm'));

  WAWebProtobufsE2E::
      PeerDataOperationRequestResponseMessage_PeerDataOperationResult_SyncDSnapshotFatalRecoveryResponse
          response;
  // Goes through compression and ParseRecovery first, so the test covers the whole way from the
  // phone's response to the store.
  response.set_collectionsnapshot(gzip(recovery.SerializeAsString()));
  response.set_iscompressed(true);
  const auto parsed = ParseRecovery(response);
  const auto mutations = f.proc->ProcessRecovery({}, parsed);
  ASSERT_EQ(mutations.size(), 1u);
  // Derives the index key apart from the Processor: it is the first 32 of the 160 bytes that HKDF
  // makes from the sync key.
  const std::string indexKey =
      FakeAppStateCollection::hkdf(std::string(32, 'K'), "WhatsApp Mutation Keys", 160)
          .substr(0, 32);
  EXPECT_EQ(mutations[0].IndexMAC, bytes(FakeAppStateCollection::hmac(
                                       false, indexKey, R"(["mute","1555@s.whatsapp.net"])")));
  const auto& stored = f.memory->collections["regular"];
  EXPECT_EQ(stored.version, 12u);
  EXPECT_EQ(stored.hash[0], 7);
  EXPECT_EQ(stored.macs.size(), 1u);
  EXPECT_FALSE(stored.macs.count(bytes("stale")));

  recovery.set_collectionlthash(std::string(127, '\x07'));
  EXPECT_EQ(failureOf([&] { f.proc->ProcessRecovery({}, recovery); }),
            "invalid lthash length: 127");
  // The length is checked before the store is touched, so the state of the first recovery is still
  // there.
  EXPECT_EQ(f.memory->collections["regular"].version, 12u);
}

TEST(AppStateRecovery, CompressedSnapshotsAreBoundedAndCheckedWhole) {
  WAWebProtobufsE2E::
      PeerDataOperationRequestResponseMessage_PeerDataOperationResult_SyncDSnapshotFatalRecoveryResponse
          response;
  response.set_iscompressed(true);
  const std::string good = gzip("abc");
  // A gzip stream ends in an 8-byte trailer with checksum and length. Cutting 6 bytes leaves the
  // compressed data complete, so the snapshot must be refused for the broken trailer alone.
  response.set_collectionsnapshot(good.substr(0, good.size() - 6));
  EXPECT_NE(failureOf([&] { ParseRecovery(response); }).find("failed to decompress"),
            std::string::npos);
  // A small bomb that would inflate past the bound.
  response.set_collectionsnapshot(zeroBomb(MaxRecoverySnapshotSize + 1));
  EXPECT_EQ(failureOf([&] { ParseRecovery(response); }),
            "failed to decompress: snapshot larger than the allowed size");
}

}  // namespace
}  // namespace velmora::appstate
