/*
 * Runs a client against a scripted server to check how app state collections are fetched, decoded,
 * stored and turned into events. SyncWorld joins the two sides: a test queues encoded patches with
 * add, the server's answer handler serves them from the version the client names, and the client
 * writes what it decodes into an in-memory store that the test reads back. The handler also
 * records the requests it gets, so a test can tell a fetch that reached the server from one the
 * client held back. Tests that fetch log in first, while those that call the sync code directly
 * may do without.
 */
#include <gtest/gtest.h>

#include "velmora/appstate/Decode.hpp"
#include "velmora/client/AppStateSync.hpp"
#include "velmora/client/MessageReceiver.hpp"
#include "velmora/client/Notifications.hpp"
#include "velmora/client/tests/TestMacros.hpp"
#include "velmora/testsupport/FakeAppState.hpp"
#include "velmora/testsupport/MemoryAppState.hpp"
#include "velmora/testsupport/TestWorld.hpp"
#include "velmora/types/events/AppStateEvents.hpp"
#include "waE2E/WAWebProtobufsE2E.pb.h"

namespace velmora {
namespace {

using namespace testsupport;
using boost::asio::awaitable;
namespace asio = boost::asio;
namespace events = types::events;
using Op = FakeAppStateCollection::Op;
using Patch = WAWebProtobufsServerSync::SyncdPatch;
using AttrMapOf = binary::AttrMap;

const std::string KeyID = "key-1";
// The fake phone encodes with this key and the store hands it to the client for decoding, so both
// sides must be given the same id and bytes.
const std::string KeyData(32, 'K');
const std::string Chat = "15550102030@s.whatsapp.net";

// Serves as the payload for star, pin and archive mutations too, because those tests look at the
// index and not at the value. An end of -1 is stored as muted forever, while a positive end is
// kept as a time in milliseconds.
WAWebProtobufSyncAction::SyncActionValue mute(bool on, std::int64_t end) {
  WAWebProtobufSyncAction::SyncActionValue value;
  value.set_timestamp(1'700'000'000'000);
  value.mutable_muteaction()->set_muted(on);
  value.mutable_muteaction()->set_muteendtimestamp(end);
  return value;
}

// The server side: per collection, the patches it holds from version 1 on,
// served from the version the client asks for, a few per answer.
struct SyncWorld {
  explicit SyncWorld(asio::any_io_executor ex) : w(ex) {
    // One object stands behind all five stores, so what the client writes through the device can
    // be read back through memory.
    w.device->AppStateKeys = memory;
    w.device->AppState = memory;
    w.device->Contacts = memory;
    w.device->ChatSettings = memory;
    w.device->MsgSecrets = memory;
    memory->keys[bytes(KeyID)] = store::AppStateSyncKey{bytes(KeyData), {}, 0};
    // The handler captures this and reads the maps on each request, so a test can change patches,
    // rateLimited or perAnswer between fetches and the next answer follows. The SyncWorld must
    // stay at its address for as long as the server may call it.
    w.server.answers[{"w:sync:app:state", "set"}] = [this](const WireNode& iq,
                                                           FakeServer::Connection&) {
      const WireNode* collection =
          iq.child("sync") ? iq.child("sync")->child("collection") : nullptr;
      if (!collection) return FakeServer::error(iq, 400, "bad-request");
      // Recorded before the rate limit is looked at, so a refused request counts as a query as
      // well. The back-off test relies on that.
      queries.push_back(*collection);
      const std::string name = collection->attr("name");
      if (auto limited = rateLimited.find(name); limited != rateLimited.end())
        return appStateRateLimited(iq, limited->second);
      // Patches start at version 1, so the patch at index i carries version i + 1, and the
      // client's version is also the index of the first patch it lacks. A client at version 1 gets
      // index 1, which is version 2. Without a version attribute the answer starts at index 0.
      const std::uint64_t from =
          collection->has("version") ? std::stoull(collection->attr("version")) : 0;
      const auto& all = patches[name];
      std::vector<Patch> answer;
      for (std::size_t i = from; i < all.size() && answer.size() < perAnswer; ++i)
        answer.push_back(all[i]);
      // The last argument says whether patches remain after this answer. With four patches, one
      // per answer and a client at version 1, 1 + 1 < 4 holds and the client has to come back; at
      // version 3, 3 + 1 < 4 is false and the fetch ends.
      return appStateCollectionAnswer(iq, name, answer, from + answer.size() < all.size());
    };
  }
  static store::Bytes bytes(const std::string& s) { return store::Bytes(s.begin(), s.end()); }
  // Builds the collection on first use and returns the same one afterwards. A new patch has to
  // continue from the version before it, so a fresh collection per patch would not give a chain
  // the client can apply.
  FakeAppStateCollection& phone(const std::string& name) {
    return phones.try_emplace(name, name, KeyID, KeyData).first->second;
  }
  void add(const std::string& name, std::vector<Op> ops) {
    patches[name].push_back(phone(name).patch(ops));
  }

