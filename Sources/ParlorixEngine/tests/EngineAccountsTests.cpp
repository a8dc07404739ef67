/*
 * Checks how the engine keeps its accounts in step with the WhatsApp service: listing, refiling of
 * LIDs, pairing, unlinking, deleting and reconnecting. A test first sets the service's reply with
 * answer or fail, then runs the engine's coroutine to its end with h.run. Where something must
 * happen while a reply is outstanding, it holds the service call, starts the coroutine with begin,
 * and later releases the call and finishes. The checks compare the calls the service saw with the
 * engine's accounts, pairing state, revision and snapshots.
 */
#include <gtest/gtest.h>

#include "ParlorixEngine/tests/PersonSideFixture.hpp"
#include "ParlorixRecords/WireError.hpp"

namespace parlorix {
namespace {

using hublet::JSON;
using testing::PersonSideFixture;
using Pairing = Engine::Pairing;

// Expected word for word as the detail of an account that a refresh finds signed out, so a change
// of wording in the engine has to be made here too.
constexpr const char* signedOut =
    "Signed out. Link this number again to resume; stored messages are kept until you delete "
    "the account.";
// Set by unlink. A later refresh must keep it rather than put the signed-out text in its place.
constexpr const char* unlinked =
    "Unlinked from Parlorix. Stored messages are kept until you delete the account.";

class EngineAccounts : public PersonSideFixture {};

// ---- refreshAccounts ----

TEST_F(EngineAccounts, RefreshOnAStoppedEngineCallsNothing) {
  // startEngine has not been called, so the refresh must end before it reaches the service and
  // leave the held state alone.
  hold("connected");
  h.run(engine->refreshAccounts());
  EXPECT_TRUE(h.whatsApp->methods().empty());
  EXPECT_EQ(engine->accounts().at(account).state, ConnectionState::connected);
}

TEST_F(EngineAccounts, RefreshMergesStoredAndReportedAccounts) {
  // The held fields are what the engine knew before the refresh, the three flags are what the
  // service lists, and state and detail are the expected outcome. The flags connected and loggedIn
  // count only when reported is true.
  struct Case {
    const char* name;
    std::optional<std::string> heldState;
    std::optional<std::string> heldDetail;
    bool reported, connected, loggedIn;
    std::string state;
    std::optional<std::string> detail;
  };
  // A connected session wins over whatever was held. One that is logged in but not connected keeps
  // a held disconnected state, and otherwise becomes connecting, even from logged_out. An account
  // missing from the listing becomes logged_out, and a detail it already has is kept.
  const std::vector<Case> cases = {
      {"stored, not reported", std::nullopt, std::nullopt, false, false, false, "logged_out",
       std::string(signedOut)},
      {"stored, unlinked detail kept", "connected", std::string(unlinked), false, false, false,
       "logged_out", std::string(unlinked)},
      {"connected and logged in", "logged_out", std::string(signedOut), true, true, true,
       "connected", std::nullopt},
      {"signed out comes back once logged in", "logged_out", std::string(signedOut), true, false,
       true, "connecting", std::nullopt},
      // A listed but logged-out session must not hide the sign-out.
      {"signed out, reported not logged in", "logged_out", std::string(signedOut), true, false,
       false, "logged_out", std::string(signedOut)},
      {"reported, not connected keeps its state", "disconnected", std::nullopt, true, false, true,
       "disconnected", std::nullopt},
      {"new and not connected", std::nullopt, std::nullopt, true, false, true, "connecting",
       std::nullopt},
  };
  // The stored message is what makes the account known to the store, which the rows without a
  // report depend on.
  store({message("m1", ana, ana, "hi", 100)});
  startEngine();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows share one engine, so what the row before left must go first.
    engine->linking().accounts().clear();
    if (c.heldState) hold(*c.heldState, c.heldDetail);
    hublet::JSONObject reported;
    reported.set("account", digits);
    reported.set("pushName", "");
    reported.set("connected", c.connected);
    reported.set("loggedIn", c.loggedIn);
    h.whatsApp->answer("accounts", c.reported ? JSON(JSON::Array{JSON(reported)}) : JSON::Array{});
    h.snapshots.clear();
    h.run(engine->refreshAccounts());
    // The store and the service both name this account, the service by its digits, and the two
    // must merge into one entry.
    ASSERT_EQ(engine->accounts().size(), 1u);
    const auto& status = engine->accounts().at(account);
    EXPECT_EQ(status.state, AccountState::fromText(c.state));
    EXPECT_EQ(status.detail, c.detail);
    EXPECT_FALSE(status.pushName);  // an empty push name clears it
    // One refresh gives one snapshot, however many sources it merged.
    EXPECT_EQ(h.snapshots.size(), 1u);
  }
}

TEST_F(EngineAccounts, AFailedListingChangesNothing) {
  startEngine();
  hold("connected");
  h.whatsApp->fail("accounts", WireError("service_unavailable", "gone"));
  h.run(engine->refreshAccounts());
  // An empty listing would sign an account out, so a failed one must not be taken for an empty
  // one.
  EXPECT_EQ(engine->accounts().at(account).state, ConnectionState::connected);
  EXPECT_TRUE(h.snapshots.empty());
}

// ---- Groups, contacts and LIDs ----

TEST_F(EngineAccounts, RefreshFailuresAreLoggedAndChangeNothing) {
  h.whatsApp->fail("groups", WireError("not_connected", "offline"));
  h.whatsApp->fail("contacts", WireError("not_connected", "offline"));
  // h.run passes on what a coroutine throws, so getting past these two lines also shows that the
  // failures stay inside the engine.
  h.run(engine->refreshGroups(account));
  h.run(engine->refreshContacts(account));
  EXPECT_EQ(engine->revision(), 0);
  EXPECT_TRUE(h.snapshots.empty());
}

TEST_F(EngineAccounts, ASecondRefileWhileOneRunsIsDropped) {
  store({message("m1", "77@lid", "77@lid", "hi", 100)});
  // The same LID is mapped twice, to two different phones, to see which mapping is used.
  h.whatsApp->answer("phones_for_lids",
                     JSON::array({JSON::object({{"lid", "77@lid"}, {"phone", ana}}),
                                  JSON::object({{"lid", "77@lid"}, {"phone", ben}})}));
  // Holding the reply keeps the first refile under way while the second is started.
  h.whatsApp->hold("phones_for_lids");
  auto first = begin(engine->refileLIDs(account));
  auto second = begin(engine->refileLIDs(account));
  // The second request returns at once without a service call of its own; the count of one held
  // call below confirms it.
  EXPECT_TRUE(second->done);
  EXPECT_FALSE(first->done);
  EXPECT_EQ(h.whatsApp->heldCalls("phones_for_lids"), 1u);
  h.whatsApp->release("phones_for_lids");
  finish(first);

  // The first mapping of a LID wins.
  EXPECT_TRUE(h.store->message(account, ana, "m1"));
  EXPECT_TRUE(h.store->storedLIDs(account).empty());
  // The whole refile counts as one change.
  EXPECT_EQ(engine->revision(), 1);

  // Finished: a new request runs again (and finds nothing left to refile).
  store({message("m2", "78@lid", "78@lid", "hi", 101)});
  // No mapping names 78@lid, so this run moves nothing. The second service call is the proof that
  // the first run no longer blocks new ones.
  h.run(engine->refileLIDs(account));
  EXPECT_EQ(h.whatsApp->methods().size(), 2u);
}

TEST_F(EngineAccounts, AFailedRefileClearsItsMark) {
  store({message("m1", "77@lid", "77@lid", "hi", 100)});
  h.whatsApp->fail("phones_for_lids", WireError("failed", "no"));
  h.run(engine->refileLIDs(account));
  h.run(engine->refileLIDs(account));
  // If the failure left the refile marked as running, the second request would be dropped and the
  // count would stay at 1.
  EXPECT_EQ(h.whatsApp->methods().size(), 2u);
  EXPECT_EQ(engine->revision(), 0);
}

// ---- Linking ----

TEST_F(EngineAccounts, StartPairingSendsThePhoneAsDigitsOnly) {
  struct Case {
    std::optional<std::string> phone;
    JSON arguments;
  };
  // Everything but digits is stripped, so "+1 (555) 123-4567" goes out as 15551234567. A text
  // without digits sends no phone key at all, just as if no phone had been given.
  const std::vector<Case> cases = {
      {std::string("+1 (555) 123-4567"), JSON::object({{"phone", "15551234567"}})},
      {std::string("no digits"), JSON(hublet::JSONObject())},
      {std::nullopt, JSON(hublet::JSONObject())},
  };
  h.whatsApp->answer("pair_start", JSON::object({{"session", "s1"}}));
  // Needed from the second row on, where the attempt of the row before is still open.
  h.whatsApp->answer("pair_cancel", JSON(hublet::JSONObject()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phone.value_or("none"));
    // Marks where this row's calls begin. It is zero only in the first row; in later ones the
    // cancel of the earlier attempt must stand at this index and pair_start at the end.
    auto first = h.whatsApp->calls().size();
    h.run(engine->startPairing(c.phone));
    auto calls = h.whatsApp->calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().method, "pair_start");
    EXPECT_EQ(calls.back().arguments, c.arguments);
    EXPECT_EQ(engine->pairingSession(), "s1");
    EXPECT_EQ(engine->pairing(), Pairing{Pairing::Starting{}});
    // A second attempt cancels the first at the service.
    if (first > 0) {
      EXPECT_EQ(calls[first].method, "pair_cancel");
      EXPECT_EQ(calls[first].arguments, JSON::object({{"session", "s1"}}));
    }
  }
  // The test never starts the engine itself: the first pairing does so, and the later ones must
  // not start the service again.
  EXPECT_EQ(h.whatsApp->startCount(), 1);
}

