// What a notice asks of the desktop's notification service.
#include <gtest/gtest.h>

#include <QStringList>

#include "ParlorixUI/app/DesktopNotifier.hpp"

namespace parlorix {
namespace {

// Checks the argument list built for the notification service at fixed positions: app name at 0,
// title at 3, body at 4, actions at 5. The flags false, true give an escaped body and the default
// action alone; true, false leave "a & b" as it is and add a cancel action.
TEST(DesktopNotifier, AgentTextsReachTheServiceAsPlainText) {
  auto arguments = DesktopNotifier::notifyArguments(
      "Send this message to Ana?", "<b>Bot</b> & co is waiting. Allow or deny it in Parlorix.",
      false, true);
  // Stops the test here on a wrong size, since the lines below index into the list.
  ASSERT_EQ(arguments.size(), 8);
  EXPECT_EQ(arguments[0].toString(), QStringLiteral("Parlorix"));
  EXPECT_EQ(arguments[3].toString(), QStringLiteral("Send this message to Ana?"));
  EXPECT_EQ(arguments[4].toString(),
            QStringLiteral("&lt;b&gt;Bot&lt;/b&gt; &amp; co is waiting. Allow or deny it in "
                           "Parlorix."));
  EXPECT_EQ(arguments[5].toStringList(), (QStringList{QStringLiteral("default"), QString()}));

  auto plain = DesktopNotifier::notifyArguments("t", "a & b", true, false);
  EXPECT_EQ(plain[4].toString(), QStringLiteral("a & b"));
  EXPECT_EQ(plain[5].toStringList(),
            (QStringList{QStringLiteral("default"), QString(), QStringLiteral("cancel"),
                         QStringLiteral("Cancel Send")}));
}

}  // namespace
}  // namespace parlorix
