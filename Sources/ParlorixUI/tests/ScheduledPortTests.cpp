// The desktop side of scheduled sends: one exchange with a helper on a real
// Unix socket (a small server of the test's own that speaks the helper's
// line protocol), the notice ids the notification service hands back, and
// the real systemd registration where root and systemd are present.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <future>
#include <thread>

#include "ParlorixUI/app/DesktopNotifier.hpp"
#include "ParlorixUI/app/ScheduledPorts.hpp"

namespace parlorix {
namespace {

// Listens on a socket in a fresh folder; `serve` gets the request line and
// the connection, and answers as it likes.
struct FakeHelperSocket {
  QTemporaryDir folder;
  std::string path = folder.filePath(QStringLiteral("wake.sock")).toStdString();
  int listener = -1;
  std::thread server;
  std::promise<std::string> request;

  explicit FakeHelperSocket(std::function<void(int)> serve) {
    listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::listen(listener, 1);
    server = std::thread([this, serve = std::move(serve)] {
      int fd = ::accept(listener, nullptr, nullptr);
      std::string line;
      char c;
      while (::read(fd, &c, 1) == 1 && c != '\n')
        line += c;
      request.set_value(line);
      serve(fd);
      ::close(fd);
    });
  }
  ~FakeHelperSocket() {
    server.join();
    ::close(listener);
  }
};

std::optional<std::string> exchange(SocketWakeLink& link, std::vector<double> wakes) {
  std::promise<std::optional<std::string>> answer;
  link.send(std::move(wakes), [&](std::optional<std::string> text) { answer.set_value(text); });
  return answer.get_future().get();
}

void write(int fd, const std::string& text) {
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

TEST(SocketWakeLinkTest, SendsTheSetAndReadsAcceptanceOrRefusal) {
  {
    FakeHelperSocket helper([](int fd) { write(fd, "{}\n"); });
    SocketWakeLink link(helper.path);
    EXPECT_EQ(exchange(link, {1000, 2000}), std::nullopt);
    auto line = helper.request.get_future().get();
    EXPECT_NE(line.find("\"setWakes\""), std::string::npos);
    EXPECT_NE(line.find("1000"), std::string::npos);
  }
  {
    FakeHelperSocket helper([](int fd) { write(fd, "{\"error\":\"Too many wakes.\"}\n"); });
    SocketWakeLink link(helper.path);
    EXPECT_EQ(exchange(link, {1}), "Too many wakes.");
  }
}

TEST(SocketWakeLinkTest, ASilentEndlessOrAbsentHelperGivesAFailureInBoundedTime) {
  {
    // Holds the connection open and says nothing.
    std::promise<void> release;
    auto released = release.get_future().share();
    FakeHelperSocket helper([released](int) { released.wait(); });
    SocketWakeLink link(helper.path, 0.1);
    auto text = exchange(link, {1});
    release.set_value();
    EXPECT_EQ(text, "The wake helper didn’t answer: it took too long");
  }
  {
    // Talks without ever ending its line.
    FakeHelperSocket helper([](int fd) {
      std::string chunk(8192, 'x');
      for (int i = 0; i < 20; ++i)
        if (::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) <= 0) break;
    });
    SocketWakeLink link(helper.path, 5);
    EXPECT_EQ(exchange(link, {1}), "The wake helper didn’t answer: its answer was too long");
  }
  {
    FakeHelperSocket helper([](int fd) { write(fd, "not json\n"); });
    SocketWakeLink link(helper.path);
    EXPECT_EQ(exchange(link, {1}), "The wake helper didn’t answer: its answer could not be read");
  }
  QTemporaryDir empty;
  SocketWakeLink link(empty.filePath(QStringLiteral("none.sock")).toStdString());
  auto text = exchange(link, {1});
  ASSERT_TRUE(text);
  EXPECT_EQ(text->rfind("The wake helper didn’t answer: ", 0), 0u);
}

TEST(DesktopNotifierTest, ActionsReachTheSendTheNoticeWasAbout) {
  DesktopNotifier notifier;
  std::vector<std::string> log;
  notifier.install(
      [&](std::string id) { log.push_back("cancel " + id); },
      [&](std::optional<std::string> id) { log.push_back("open " + id.value_or("-")); });
  notifier.shown(7, "s1");
  notifier.shown(9, std::nullopt);
  notifier.answered(7, "cancel");
  notifier.answered(7, "default");
  notifier.answered(9, "cancel");
  notifier.answered(9, "default");
  notifier.answered(7, "dismissed");
  notifier.answered(8, "default");
  EXPECT_EQ(log, (std::vector<std::string>{"cancel s1", "open s1", "open -"}));
}

TEST(SystemdWakeDaemonTest, RegistersAndUnregistersTheHelperUnits) {
  if (::geteuid() != 0 || !QDir(QStringLiteral("/run/systemd/system")).exists() ||
      QStandardPaths::findExecutable(QStringLiteral("pkexec")).isEmpty())
    GTEST_SKIP() << "needs root, a running systemd and pkexec";
  SystemdWakeDaemon daemon(PARLORIX_APP_FOLDER);
  ASSERT_NE(daemon.status(), WakeDaemon::Status::notFound);
  EXPECT_EQ(daemon.registerDaemon(), std::nullopt);
  EXPECT_EQ(daemon.status(), WakeDaemon::Status::enabled);
  daemon.unregisterDaemon({});
  EXPECT_EQ(daemon.status(), WakeDaemon::Status::notRegistered);
}

TEST(SystemdWakeDaemonTest, AFolderWithoutTheHelperHasNone) {
  QTemporaryDir folder;
  SystemdWakeDaemon daemon(folder.path().toStdString());
  EXPECT_EQ(daemon.status(), WakeDaemon::Status::notFound);
}

}  // namespace
}  // namespace parlorix