  ClientWorld w;
  std::shared_ptr<MemoryAppState> memory = std::make_shared<MemoryAppState>();
  std::map<std::string, FakeAppStateCollection> phones;
  std::map<std::string, std::vector<Patch>> patches;
  std::map<std::string, std::string> rateLimited;
  std::vector<WireNode> queries;
  std::size_t perAnswer = 10;
};

std::string failureOf(std::exception_ptr e) {
  return errorText(e);
}

TEST(AppStateSync, AFirstSyncFetchesEveryCollectionInFullOnce) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    SyncWorld s(ex);
    // The ASSERT macros of gtest use a plain return, which a coroutine may not contain, so
    // CO_REQUIRE is used where going on after a failure makes no sense, such as before indexing
    // into a list.
    CO_REQUIRE(co_await s.w.login());
    s.add("regular_high", {{false, R"(["mute",")" + Chat + R"("])", mute(true, -1)}});
    for (const auto& name : appstate::AllPatchNames)
      co_await s.w.client->FetchAppState(Context(), name, false, true);
    CO_REQUIRE(s.queries.size() == 5u);
    for (std::size_t i = 0; i < 5; ++i) {
      EXPECT_EQ(s.queries[i].attr("name"), appstate::AllPatchNames[i]);
      EXPECT_EQ(s.queries[i].attr("return_snapshot"), "true");
      EXPECT_FALSE(s.queries[i].has("version"));
    }
    const auto complete = s.w.events.all<events::AppStateSyncComplete>();
    EXPECT_EQ(complete.size(), 5u);
    // Full syncs update the stores but emit no mutation events.
    EXPECT_EQ(s.w.events.count<events::Mute>(), 0u);
    EXPECT_EQ(s.memory->mutedUntil.at(types::ParseJID(Chat)), store::MutedForever);
    EXPECT_EQ(s.memory->collections["regular_high"].version, 1u);

    // Synced collections are not fetched again when only new ones are wanted.
    for (const auto& name : appstate::AllPatchNames)
      co_await s.w.client->FetchAppState(Context(), name, false, true);
    // The second round adds four requests to the first five. The four collections without patches
    // got empty answers, which left them at version 0, so they still count as new.
    EXPECT_EQ(s.queries.size(), 10u - 1u);  // only regular_high is past version 0
    co_await s.w.shutdown();
  });
}

