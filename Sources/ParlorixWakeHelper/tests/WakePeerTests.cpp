/*
 * Checks the requirement built for a team by compiling it back into its parts, then applies such a
 * requirement to the test process itself, reached through a socket pair.
 */
#include "ParlorixWakeHelper/WakePeer.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ParlorixPlatform/codeidentity/CodeRequirement.hpp"

namespace parlorix {
namespace {

TEST(WakePeerTests, RequiresTheApplicationOfTheHelpersTeam) {
  EXPECT_EQ(WakePeer::requirementFor(std::nullopt), std::nullopt);
  EXPECT_EQ(WakePeer::requirementFor(""), std::nullopt);

  auto requirement = WakePeer::requirementFor("ab12");
  ASSERT_TRUE(requirement);
  const auto compiled = platform::CodeRequirement::compile(*requirement);
  EXPECT_EQ(compiled.identifier, "com.parlorix.app");
  EXPECT_EQ(compiled.team, "ab12");
  EXPECT_TRUE(compiled.anchored);
}

TEST(WakePeerTests, AnUnsignedPeerFailsTheRequirement) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  // Both ends of the pair belong to this process, so the peer found here is the test itself. The
  // credentials are read now and still used after both descriptors are closed.
  auto peer = WakePeer::of(pair[0]);
  ::close(pair[0]);
  ::close(pair[1]);
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->pid, ::getpid());
  EXPECT_EQ(peer->uid, ::getuid());
  // This test process carries no signature.
  EXPECT_FALSE(WakePeer::satisfies(*peer, *WakePeer::requirementFor("ab12")));
  EXPECT_EQ(WakePeer::appRequirement(), std::nullopt);
  EXPECT_FALSE(WakePeer::of(-1));
}

}  // namespace
}  // namespace parlorix
