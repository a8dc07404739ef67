/*
 * Feeds verifyServerCert with certificate chains that are spoiled in one place each and compares
 * the exact error text. The first loop starts from a valid plan, applies a case's change, builds
 * the bytes and verifies them against the plan's own root key at a fixed time. Two further parts
 * cover bytes that do not parse: signed details inside a well-formed chain, and a chain that is
 * garbage as a whole. The fixed time matters because it appears in the expected texts.
 */
#include "velmora/ServerCert.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "velmora/util/Error.hpp"

#include "velmora/proto/Codec.hpp"
#include "velmora/testsupport/ServerChain.hpp"
#include "velmora/util/Time.hpp"
#include "velmora/util/keys/KeyPair.hpp"

namespace velmora {
namespace {

using testsupport::ChainPlan;
using util::keys::KeyPair;

// The instant the test chains are valid at: 2023-11-14 22:13:20 UTC.
const Time TestNow = UnixTime(1'700'000'000);

TEST(ServerCert, ChecksTheChainInOrder) {
  // Plays the static key that the handshake would have decrypted; the leaf certificate has to name
  // it.
  const KeyPair serverStatic = util::keys::NewKeyPair();
  const testsupport::crypto::KeyPair stranger = testsupport::crypto::newKeyPair();
  struct Case {
    const char* name;
    std::function<void(ChainPlan&)> spoil;
    std::string expected;  // empty: the chain is accepted
  };
  // The time cases sit one second off the test time: a start at 1,700,000,001 is too late and an
  // end at 1,699,999,999 too early. A leaf without an end counts as ending at 0, so it is refused
  // as expired in 1970 and not taken as unlimited.
  const std::vector<Case> cases = {
      {"valid", [](ChainPlan&) {}, ""},
      {"intermediate signed by another key", [&](ChainPlan& s) { s.intermediateSigner = stranger; },
       "failed to verify intermediate cert signature"},
      {"leaf signed by another key", [&](ChainPlan& s) { s.leafSigner = stranger; },
       "failed to verify leaf cert signature"},
      {"short intermediate signature", [](ChainPlan& s) { s.intermediateSignatureLength = 63; },
       "unexpected length of intermediate cert signature 63 (expected 64)"},
      {"no leaf", [](ChainPlan& s) { s.withLeaf = false; }, "missing parts of noise certificate"},
      {"intermediate issued by serial 1", [](ChainPlan& s) { s.intermediateIssuerSerial = 1; },
       "unexpected intermediate issuer serial 1 (expected 0)"},
      {"leaf from another issuer", [](ChainPlan& s) { s.leafIssuerSerial = 8; },
       "unexpected leaf issuer serial 8 (expected 7)"},
      {"short intermediate key", [](ChainPlan& s) { s.intermediateKeyLength = 31; },
       "unexpected length of intermediate cert key 31 (expected 32)"},
      {"leaf for another key", [&](ChainPlan& s) { s.leafKey = stranger.Pub; },
       "cert key doesn't match decrypted static"},
      {"intermediate not valid yet", [](ChainPlan& s) { s.intermediateNotBefore = 1'700'000'001; },
       "intermediate cert certificate not valid yet (current time 2023-11-14 22:13:20 +0000 UTC "
       "is before 2023-11-14 22:13:21 +0000 UTC)"},
      {"leaf expired", [](ChainPlan& s) { s.leafNotAfter = 1'699'999'999; },
       "leaf cert cert certificate expired (current time 2023-11-14 22:13:20 +0000 UTC is after "
       "2023-11-14 22:13:19 +0000 UTC)"},
      {"leaf without end", [](ChainPlan& s) { s.leafNotAfter.reset(); },
       "leaf cert cert certificate expired (current time 2023-11-14 22:13:20 +0000 UTC is after "
       "1970-01-01 00:00:00 +0000 UTC)"},
  };
  for (const auto& c : cases) {
    ChainPlan spec;
    // Set before the case's change is applied, so that "leaf for another key" can overwrite it.
    spec.leafKey = serverStatic.Pub;
    c.spoil(spec);
    const std::string chain = spec.build();
    // Views the bytes of chain without copying, so chain has to stay alive through the call.
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(chain.data()),
                                              chain.size());
    try {
      verifyServerCert(bytes, serverStatic.Pub, spec.root.Pub, TestNow);
      // Reached only when the chain was accepted; for a case that expects an error this comparison
      // fails and prints the missing text.
      EXPECT_EQ(c.expected, "") << c.name;
    } catch (const Error& e) {
      // An unexpected refusal of the valid chain fails here too, as its expected text is empty.
      // Exceptions of types other than Error are not caught and fail the test.
      EXPECT_EQ(std::string(e.what()), c.expected) << c.name;
    }
  }

  // Details that are signed correctly but do not parse are refused, never
  // read as an empty record.
  for (const bool intermediate : {true, false}) {
    ChainPlan spec;
    spec.leafKey = serverStatic.Pub;
    (intermediate ? spec.intermediateDetailsBytes : spec.leafDetailsBytes) = "\xff\xff\xff";
    const std::string chain = spec.build();
    try {
      verifyServerCert(std::span<const std::uint8_t>(
                           reinterpret_cast<const std::uint8_t*>(chain.data()), chain.size()),
                       serverStatic.Pub, spec.root.Pub, TestNow);
      // Reached only if the call above returned without throwing.
      ADD_FAILURE() << "unparsable details accepted";
    } catch (const Error& e) {
      // rfind with position 0 tests for a prefix; the parser's own message after the colon is left
      // open.
      EXPECT_EQ(std::string(e.what()).rfind("failed to unmarshal noise certificate details: ", 0),
                0u)
          << e.what();
    }
  }

  const std::uint8_t garbage[] = {0xff, 0xff, 0xff};
  try {
    verifyServerCert(garbage, serverStatic.Pub, util::keys::Key32{}, TestNow);
    ADD_FAILURE();
  } catch (const Error& e) {
    // The colon right after "certificate" tells this outer failure from the one about certificate
    // details tested above.
    EXPECT_EQ(std::string(e.what()).rfind("failed to unmarshal noise certificate: ", 0), 0u)
        << e.what();
  }
}

}  // namespace
}  // namespace velmora