TEST(AppStateSync, AKeyShareStoresTheKeyAndFetchesTheFiveCollections) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    SyncWorld s(ex);
    CO_REQUIRE(co_await s.w.login());
    // Without this the key from the constructor would satisfy the count below, whether or not the
    // share had been stored.
    s.memory->keys.clear();
    auto share = std::make_shared<WAWebProtobufsE2E::AppStateSyncKeyShare>();
    auto* key = share->add_keys();
    key->mutable_keyid()->set_keyid(KeyID);
    key->mutable_keydata()->set_keydata(KeyData);
    key->mutable_keydata()->set_timestamp(1'700'000'000);
    co_await s.w.client->receiver().handleAppStateSyncKeyShare(Context(), share);
    EXPECT_EQ(s.memory->keys.count(SyncWorld::bytes(KeyID)), 1u);
    CO_REQUIRE(s.queries.size() == 5u);
    const std::vector<std::string> order{"critical_block", "critical_unblock_low", "regular_high",
                                         "regular", "regular_low"};
    for (std::size_t i = 0; i < 5; ++i) {
      EXPECT_EQ(s.queries[i].attr("name"), order[i]);
      EXPECT_EQ(s.queries[i].attr("return_snapshot"), "true");
    }
    co_await s.w.shutdown();
  });
}

TEST(AppStateSync, ServerSyncFetchesFromTheStoredVersionAndEmitsActions) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    SyncWorld s(ex);
    CO_REQUIRE(co_await s.w.login());
    // The fetch that follows starts from version 0 and counts as a full sync, so it emits nothing.
    // It brings the collection to version 1, which makes the later fetches incremental ones that
    // do emit events.
    s.add("regular_high", {{false, R"(["pin_v1",")" + Chat + R"("])", mute(false, 0)}});
    co_await s.w.client->FetchAppState(Context(), "regular_high", false, false);
    s.queries.clear();
    // Three new patches, served one per answer.
    s.perAnswer = 1;
    s.add("regular_high", {{false, R"(["mute",")" + Chat + R"("])", mute(true, -1)}});
    s.add("regular_high", {{false, R"(["star",")" + Chat + R"(","m1","1"])", mute(true, 0)}});
    s.add("regular_high",
          {{false, R"(["mute",")" + Chat + R"("])", mute(true, 1'800'000'000'000)}});
    // The client learns of the new patches through this push; the test makes no fetch call for
    // them. Version 4 counts the one patch already applied and the three new ones.
    s.w.server.push(WireNode(
        "notification", {{"from", "@s.whatsapp.net"}, {"type", "server_sync"}, {"id", "n1"}},
        {WireNode("collection", {{"name", "regular_high"}, {"version", "4"}})}));
    // The second mute sits in the last patch, version 4, so waiting for it also waits for the
    // patches before it.
    CO_REQUIRE(co_await s.w.until([&] { return s.w.events.count<events::Mute>() == 2; }));
    CO_REQUIRE(s.queries.size() == 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(s.queries[i].attr("return_snapshot"), "false");
      // Each answer advances the stored version by one, so the three requests name versions 1, 2
      // and 3. The answer to the last one brings version 4 and says that nothing remains.
      EXPECT_EQ(s.queries[i].attr("version"), std::to_string(i + 1));
    }
    const auto mutes = s.w.events.all<events::Mute>();
    EXPECT_EQ(mutes[0].JID, types::ParseJID(Chat));
    EXPECT_TRUE(mutes[0].Action->muted());
    EXPECT_FALSE(mutes[0].FromFullSync);
    // A star with only four index elements is no event, but still an AppState.
    EXPECT_EQ(s.w.events.count<events::Star>(), 0u);
    EXPECT_EQ(s.w.events.count<events::AppState>(), 3u);
    EXPECT_EQ(s.memory->mutedUntil.at(types::ParseJID(Chat)), UnixMilliTime(1'800'000'000'000));
    EXPECT_EQ(s.memory->collections["regular_high"].version, 4u);
    co_await s.w.shutdown();
  });
}

