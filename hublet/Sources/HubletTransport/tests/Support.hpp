// Temporary folders, a way to await a coroutine from a test (Await.hpp)
// and a pid no process has.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "HubletTransport/tests/Await.hpp"
#include "Tests/support/TemporaryFolder.hpp"

namespace hublet::testing {

// The tests' temporary folder, its path as the text the kit's calls take.
class TemporaryFolder {
 public:
  const std::string& path() const { return path_; }

 private:
  parlorix::testing::TemporaryFolder folder_;
  std::string path_ = folder_.path.string();
};

// A pid that no process has (a child that has been reaped).
inline pid_t deadPid() {
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status;
  ::waitpid(child, &status, 0);
  return child;
}

}  // namespace hublet::testing
