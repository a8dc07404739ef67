// The Settings window's port over a real engine: what it stores is what it
// reads back, and every answer arrives later on the interface thread.
//
// Before any Qt header: the fake service has a member that Qt's `emit`
// keyword would rewrite.
#include "ParlorixEngine/tests/support/EngineHarness.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "ParlorixUI/app/QtSettingsEngine.hpp"

namespace parlorix {
namespace {

TEST(SettingsEnginePortTest, StoresAndReadsBackTheSettingsItWrites) {
  testing::EngineHarness h;
  h.whatsApp->answer("accounts", hublet::JSON::Array{});
  auto engine = h.makeEngine();
  QtSettingsEnginePort port(engine);
  auto settle = [&] {
    for (int i = 0; i < 3; ++i) {
      h.drain();
      QCoreApplication::processEvents();
    }
  };

  std::vector<std::exception_ptr> failures;
  auto finished = [&](std::exception_ptr e) { failures.push_back(e); };
  PrivacyDefaults defaults;
  defaults.hideArchived = true;
  defaults.actions[Action::react] = ActionRule::block;
  MediaTextSettings media;
  media.language = "sw-KE";
  media.maxAutomaticSeconds = 120;
  port.setPrivacyDefaults(defaults, finished);
  port.setIdleLimit(IdleLimit::never, finished);
  port.setMediaTextSettings(media, finished);
  EXPECT_TRUE(failures.empty());  // never inside the call
  settle();
  ASSERT_EQ(failures.size(), 3u);
  for (const auto& f : failures)
    EXPECT_FALSE(f);

  std::optional<PrivacyDefaults> readDefaults;
  std::optional<IdleLimit> readLimit;
  std::optional<MediaTextSettings> readMedia;
  port.privacyDefaults([&](PrivacyDefaults d, std::exception_ptr e) {
    EXPECT_FALSE(e);
    readDefaults = d;
  });
  port.idleLimit([&](IdleLimit l, std::exception_ptr) { readLimit = l; });
  port.mediaTextSettings([&](MediaTextSettings m, std::exception_ptr) { readMedia = m; });
  settle();
  EXPECT_EQ(readDefaults, defaults);
  EXPECT_EQ(readLimit, IdleLimit::never);
  EXPECT_EQ(readMedia, media);

  // An account the engine does not know is refused, and the refusal comes
  // back as the failure.
  failures.clear();
  port.reconnect("+19990000", finished);
  settle();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_TRUE(failures[0]);
}

}  // namespace
}  // namespace parlorix