TEST(AppStateSync, AFailedPatchIsFetchedAgainAndItsPredecessorsStayApplied) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    SyncWorld s(ex);
    CO_REQUIRE(co_await s.w.login());
    // Brings the collection to version 1 first, because a fetch from version 0 is a full sync and
    // would emit no events for the checks below.
    s.add("regular", {{false, R"(["archive",")" + Chat + R"("])", mute(true, 0)}});
    co_await s.w.client->FetchAppState(Context(), "regular", false, false);
    s.add("regular", {{false, R"(["mute",")" + Chat + R"("])", mute(true, -1)}});
    s.add("regular", {{false, R"(["pin_v1",")" + Chat + R"("])", mute(true, 0)}});
    // Index 2 holds version 3. The intact copy is kept to be put back later, since flipping one
    // bit of the MAC is enough to make the patch fail its check.
    Patch good = s.patches["regular"][2];
    (*s.patches["regular"][2].mutable_patchmac())[0] ^= 1;
    std::exception_ptr failure;
    try {
      co_await s.w.client->FetchAppState(Context(), "regular", false, false);
    } catch (...) {
      failure = std::current_exception();
    }
    EXPECT_EQ(failureOf(failure),
              "failed to decode app state regular patches: failed to verify patch v3: mismatching "
              "patch MAC");
    const auto errors = s.w.events.all<events::AppStateSyncError>();
    CO_REQUIRE(errors.size() == 1u);
    EXPECT_TRUE(isError(errors[0].Error, appstate::ErrMismatchingPatchMAC));
    // The patch before the broken one is applied, its event out, its version kept.
    EXPECT_EQ(s.w.events.count<events::Mute>(), 1u);
    EXPECT_EQ(s.memory->collections["regular"].version, 2u);

    s.patches["regular"][2] = good;
    s.queries.clear();
    co_await s.w.client->FetchAppState(Context(), "regular", false, false);
    CO_REQUIRE(s.queries.size() == 1u);
    // The retry starts after the last good patch: version 2 was kept, so the server sends version
    // 3 alone and the mute is not delivered twice.
    EXPECT_EQ(s.queries[0].attr("version"), "2");
    EXPECT_EQ(s.w.events.count<events::Pin>(), 1u);
    EXPECT_EQ(s.memory->collections["regular"].version, 3u);
    co_await s.w.shutdown();
  });
}

TEST(AppStateSync, MissingKeysAreRequestedOncePerDay) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    SyncWorld s(ex);
    CO_REQUIRE(co_await s.w.login());
    s.add("regular_low", {{false, R"(["mute",")" + Chat + R"("])", mute(true, -1)}});
    s.memory->keys.clear();
    for (int i = 0; i < 2; ++i) {
      std::exception_ptr failure;
      try {
        co_await s.w.client->FetchAppState(Context(), "regular_low", false, false);
      } catch (...) {
        failure = std::current_exception();
      }
      EXPECT_TRUE(isError(failure, appstate::ErrKeyNotFound));
      co_await s.w.pass(std::chrono::seconds(1));
    }
    // The key id appears in hex: 6b 65 79 2d 31 are the bytes of key-1.
    const std::string line = "Sending key request for app state keys [6b65792d31]";
    EXPECT_EQ(s.w.log->count(line), 1u);
    // A missing key is no sync error of its own.
    EXPECT_EQ(s.w.events.count<events::AppStateSyncError>(), 0u);
    // A day later the key is asked for again.
    s.w.clock.wallStart += std::chrono::hours(25);
    try {
      co_await s.w.client->FetchAppState(Context(), "regular_low", false, false);
    } catch (...) {
    }
    co_await s.w.pass(std::chrono::seconds(1));
    EXPECT_EQ(s.w.log->count(line), 2u);
    co_await s.w.shutdown();
  });
}

