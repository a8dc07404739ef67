/*
 * Checks whom a peer policy admits, first with Peer values built by hand, then with real helper
 * processes. The SignedPeer tests sign a temporary helper, start it and compare the verdict on the
 * resulting Peer with the expected one. Signing, starting, replacing and stopping act on one
 * shared helper, so their order within a test decides what is being tested. The last test goes
 * through PeerCheck, which remembers verdicts between processes.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "ParlorixPlatform/codeidentity/CodeStatus.hpp"
#include "ParlorixPlatform/codeidentity/Digest.hpp"
#include "ParlorixTransport/PeerCheck.hpp"
#include "ParlorixTransport/PeerPolicy.hpp"
#include "ParlorixTransport/ReleasedHelpers.hpp"
#include "ParlorixTransport/RunningCode.hpp"
#include "SignedHelper.hpp"

using namespace parlorix;
namespace CodeStatus = parlorix::platform::CodeStatus;
using parlorix::platform::CodeVerifier;
using parlorix::platform::SigningKey;
using Verdict = PeerPolicy::Verdict;

namespace {

// Helpers started by these tests run under this uid too, so me + 1 serves as the other user.
const std::uint32_t me = static_cast<std::uint32_t>(::getuid());

}  // namespace

TEST(PeerPolicy, WritesTheRequirementsItChecks) {
  const auto team = PeerPolicy::teamRequirement("T");
  EXPECT_EQ(team,
            "anchor apple generic and certificate leaf[subject.OU] = \"T\" and certificate "
            "1[field.1.2.840.113635.100.6.2.6] exists and certificate "
            "leaf[field.1.2.840.113635.100.6.1.13] exists");
  // The identifier clause is joined to the team clause with "and", so a peer has to meet both.
  EXPECT_EQ(PeerPolicy::signed_("T", "I", {}).requirement, "identifier \"I\" and " + team);
  EXPECT_TRUE(ReleasedHelpers::cdhashes.empty());
}

TEST(PeerPolicy, TheOpenPolicyAdmitsTheSameUserOnly) {
  PeerPolicy open(std::nullopt, {});
  // Without a requirement the uid alone decides: pid 0 and a missing token are still allowed.
  EXPECT_EQ(open.verdict(Peer{me, 0, std::nullopt}), Verdict::allowed());
  EXPECT_EQ(open.verdict(Peer{me + 1, 0, std::nullopt}), Verdict::otherUser());
  // The user is compared first, so a missing token does not change this verdict.
  EXPECT_EQ(PeerPolicy::signed_("T", "I", {}).verdict(Peer{me + 1, 0, std::nullopt}),
            Verdict::otherUser());
  EXPECT_EQ(PeerPolicy::signed_("T", "I", {}).verdict(Peer{me, 1, std::nullopt}),
            Verdict::refused(-67071));
  // A token that was not captured from a process is refused with the same code as a missing one.
  EXPECT_EQ(PeerPolicy("identifier", {}).verdict(Peer{me, 1, std::vector<std::uint8_t>(32)}),
            Verdict::refused(-67071));
}

class SignedPeer : public ::testing::Test {
 protected:
  // The verifier trusts the fixture's key alone, whatever team and identifier the caller asks for.
  PeerPolicy policy(std::string_view team, std::string_view identifier,
                    std::set<std::string> released = {}) const {
    return PeerPolicy::signed_(team, identifier, std::move(released),
                               CodeVerifier({key.publicKey()}));
  }

  SigningKey key = SigningKey::generate();
  // Members are initialised in the order they are declared, so key has to stay above team.
  std::string team = key.publicKey().fingerprint();
  parlorix::testing::SignedHelper helper;
};

TEST_F(SignedPeer, AdmitsOnlyTheHelpersIdentifierAndTeam) {
  helper.sign(key, std::string(PeerPolicy::helperIdentifier));
  Peer peer = helper.start();
  // Without a token the verdicts below would be refusals for another reason.
  ASSERT_TRUE(peer.auditToken);

  EXPECT_EQ(policy(team, PeerPolicy::helperIdentifier).verdict(peer), Verdict::allowed());
  EXPECT_EQ(policy(team, "com.parlorix.other").verdict(peer),
            Verdict::refused(CodeStatus::requirementFailed));
  // The signing key is still trusted here; only the team named in the requirement differs.
  EXPECT_EQ(policy(SigningKey::generate().publicKey().fingerprint(), PeerPolicy::helperIdentifier)
                .verdict(peer),
            Verdict::refused(CodeStatus::requirementFailed));
  // The right team's fingerprint, but a build that does not trust that key.
  EXPECT_EQ(PeerPolicy::signed_(team, PeerPolicy::helperIdentifier, {},
                                CodeVerifier({SigningKey::generate().publicKey()}))
                .verdict(peer),
            Verdict::refused(CodeStatus::requirementFailed));
  EXPECT_EQ(PeerPolicy("identifier \"x\" or anchor apple generic", {}).verdict(peer),
            Verdict::refused(CodeStatus::requirementInvalid));
}

TEST_F(SignedPeer, RefusesUnsignedAndTamperedHelpers) {
  Peer unsignedPeer = helper.start();
  EXPECT_EQ(policy(team, PeerPolicy::helperIdentifier).verdict(unsignedPeer),
            Verdict::refused(CodeStatus::unsigned_));
  // start() overwrites the helper's pid, so the first process has to be stopped before the next
  // start or it would never be killed and reaped.
  helper.stop();

  helper.sign(key, std::string(PeerPolicy::helperIdentifier));
  // sign() sealed helper.dat, so a write after it breaks the seal. The temporary stream closes at
  // the end of the statement, before the helper starts.
  std::ofstream(helper.folder / "helper.dat") << "changed";
  EXPECT_EQ(policy(team, PeerPolicy::helperIdentifier).verdict(helper.start()),
            Verdict::refused(CodeStatus::resourceModified));
}

TEST_F(SignedPeer, ARunningHelperReplacedOnDiskIsAdmittedOnlyWhenReleased) {
  helper.sign(key, std::string(PeerPolicy::helperIdentifier));
  // Taken before the replacement, because afterwards the path names other code while the process
  // keeps running the old file.
  const auto original = platform::sha256OfFile(helper.executable);
  Peer peer = helper.start();
  // The new build on disk is signed properly; the running one is not it.
  helper.replaceOnDisk();
  helper.sign(key, std::string(PeerPolicy::helperIdentifier));

  // The first 20 bytes of the SHA-256 digest give 40 hex digits, the length of the made-up hash
  // below.
  const std::string cdhash = platform::hex(std::span(*original).first(20));
  EXPECT_EQ(RunningCode::cdhash(peer.pid, *peer.auditToken), cdhash);
  EXPECT_EQ(RunningCode::status(peer.pid, *peer.auditToken), RunningCode::valid);
  // The token belongs to one pid; paired with another it yields no status at all.
  EXPECT_EQ(RunningCode::status(peer.pid + 1, *peer.auditToken), std::nullopt);

  EXPECT_EQ(policy(team, PeerPolicy::helperIdentifier).verdict(peer),
            Verdict::refused(PeerPolicy::staticCodeChanged));
  // A list that has entries is not enough: the running program's own hash has to be in it.
  EXPECT_EQ(policy(team, PeerPolicy::helperIdentifier, {std::string(40, '0')}).verdict(peer),
            Verdict::refused(PeerPolicy::staticCodeChanged));
  EXPECT_EQ(policy(team, PeerPolicy::helperIdentifier, {cdhash}).verdict(peer),
            Verdict::allowedRunning(cdhash));

  // Once the process is gone its token names nobody.
  helper.stop();
  EXPECT_EQ(policy(team, PeerPolicy::helperIdentifier, {cdhash}).verdict(peer),
            Verdict::refused(CodeStatus::noSuchCode));
}

// A large program is decided from its manifest before any of it is read: one
// without a manifest, or signed by a key the build does not trust, is
// refused unhashed; a signed one is hashed once, on disk and running alike.
TEST_F(SignedPeer, TheManifestIsReadBeforeAnythingIsHashed) {
  // Grows the copy to 1 GiB (2^30 bytes) before it starts, since Linux refuses to resize a program
  // file that is being run.
  std::filesystem::resize_file(helper.executable, std::uintmax_t{1} << 30);
  Peer peer = helper.start();
  auto checked = policy(team, PeerPolicy::helperIdentifier).check(peer);
  EXPECT_EQ(checked.verdict, Verdict::refused(CodeStatus::unsigned_));
  // An empty digest shows that the refusal came without hashing, while the path is still reported.
  EXPECT_FALSE(checked.code.digest);
  EXPECT_EQ(checked.code.executable, helper.executable);
  helper.stop();

  const SigningKey stranger = SigningKey::generate();
  helper.sign(stranger, std::string(PeerPolicy::helperIdentifier));
  peer = helper.start();
  checked = policy(team, PeerPolicy::helperIdentifier).check(peer);
  EXPECT_EQ(checked.verdict, Verdict::refused(CodeStatus::requirementFailed));
  EXPECT_FALSE(checked.code.digest);
  helper.stop();
}

// A verdict is kept while the program and every file it was drawn from keep
// their stamps, and drawn anew once one of them changes.
TEST_F(SignedPeer, AVerdictIsKeptForAnUnchangedProgramOnly) {
  helper.sign(key, std::string(PeerPolicy::helperIdentifier));
  PeerCheck check(policy(team, PeerPolicy::helperIdentifier), 1);
  auto checkedBeside = [&](const Peer& peer) {
    std::promise<PeerCheck::Result> result;
    // The result arrives through a callback; get() blocks until it has run, so the captured
    // promise outlives its use.
    check.run(peer, [&](PeerCheck::Result r) { result.set_value(std::move(r)); });
    return result.get_future().get();
  };
  Peer peer = helper.start();
  // quick() answers from kept verdicts only, and nothing has been checked yet.
  EXPECT_FALSE(check.quick(peer));
  EXPECT_EQ(checkedBeside(peer).verdict, Verdict::allowed());
  // Another process of the same program is decided at once.
  helper.stop();
  peer = helper.start();
  auto kept = check.quick(peer);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->verdict, Verdict::allowed());
  EXPECT_EQ(kept->executable, helper.executable.string());

  // A sealed file changes: the kept verdict no longer holds.
  std::ofstream(helper.folder / "helper.dat") << "changed";
  EXPECT_FALSE(check.quick(peer));
  EXPECT_EQ(checkedBeside(peer).verdict, Verdict::refused(CodeStatus::resourceModified));
  // Refusals are kept as well as admissions.
  EXPECT_EQ(check.quick(peer)->verdict, Verdict::refused(CodeStatus::resourceModified));
  // So does a new manifest.
  std::ofstream(helper.folder / "helper.dat") << "resource";
  // Restoring the file and signing again makes the helper valid while the same process keeps
  // running.
  helper.sign(key, std::string(PeerPolicy::helperIdentifier));
  EXPECT_FALSE(check.quick(peer));
  EXPECT_EQ(checkedBeside(peer).verdict, Verdict::allowed());
  // A process that is gone is never kept.
  helper.stop();
  // The files are unchanged and a verdict was just drawn, yet the ended process gets no quick
  // answer.
  EXPECT_FALSE(check.quick(peer));
  EXPECT_EQ(checkedBeside(peer).verdict, Verdict::refused(CodeStatus::noSuchCode));
}
