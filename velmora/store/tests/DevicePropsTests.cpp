#include <gtest/gtest.h>

#include "velmora/store/DeviceProps.hpp"

namespace velmora::store {
namespace {

TEST(DevicePropsTests, DefaultsAndOSInfo) {
  const auto& props = DeviceProps();
  EXPECT_TRUE(props.has_platformtype());
  EXPECT_TRUE(props.has_requirefullsync());
  const auto& sync = props.historysyncconfig();
  EXPECT_EQ(sync.storagequotamb(), 10240u);
  EXPECT_EQ(sync.thumbnailsyncdayslimit(), 60u);
  EXPECT_TRUE(sync.supportgrouphistory());
  EXPECT_FALSE(sync.has_fullsyncdayslimit());
  EXPECT_FALSE(sync.has_supportguestchat());

  SetOSInfo("Linux", {6, 1, 0});
  EXPECT_EQ(DeviceProps().os(), "Linux");
  EXPECT_EQ(DeviceProps().version().primary(), 6u);
  EXPECT_EQ(DeviceProps().version().secondary(), 1u);
  EXPECT_EQ(DeviceProps().version().tertiary(), 0u);
}

}  // namespace
}  // namespace velmora::store
