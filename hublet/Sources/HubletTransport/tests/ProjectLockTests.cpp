#include "HubletTransport/ProjectLock.hpp"
#include "Support.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace hublet {
namespace {

const Product product{"Atelier", "atelier", "ATELIER"};

struct Refused : std::exception {
  explicit Refused(ProjectLock::Refusal refusal) : refusal(std::move(refusal)) {}
  ProjectLock::Refusal refusal;
};

ProjectLock::Refuse refuse = [](const ProjectLock::Refusal& refusal) {
  return std::make_exception_ptr(Refused(refusal));
};

ProjectLock::Refusal refusalOf(ProjectLock& lock, const std::string& root) {
  try {
    lock.acquire(root);
  } catch (const Refused& refused) {
    return refused.refusal;
  }
  ADD_FAILURE() << "not refused";
  return {};
}

std::string contents(const std::string& path) {
  std::ifstream file(path);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

TEST(ProjectLockTest, CountsClaimsThroughAnyPathOfTheFolder) {
  testing::TemporaryFolder folder;
  std::string root = folder.path() + "/project";
  ProjectLock lock({::getpid(), "cli", "2026-01-01T00:00:00.000Z"}, product, refuse);
  lock.acquire(root);  // made when missing
  ASSERT_TRUE(std::filesystem::is_directory(root));
  std::filesystem::create_directory_symlink(root, folder.path() + "/link");
  lock.acquire(folder.path() + "/link");
  lock.acquire(root + "/../project");
  std::string resolved = std::filesystem::canonical(root).string();
  EXPECT_EQ(lock.heldRoots(), std::vector<std::string>{resolved});
  EXPECT_EQ(contents(resolved + "/.atelier.lock"),
            "{\"pid\":" + std::to_string(::getpid()) +
                ",\"client\":\"cli\",\"started\":\"2026-01-01T00:00:00.000Z\"}\n");

  ProjectLock other({1, "other", "t"}, product, refuse);
  auto refusal = refusalOf(other, root);
  auto* held = std::get_if<ProjectLock::Refusal::Held>(&refusal.value);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->root, root);
  EXPECT_EQ(held->lockFile, resolved + "/.atelier.lock");
  EXPECT_EQ(held->holder, ProjectLock::Holder(::getpid(), "cli", "2026-01-01T00:00:00.000Z"));

  lock.release(folder.path() + "/link");
  lock.release(root);
  EXPECT_EQ(lock.heldRoots().size(), 1u);
  lock.release(root + "/../project");
  EXPECT_TRUE(lock.heldRoots().empty());
  lock.release(root);  // once more: nothing
  EXPECT_EQ(contents(resolved + "/.atelier.lock"), "");
  EXPECT_EQ(ProjectLock::holder(root, lock.fileName()), std::nullopt);
  other.acquire(root);
}

TEST(ProjectLockTest, AKilledHolderLeavesNothingInTheWay) {
  testing::TemporaryFolder folder;
  std::string root = folder.path();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  if (child == 0) {
    ProjectLock held({::getpid(), "child", "s"}, product, refuse);
    held.acquire(root);
    char byte = 1;
    (void)!::write(ready[1], &byte, 1);
    ::pause();
    ::_exit(0);
  }
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ProjectLock lock({::getpid(), "parent", "t"}, product, refuse);
  auto refusal = refusalOf(lock, root);
  auto* held = std::get_if<ProjectLock::Refusal::Held>(&refusal.value);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->holder, ProjectLock::Holder(child, "child", "s"));
  ::kill(child, SIGKILL);
  int status;
  ::waitpid(child, &status, 0);
  lock.acquire(root);
  EXPECT_EQ(ProjectLock::holder(root, ".atelier.lock"),
            ProjectLock::Holder(::getpid(), "parent", "t"));
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST(ProjectLockTest, GarbageRecordsGiveNoHolder) {
  testing::TemporaryFolder folder;
  std::ofstream(folder.path() + "/.atelier.lock") << "not json";
  EXPECT_EQ(ProjectLock::holder(folder.path(), ".atelier.lock"), std::nullopt);
  for (const char* record :
       {R"({"pid":0,"client":"a","started":"b"})", R"({"pid":1.5,"client":"a","started":"b"})",
        R"({"pid":1,"client":2,"started":"b"})"}) {
    std::ofstream(folder.path() + "/.atelier.lock") << record;
    EXPECT_EQ(ProjectLock::holder(folder.path(), ".atelier.lock"), std::nullopt) << record;
  }
  ProjectLock first({::getpid(), "a", "b"}, product, refuse);
  first.acquire(folder.path());
  std::ofstream(folder.path() + "/.atelier.lock") << "garbage";
  ProjectLock second({2, "c", "d"}, product, refuse);
  auto refusal = refusalOf(second, folder.path());
  auto* held = std::get_if<ProjectLock::Refusal::Held>(&refusal.value);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->holder, std::nullopt);
}

TEST(ProjectLockTest, ALinkInPlaceOfTheLockFileIsNotFollowed) {
  testing::TemporaryFolder folder;
  std::string victim = folder.path() + "/notes.txt";
  std::ofstream(victim) << "keep me";
  std::string root = folder.path() + "/cloned";
  std::filesystem::create_directory(root);
  std::filesystem::create_symlink(victim, root + "/.atelier.lock");

  ProjectLock lock({::getpid(), "a", "b"}, product, refuse);
  auto refusal = refusalOf(lock, root);
  EXPECT_TRUE(std::holds_alternative<ProjectLock::Refusal::CannotOpen>(refusal.value));
  EXPECT_TRUE(lock.heldRoots().empty());
  EXPECT_EQ(contents(victim), "keep me");

  // Reading who holds it does not follow the link either.
  std::ofstream(victim, std::ios::trunc) << R"({"pid":1,"client":"a","started":"b"})";
  EXPECT_EQ(ProjectLock::holder(root, ".atelier.lock"), std::nullopt);
}

TEST(ProjectLockTest, AnUnopenableLockFileIsCannotOpen) {
  if (::getuid() == 0) GTEST_SKIP() << "root opens every file";
  testing::TemporaryFolder folder;
  std::string root = folder.path() + "/ro";
  std::filesystem::create_directory(root);
  ::chmod(root.c_str(), 0500);
  ProjectLock lock({1, "a", "b"}, product, refuse);
  auto refusal = refusalOf(lock, root);
  EXPECT_TRUE(std::holds_alternative<ProjectLock::Refusal::CannotOpen>(refusal.value));
  EXPECT_TRUE(lock.heldRoots().empty());
}

}  // namespace
}  // namespace hublet