TEST_F(EngineAccounts, AQRBeforeThePairStartReplyIsAdoptedAndKept) {
  startEngine();
  // The reply and the event carry different session names so that the test can tell which one was
  // kept.
  h.whatsApp->answer("pair_start", JSON::object({{"session", "from-reply"}}));
  h.whatsApp->hold("pair_start");
  auto pairing = begin(engine->startPairing(std::nullopt));
  ASSERT_FALSE(pairing->done);
  EXPECT_EQ(engine->pairing(), Pairing{Pairing::Starting{}});

  // No session is known yet, so the engine takes the one named by the event.
  feed(Wire::Event::PairQR{"from-event", "qr-1"});
  EXPECT_EQ(engine->pairing(), Pairing{Pairing::QR{"qr-1"}});

  h.whatsApp->release("pair_start");
  finish(pairing);
  EXPECT_FALSE(pairing->failure);
  // The late reply must neither replace the adopted session nor set the pairing back to Starting,
  // which would hide the code already on show.
  EXPECT_EQ(engine->pairingSession(), "from-event");
  EXPECT_EQ(engine->pairing(), Pairing{Pairing::QR{"qr-1"}});
}

TEST_F(EngineAccounts, AnAttemptCancelledBeforeItsReplyIsNotTakenUp) {
  startEngine();
  h.whatsApp->answer("pair_start", JSON::object({{"session", "s1"}}));
  h.whatsApp->hold("pair_start");
  auto pairing = begin(engine->startPairing(std::nullopt));
  // The reply is still held and no session is known, so the cancel has to be remembered until the
  // reply arrives.
  h.run(engine->cancelPairing());
  h.whatsApp->release("pair_start");
  finish(pairing);
  EXPECT_FALSE(engine->pairingSession());
  // An event for an unknown session is adopted while an attempt is open, as in the test above.
  // After the cancel it must be ignored.
  feed(Wire::Event::PairQR{"s1", "qr-1"});
  EXPECT_FALSE(engine->pairing());
}