TEST(AppStateSync, ABackOffStopsFetchesOfThatCollectionOnly) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    SyncWorld s(ex);
    CO_REQUIRE(co_await s.w.login());
    s.rateLimited["regular"] = "30";
    std::exception_ptr first, second;
    try {
      co_await s.w.client->FetchAppState(Context(), "regular", false, false);
    } catch (...) {
      first = std::current_exception();
    }
    EXPECT_EQ(failureOf(first).rfind("failed to fetch app state regular patches: ", 0), 0u);
    // A full sync reports the failed request as a sync error.
    EXPECT_EQ(s.w.events.count<events::AppStateSyncError>(), 1u);
    // From here the server would answer normally, so a further failure has to come from the
    // client's own memory of the back-off. The query count staying at 1 shows that nothing was
    // sent.
    s.rateLimited.clear();
    try {
      co_await s.w.client->FetchAppState(Context(), "regular", false, false);
    } catch (...) {
      second = std::current_exception();
    }
    EXPECT_TRUE(isError(second, ErrAppStateRateLimited));
    EXPECT_EQ(s.queries.size(), 1u);
    co_await s.w.client->FetchAppState(Context(), "regular_high", false, false);
    EXPECT_EQ(s.queries.size(), 2u);
    // After the back-off the collection is fetched again.
    co_await s.w.pass(std::chrono::seconds(31));
    co_await s.w.client->FetchAppState(Context(), "regular", false, false);
    EXPECT_EQ(s.queries.size(), 3u);
    co_await s.w.shutdown();
  });
}

TEST(AppStateSync, AFirstContactSyncStoresContactsInOneBatchWithoutEvents) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    for (const bool emit : {false, true}) {
      SyncWorld s(ex);
      s.w.client->EmitAppStateEventsOnFullSync = emit;
      CO_REQUIRE(co_await s.w.login());
      WAWebProtobufSyncAction::SyncActionValue contact;
      contact.mutable_contactaction()->set_firstname("Ada");
      contact.mutable_contactaction()->set_fullname("Ada L");
      s.add("critical_unblock_low", {{false, R"(["contact","1777@s.whatsapp.net"])", contact},
                                     {false, R"(["contact","1888@s.whatsapp.net"])", contact}});
      co_await s.w.client->FetchAppState(Context(), "critical_unblock_low", true, false);
      EXPECT_EQ(s.memory->contactNames.size(), 2u) << emit;
      // contactBatches holds the size of each batched write. Without events the two contacts go in
      // as one batch, giving {2}; with events both are still stored, but not through a batch.
      EXPECT_EQ(s.memory->contactBatches,
                emit ? std::vector<std::size_t>{} : std::vector<std::size_t>{2})
          << emit;
      EXPECT_EQ(s.w.events.count<events::Contact>(), emit ? 2u : 0u);
      EXPECT_EQ(s.w.events.count<events::AppState>(), emit ? 2u : 0u);
      co_await s.w.shutdown();
    }
  });
}

