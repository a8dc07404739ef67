// Temporary folders and a way to await a coroutine from a test.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <string>

namespace hublet::testing {

class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "hublet-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Runs the io_context until the coroutine finishes and returns its result.
template <class T>
T await(boost::asio::io_context& context, boost::asio::awaitable<T> work) {
  auto future = boost::asio::co_spawn(context, std::move(work), boost::asio::use_future);
  context.restart();
  while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    if (context.run_one_for(std::chrono::seconds(5)) == 0 &&
        future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      throw std::runtime_error("the coroutine stalled");
    }
  }
  return future.get();
}

// A pid that no process has (a child that has been reaped).
inline pid_t deadPid() {
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status;
  ::waitpid(child, &status, 0);
  return child;
}

}  // namespace hublet::testing