TEST_F(EngineAccounts, AnAttemptCancelledBeforeItsFailureStaysCancelled) {
  startEngine();
  h.whatsApp->fail("pair_start", WireError("failed", "The service could not link."));
  h.whatsApp->hold("pair_start");
  auto pairing = begin(engine->startPairing(std::nullopt));
  h.run(engine->cancelPairing());
  h.snapshots.clear();
  h.whatsApp->release("pair_start");
  finish(pairing);
  // The caller still gets the error, but the cancelled attempt must not come back on show as
  // failed.
  EXPECT_TRUE(pairing->failure);
  EXPECT_FALSE(engine->pairing());
  EXPECT_TRUE(h.snapshots.empty());
}

TEST_F(EngineAccounts, AFailedPairStartShowsAndThrows) {
  startEngine();
  h.whatsApp->fail("pair_start", WireError("failed", "The service could not link."));
  // The failure goes two ways: thrown to the caller, and kept as the Failed state with the
  // service's own text.
  EXPECT_THROW(h.run(engine->startPairing(std::nullopt)), WireError);
  EXPECT_EQ(engine->pairing(), Pairing{Pairing::Failed{"The service could not link."}});
  EXPECT_FALSE(engine->pairingSession());
}

TEST_F(EngineAccounts, AFailedStartLeavesThePairingAlone) {
  // Here the service does not even start, so pair_start is never sent. The caller gets the error,
  // but no Failed state appears.
  h.whatsApp->failStart(std::make_exception_ptr(WireError("service_unavailable", "no")));
  EXPECT_THROW(h.run(engine->startPairing(std::nullopt)), WireError);
  EXPECT_FALSE(engine->pairing());
  EXPECT_EQ(h.whatsApp->methods(), std::vector<std::string>{});
}