TEST(AppStateSync, RecoverySnapshotsReplaceOnlyOlderStates) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    SyncWorld s(ex);
    s.memory->collections["regular"].version = 5;
    auto result = [](std::uint64_t version) {
      WAWebProtobufsSyncdSnapshotRecovery::SyncdSnapshotRecovery recovery;
      recovery.mutable_version()->set_version(version);
      recovery.set_collectionname("regular");
      recovery.set_collectionlthash(std::string(128, '\x01'));
      auto* record = recovery.add_mutationrecords();
      record->mutable_value()->set_index(R"(["mute",")" + Chat + R"("])");
      *record->mutable_value()->mutable_value() = mute(true, -1);
      record->set_keyid(KeyID);
      record->set_mac(std::string(32, 'm'));
      WAWebProtobufsE2E::PeerDataOperationRequestResponseMessage_PeerDataOperationResult out;
      auto* response = out.mutable_syncdsnapshotfatalrecoveryresponse();
      response->set_collectionsnapshot(recovery.SerializeAsString());
      response->set_iscompressed(false);
      return std::vector{out};
    };
    // An equal version counts as not newer: 5 against 5 is ignored, yet the call returns true,
    // because leaving an old snapshot aside is no failure.
    EXPECT_TRUE(co_await s.w.client->appStateSync().handleRecovery(Context(), "r1", result(5)));
    EXPECT_EQ(
        s.w.log->containing("Ignoring app state recovery response for r1 as current version 5"),
        1u);
    EXPECT_EQ(s.w.events.count<events::AppStateSyncComplete>(), 0u);

    EXPECT_TRUE(co_await s.w.client->appStateSync().handleRecovery(Context(), "r2", result(9)));
    const auto complete = s.w.events.all<events::AppStateSyncComplete>();
    CO_REQUIRE(complete.size() == 1u);
    EXPECT_TRUE(complete[0].Recovery);
    EXPECT_EQ(complete[0].Version, 9u);
    EXPECT_EQ(s.memory->collections["regular"].version, 9u);
    EXPECT_EQ(s.memory->mutedUntil.at(types::ParseJID(Chat)), store::MutedForever);
    // Without events on full syncs, the mutation itself is no event.
    EXPECT_EQ(s.w.events.count<events::Mute>(), 0u);

    // A handler that fails stops the dispatch and is reported.
    s.w.client->AddEventHandlerWithSuccessStatus([](const events::Event&) { return false; });
    // Version 10 is newer than the stored 9, so this snapshot is handled and its events reach the
    // failing handler, whose false comes back as the result.
    EXPECT_FALSE(co_await s.w.client->appStateSync().handleRecovery(Context(), "r3", result(10)));
    std::vector<WAWebProtobufsE2E::PeerDataOperationRequestResponseMessage_PeerDataOperationResult>
        none;
    // The failing handler is still registered, but without data there is nothing to dispatch, so
    // the result is true.
    EXPECT_TRUE(co_await s.w.client->appStateSync().handleRecovery(Context(), "r4", none));
    EXPECT_EQ(s.w.log->count("No app state recovery data received for r4"), 1u);
  });
}

