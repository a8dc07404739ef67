#include <gtest/gtest.h>

#include "velmora/appstate/Keys.hpp"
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

const std::string KeyID = "key-1";
const std::string KeyData(32, 'K');
const std::string Chat = "15550102030@s.whatsapp.net";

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
    w.device->AppStateKeys = memory;
    w.device->AppState = memory;
    w.device->Contacts = memory;
    w.device->ChatSettings = memory;
    w.device->MsgSecrets = memory;
    memory->keys[bytes(KeyID)] = store::AppStateSyncKey{bytes(KeyData), {}, 0};
    w.server.answers[{"w:sync:app:state", "set"}] = [this](const WireNode& iq,
                                                           FakeServer::Connection&) {
      const WireNode* collection =
          iq.child("sync") ? iq.child("sync")->child("collection") : nullptr;
      if (!collection) return FakeServer::error(iq, 400, "bad-request");
      queries.push_back(*collection);
      const std::string name = collection->attr("name");
      if (auto limited = rateLimited.find(name); limited != rateLimited.end())
        return appStateRateLimited(iq, limited->second);
      const std::uint64_t from =
          collection->has("version") ? std::stoull(collection->attr("version")) : 0;
      const auto& all = patches[name];
      std::vector<Patch> answer;
      for (std::size_t i = from; i < all.size() && answer.size() < perAnswer; ++i)
        answer.push_back(all[i]);
      return appStateCollectionAnswer(iq, name, answer, from + answer.size() < all.size());
    };
  }
  static store::Bytes bytes(const std::string& s) { return store::Bytes(s.begin(), s.end()); }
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
    EXPECT_EQ(s.queries.size(), 10u - 1u);  // only regular_high is past version 0
    co_await s.w.shutdown();
  });
}

TEST(AppStateSync, ServerSyncFetchesFromTheStoredVersionAndEmitsActions) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    SyncWorld s(ex);
    CO_REQUIRE(co_await s.w.login());
    s.add("regular_high", {{false, R"(["pin_v1",")" + Chat + R"("])", mute(false, 0)}});
    co_await s.w.client->FetchAppState(Context(), "regular_high", false, false);
    s.queries.clear();
    // Three new patches, served one per answer.
    s.perAnswer = 1;
    s.add("regular_high", {{false, R"(["mute",")" + Chat + R"("])", mute(true, -1)}});
    s.add("regular_high", {{false, R"(["star",")" + Chat + R"(","m1","1"])", mute(true, 0)}});
    s.add("regular_high",
          {{false, R"(["mute",")" + Chat + R"("])", mute(true, 1'800'000'000'000)}});
    s.w.server.push(WireNode(
        "notification", {{"from", "@s.whatsapp.net"}, {"type", "server_sync"}, {"id", "n1"}},
        {WireNode("collection", {{"name", "regular_high"}, {"version", "4"}})}));
    CO_REQUIRE(co_await s.w.until([&] { return s.w.events.count<events::Mute>() == 2; }));
    CO_REQUIRE(s.queries.size() == 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(s.queries[i].attr("return_snapshot"), "false");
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
    s.add("regular", {{false, R"(["archive",")" + Chat + R"("])", mute(true, 0)}});
    co_await s.w.client->FetchAppState(Context(), "regular", false, false);
    s.add("regular", {{false, R"(["mute",")" + Chat + R"("])", mute(true, -1)}});
    s.add("regular", {{false, R"(["pin_v1",")" + Chat + R"("])", mute(true, 0)}});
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

}  // namespace
}  // namespace velmora