TEST_F(EngineAccounts, CancelAndDismiss) {
  // The state is set directly, without the service, to put the engine in the middle of an attempt.
  engine->linking().pairing() = Pairing{Pairing::QR{"qr"}};
  engine->linking().pairingSession() = "s1";
  // An attempt in progress is not dismissed.
  h.run(engine->dismissPairing());
  EXPECT_EQ(engine->pairing(), Pairing{Pairing::QR{"qr"}});
  EXPECT_TRUE(h.snapshots.empty());

  // A failing cancel still clears the attempt.
  h.whatsApp->fail("pair_cancel", WireError("failed", "no"));
  h.run(engine->cancelPairing());
  EXPECT_EQ(h.whatsApp->calls().back().arguments, JSON::object({{"session", "s1"}}));
  EXPECT_FALSE(engine->pairing());
  EXPECT_FALSE(engine->pairingSession());

  // Linked is a finished state, so unlike the QR above it can be dismissed.
  engine->linking().pairing() = Pairing{Pairing::Linked{account.text(), std::nullopt}};
  h.snapshots.clear();
  h.run(engine->dismissPairing());
  EXPECT_FALSE(engine->pairing());
  EXPECT_EQ(h.snapshots.size(), 1u);
}

// ---- Unlink, delete, reconnect ----

TEST_F(EngineAccounts, UnlinkLogsOutAndKeepsTheAccountSignedOut) {
  hold("connected");
  engine->linking().accounts().at(account).pushName = "Me";
  h.whatsApp->fail("logout", WireError("not_connected", "offline"));
  // The failed logout reaches the caller and must leave the account connected, since the service
  // may still hold the link.
  EXPECT_THROW(h.run(engine->unlink(Account("+1 555 0001"))), WireError);
  EXPECT_EQ(engine->accounts().at(account).state, ConnectionState::connected);

  h.whatsApp->answer("logout", JSON(hublet::JSONObject()));
  // The number is written with spaces but must find the account held as account, and the service
  // gets its digits form.
  h.run(engine->unlink(Account("+1 555 0001")));
  EXPECT_EQ(h.whatsApp->calls().back().arguments, JSON::object({{"account", digits}}));
  const auto& status = engine->accounts().at(account);
  EXPECT_EQ(status.state, ConnectionState::loggedOut);
  EXPECT_EQ(status.detail, unlinked);
  // Unlinking changes the state and the detail but keeps the name, as the account stays listed.
  EXPECT_EQ(status.pushName, "Me");
}

TEST_F(EngineAccounts, DeleteAccountToleratesOnlyAnUnknownAccount) {
  struct Case {
    const char* name;
    std::string state;
    std::optional<WireError> logoutFailure;
    bool callsLogout;
    bool deletes;
  };
  // A signed-out account is deleted without a logout. Otherwise the logout comes first:
  // unknown_account counts as done, while another failure stops the deletion before anything is
  // removed.
  const std::vector<Case> cases = {
      {"signed out: no logout", "logged_out", std::nullopt, false, true},
      {"connected", "connected", std::nullopt, true, true},
      {"service does not know it", "connected", WireError("unknown_account", "?"), true, true},
      {"other failure", "connected", WireError("not_connected", "offline"), true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store({message("m1", ana, ana, "hi", 100)});
    hold(c.state);
    if (c.logoutFailure) {
      h.whatsApp->fail("logout", *c.logoutFailure);
    } else {
      h.whatsApp->answer("logout", JSON(hublet::JSONObject()));
    }
    auto first = h.whatsApp->calls().size();
    // The rows share one engine, so the revision is compared with its value at the start of the
    // row.
    auto revision = engine->revision();
    bool threw = false;
    try {
      h.run(engine->deleteAccount(Account(digits)));
    } catch (const WireError&) {
      threw = true;
    }
    EXPECT_EQ(methodsSince(first).size(), c.callsLogout ? 1u : 0u);
    // The error reaches the caller exactly where nothing was deleted. A tolerated unknown_account
    // is not thrown.
    EXPECT_EQ(threw, !c.deletes);
    EXPECT_EQ(engine->accounts().contains(account), !c.deletes);
    EXPECT_EQ(h.store->accounts().empty(), c.deletes);
    EXPECT_EQ(engine->revision(), revision + (c.deletes ? 1 : 0));
  }
}

TEST_F(EngineAccounts, ReconnectPassesTheServiceForm) {
  h.whatsApp->answer("reconnect", JSON(hublet::JSONObject()));
  h.run(engine->reconnect(account));
  EXPECT_EQ(h.whatsApp->calls().back().arguments, JSON::object({{"account", digits}}));
  // Deleting tolerates an unknown account, but reconnecting has nothing to act on and passes the
  // error to the caller.
  h.whatsApp->fail("reconnect", WireError("unknown_account", "?"));
  EXPECT_THROW(h.run(engine->reconnect(account)), WireError);
}

}  // namespace
}  // namespace parlorix