TEST(AppStateSync, EachKindOfMutationBecomesItsEventWhenItsIndexIsLongEnough) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    SyncWorld s(ex);
    auto& c = *s.w.client;
    struct Row {
      std::vector<std::string> index;
      std::function<bool(const events::Event&)> check;
    };
    auto is = [](auto typed) {
      return [](const events::Event& e) { return e.type() == typeid(decltype(typed)); };
    };
    // No check: the mutation must give no event.
    const std::function<bool(const events::Event&)> none;
    // Flags in the index are the strings 1 and 0: the star with 1 is from me, the deleted message
    // with 0 is not. A sender of 0 in a star becomes an empty JID. The rows with none are one
    // element short of what their kind needs, apart from the last, whose kind is not known.
    const std::vector<Row> rows{
        {{"star", Chat, "m1", "1", "0"},
         [](const events::Event& e) {
           // The pointer form of any_cast gives null for another type, which fails the row; the
           // form without a pointer, used in later rows, throws instead.
           const auto* star = std::any_cast<events::Star>(&e);
           return star && star->IsFromMe && star->MessageID == "m1" && star->SenderJID.IsEmpty();
         }},
        {{"star", Chat, "m1", "1"}, none},
        {{"deleteMessageForMe", Chat, "m1", "0", "1999@s.whatsapp.net"},
         [](const events::Event& e) {
           const auto* d = std::any_cast<events::DeleteForMe>(&e);
           return d && !d->IsFromMe && d->SenderJID == types::ParseJID("1999@s.whatsapp.net");
         }},
        {{"clearChat", Chat, "x", "1"},
         [](const events::Event& e) { return std::any_cast<events::ClearChat>(e).DeleteMedia; }},
        {{"deleteChat", Chat, "0"},
         [](const events::Event& e) { return !std::any_cast<events::DeleteChat>(e).DeleteMedia; }},
        {{"label_jid", "7", Chat},
         [](const events::Event& e) {
           const auto& l = std::any_cast<events::LabelAssociationChat>(e);
           return l.LabelID == "7" && l.JID == types::ParseJID(Chat) && l.Action;
         }},
        {{"label_edit", "7"}, is(events::LabelEdit{})},
        {{"label_edit"}, none},
        {{"label_message", "7", Chat, "m1", "0", "0"},
         [](const events::Event& e) {
           return std::any_cast<events::LabelAssociationMessage>(e).MessageID == "m1";
         }},
        {{"label_message", "7", Chat, "m1", "0"}, none},
        {{"markChatAsRead", Chat}, is(events::MarkChatAsRead{})},
        {{"userStatusMute", Chat}, is(events::UserStatusMute{})},
        {{"setting_unarchiveChats"}, is(events::UnarchiveChatsSetting{})},
        {{"setting_pushName"},
         [](const events::Event& e) {
           return std::any_cast<events::PushNameSetting>(e).Timestamp ==
                  UnixMilliTime(1'700'000'000'000);
         }},
        {{"something_new", Chat}, none},
    };
    for (const auto& row : rows) {
      appstate::Mutation m;
      m.Index = row.index;
      // The same action is used for every row, so it is the index that selects the event. The push
      // name set on it is for the setting_pushName row, which stores it on the device as well as
      // giving its event.
      m.Action = std::make_shared<WAWebProtobufSyncAction::SyncActionValue>(mute(true, 0));
      m.Action->mutable_pushnamesetting()->set_name("Me");
      const auto event = c.appStateSync().applyMutation(Context(), "regular", false, m);
      if (!row.check) {
        EXPECT_FALSE(event) << row.index[0] << " " << row.index.size();
      } else {
        EXPECT_TRUE(event && row.check(*event)) << row.index[0] << " " << row.index.size();
      }
    }
    EXPECT_EQ(s.w.device->PushName, "Me");
    // A REMOVE changes nothing, except for the NCT salt.
    appstate::Mutation removal;
    removal.Operation = WAWebProtobufsServerSync::SyncdMutation::REMOVE;
    removal.Index = {"mute", Chat};
    removal.Action = std::make_shared<WAWebProtobufSyncAction::SyncActionValue>(mute(true, -1));
    EXPECT_FALSE(c.appStateSync().applyMutation(Context(), "regular", false, removal));
    // No row above has a mute index, so the map was empty before the removal and would hold the
    // chat now if the removal had been applied as a mute.
    EXPECT_TRUE(s.memory->mutedUntil.empty());
    // Nothing in this body awaits, so this statement is what makes the lambda a coroutine.
    co_return;
  });
}

TEST(AppStateSync, ServerSyncStopsAtALostConnectionAndGoesOnAfterOtherFailures) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    SyncWorld s(ex);
    Node note(
        "notification", AttrMapOf{{"from", types::ServerJID}, {"type", "server_sync"}},
        binary::NodeList{Node("collection", AttrMapOf{{"name", "regular"}, {"version", "3"}}),
                         Node("collection", AttrMapOf{{"name", "regular_low"}, {"version", "1"}})});
    // Not connected: the first fetch fails for that and the rest are skipped.
    EXPECT_FALSE(co_await s.w.client->notifications().handleAppStateNotification(Context(), note));
    EXPECT_EQ(s.w.log->containing("not trying to sync other states"), 1u);
    CO_REQUIRE(co_await s.w.login());
    s.rateLimited["regular"] = "";
    EXPECT_TRUE(co_await s.w.client->notifications().handleAppStateNotification(Context(), note));
    // Both requests come from the run after login: regular was refused and regular_low answered.
    // The unconnected run sent none, but it did log its failure, which is why the line checked
    // next is expected twice.
    EXPECT_EQ(s.queries.size(), 2u);
    // The refused collection is logged and the next one still fetched.
    EXPECT_EQ(s.w.log->containing("Failed to sync app state after notification: failed to fetch "
                                  "app state regular patches"),
              2u);
    co_await s.w.shutdown();
  });
}

}  // namespace
}  // namespace velmora
