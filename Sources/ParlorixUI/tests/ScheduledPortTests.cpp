// The desktop side of scheduled sends: one exchange with a helper on a real
// Unix socket (a small server of the test's own that speaks the helper's
// line protocol), the notice ids the notification service hands back, the
// registration's pkexec run against a stand-in, and the real systemd
// registration where root, systemd and pkexec are present.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <fstream>
#include <future>
#include <thread>

#include "ParlorixPlatform/codeidentity/ApplicationSeal.hpp"
#include "ParlorixPlatform/codeidentity/CodeManifest.hpp"
#include "ParlorixPlatform/codeidentity/SigningKey.hpp"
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

// The application's io_context, run by one thread of the test's own.
struct IoThread {
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  std::thread runner{[this] { io.run(); }};
  ~IoThread() {
    work.reset();
    runner.join();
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
  IoThread thread;
  auto executor = thread.io.get_executor();
  {
    FakeHelperSocket helper([](int fd) { write(fd, "{}\n"); });
    SocketWakeLink link(executor, helper.path);
    EXPECT_EQ(exchange(link, {1000, 2000}), std::nullopt);
    auto line = helper.request.get_future().get();
    EXPECT_NE(line.find("\"setWakes\""), std::string::npos);
    EXPECT_NE(line.find("1000"), std::string::npos);
  }
  {
    FakeHelperSocket helper([](int fd) { write(fd, "{\"error\":\"Too many wakes.\"}\n"); });
    SocketWakeLink link(executor, helper.path);
    EXPECT_EQ(exchange(link, {1}), "Too many wakes.");
  }
}

TEST(SocketWakeLinkTest, ASilentEndlessOrAbsentHelperGivesAFailureInBoundedTime) {
  IoThread thread;
  auto executor = thread.io.get_executor();
  {
    // Holds the connection open and says nothing.
    std::promise<void> release;
    auto released = release.get_future().share();
    FakeHelperSocket helper([released](int) { released.wait(); });
    SocketWakeLink link(executor, helper.path, 0.1);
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
    SocketWakeLink link(executor, helper.path, 5);
    EXPECT_EQ(exchange(link, {1}), "The wake helper didn’t answer: its answer was too long");
  }
  {
    FakeHelperSocket helper([](int fd) { write(fd, "not json\n"); });
    SocketWakeLink link(executor, helper.path);
    EXPECT_EQ(exchange(link, {1}), "The wake helper didn’t answer: its answer could not be read");
  }
  QTemporaryDir empty;
  SocketWakeLink link(executor, empty.filePath(QStringLiteral("none.sock")).toStdString());
  auto text = exchange(link, {1});
  ASSERT_TRUE(text);
  EXPECT_EQ(text->rfind("The wake helper didn’t answer: ", 0), 0u);
  SocketWakeLink far(executor, "/" + std::string(200, 'x'));
  EXPECT_EQ(exchange(far, {1}), "The wake helper couldn’t be reached.");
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

// Runs the interface thread's events until the answer came.
template <class Answer>
Answer await(const std::function<void(std::function<void(Answer)>)>& start) {
  std::optional<Answer> answer;
  QEventLoop loop;
  start([&](Answer a) {
    answer = std::move(a);
    loop.quit();
  });
  if (!answer) {
    QTimer::singleShot(10'000, &loop, &QEventLoop::quit);
    loop.exec();
  }
  EXPECT_TRUE(answer) << "no answer within 10 s";
  return answer.value_or(Answer{});
}

void script(const QString& path, const std::string& text) {
  std::ofstream(path.toStdString()) << "#!/bin/sh\n" << text;
  QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// pkexec stood in for by a script that records its words and exits as told:
// the tool is named first and no word of the person's side follows; its
// answers reach the person in words.
TEST(SystemdWakeDaemonTest, RegistrationRunsTheToolAloneAndNamesEachFailure) {
  QTemporaryDir folder;
  const QString log = folder.filePath(QStringLiteral("pkexec.log"));
  const QString registrar = folder.filePath(QStringLiteral("parlorix-wake-register"));
  script(registrar, "exit 0\n");
  // The helper as an administrator installed it, beside the tool.
  script(folder.filePath(QStringLiteral("parlorix-wake-helper")), "exit 0\n");
  const std::string app = folder.filePath(QStringLiteral("My Apps/Parlorix.app")).toStdString();
  struct Case {
    std::string pkexec;
    std::optional<std::string> reason;
  };
  const std::vector<Case> cases = {
      {"exit 0\n", std::nullopt},
      {"exit 126\n", "the authorisation was dismissed"},
      {"exit 127\n", "the authorisation was refused"},
      {"echo 'the installed wake helper is not the wake helper under a seal of a key this build "
       "trusts'; exit 1\n",
       "the installed wake helper is not the wake helper under a seal of a key this build trusts"},
      {"exit 1\n", "the installation failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pkexec);
    const QString pkexec = folder.filePath(QStringLiteral("pkexec"));
    script(pkexec, "for word in \"$@\"; do printf '%s|' \"$word\"; done > '" + log.toStdString() +
                       "'\n" + c.pkexec);
    SystemdWakeDaemon daemon(app, {pkexec.toStdString(), registrar.toStdString(), "false"});
    auto reason = await<std::optional<std::string>>(
        [&](auto done) { daemon.registerDaemon(std::move(done)); });
    EXPECT_EQ(reason, c.reason);
    QFile words(log);
    ASSERT_TRUE(words.open(QIODevice::ReadOnly));
    EXPECT_EQ(words.readAll().toStdString(), registrar.toStdString() + "|register|");
  }

  // Without the root-owned tool, or without the helper an administrator
  // installs beside it, nothing is run, and the person learns why.
  const std::string missing =
      "the wake helper isn’t installed on this computer (an administrator installs it with "
      "scripts/install)";
  SystemdWakeDaemon bare(app,
                         {"/nonexistent/pkexec", folder.filePath("none").toStdString(), "false"});
  EXPECT_EQ(
      await<std::optional<std::string>>([&](auto done) { bare.registerDaemon(std::move(done)); }),
      missing);
  QFile::remove(log);
  QFile::remove(folder.filePath(QStringLiteral("parlorix-wake-helper")));
  SystemdWakeDaemon toolOnly(app, {folder.filePath(QStringLiteral("pkexec")).toStdString(),
                                   registrar.toStdString(), "false"});
  EXPECT_EQ(await<std::optional<std::string>>(
                [&](auto done) { toolOnly.registerDaemon(std::move(done)); }),
            missing);
  EXPECT_FALSE(QFile::exists(log)) << "pkexec was run";
  script(folder.filePath(QStringLiteral("parlorix-wake-helper")), "exit 0\n");
  SystemdWakeDaemon noPkexec(app, {"/nonexistent/pkexec", registrar.toStdString(), "false"});
  EXPECT_EQ(await<std::optional<std::string>>(
                [&](auto done) { noPkexec.registerDaemon(std::move(done)); }),
            "pkexec could not be started; is it installed?");
}

TEST(SystemdWakeDaemonTest, RegistersAndUnregistersTheHelperUnits) {
  if (::geteuid() != 0 || !QDir(QStringLiteral("/run/systemd/system")).exists() ||
      QStandardPaths::findExecutable(QStringLiteral("pkexec")).isEmpty())
    GTEST_SKIP() << "needs root, a running systemd and pkexec";
#if !defined(PARLORIX_TEST_SIGNING_KEY) || !defined(PARLORIX_WAKE_REGISTER)
  GTEST_SKIP() << "this build has no test signing key to seal the helper with";
#else
  // The tool registers only the helper installed beside it, as
  // scripts/install leaves it: a copy of the built one, sealed with the key
  // this build trusts, with the tool, in the system's own folder.
  namespace fs = std::filesystem;
  const fs::path system = fs::path(WakeHelper::registrarPath).parent_path();
  if (fs::exists(system)) GTEST_SKIP() << system << " holds an installed copy already";
  struct Removed {
    fs::path path;
    ~Removed() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } removed{system};
  fs::create_directories(system);
  const fs::path helper = system / fs::path(WakeHelper::helperPath).filename();
  fs::copy_file(fs::path(PARLORIX_APP_FOLDER) / WakeHelper::helperPath, helper);
  fs::copy_file(PARLORIX_WAKE_REGISTER, WakeHelper::registrarPath);
  std::ifstream key(PARLORIX_TEST_SIGNING_KEY);
  platform::CodeManifest::sign(
      helper, WakeHelper::machService, {},
      platform::SigningKey::fromPEM(std::string(std::istreambuf_iterator<char>(key), {})));
  const fs::path app = PARLORIX_APP_FOLDER;
  SystemdWakeDaemon::Commands commands;
  SystemdWakeDaemon daemon(app, commands);
  ASSERT_NE(daemon.status(), WakeDaemon::Status::notFound);
  EXPECT_EQ(
      await<std::optional<std::string>>([&](auto done) { daemon.registerDaemon(std::move(done)); }),
      std::nullopt);
  EXPECT_EQ(daemon.status(), WakeDaemon::Status::enabled);
  await<bool>([&](auto done) { daemon.unregisterDaemon([done] { done(true); }); });
  EXPECT_EQ(daemon.status(), WakeDaemon::Status::notRegistered);
#endif
}

TEST(SystemdWakeDaemonTest, AFolderWithoutTheHelperHasNone) {
  QTemporaryDir folder;
  SystemdWakeDaemon daemon(folder.path().toStdString());
  EXPECT_EQ(daemon.status(), WakeDaemon::Status::notFound);
}

}  // namespace
}  // namespace parlorix
