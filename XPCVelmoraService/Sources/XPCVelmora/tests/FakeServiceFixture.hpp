// A running io_context, a client over the fake service executable, and
// collectors for its events and restart delays.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "XPCVelmora/VelmoraClient.hpp"

namespace parlorix::testing {

namespace asio = boost::asio;

// What a handler or a wait records, and a way to wait for it without
// sleeping.
template <class T>
class Collector {
 public:
  void add(T value) {
    // Notified under the lock: a test may destroy the collector as soon as
    // its wait returns.
    std::lock_guard guard(mutex_);
    values_.push_back(std::move(value));
    changed_.notify_all();
  }
  // Waits (up to a few seconds, normally milliseconds) until `count` values
  // are in, and returns them all.
  std::vector<T> waitFor(std::size_t count) {
    std::unique_lock guard(mutex_);
    changed_.wait_for(guard, std::chrono::seconds(10), [&] { return values_.size() >= count; });
    return values_;
  }
  std::vector<T> values() {
    std::lock_guard guard(mutex_);
    return values_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<T> values_;
};

inline asio::awaitable<void> recordDelay(std::shared_ptr<Collector<double>> delays,
                                         std::chrono::duration<double> delay) {
  delays->add(delay.count());
  co_return;
}

class FakeService {
 public:
  FakeService() : guard_(asio::make_work_guard(io_)) {
    static int serial = 0;
    folder_ = std::filesystem::temp_directory_path() /
              ("fake-velmora-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
    std::filesystem::create_directories(folder_);
    for (int i = 0; i < 2; ++i)
      threads_.emplace_back([this] { io_.run(); });
  }
  ~FakeService() {
    guard_.reset();
    io_.stop();
    for (auto& thread : threads_)
      thread.join();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // `scriptBody` is the script without its braces; the launch and request
  // files are added.
  std::shared_ptr<VelmoraClient> client(const std::string& scriptBody,
                                        std::filesystem::path executable = FAKE_VELMORA_SERVICE) {
    std::string script = "{\"launches\":\"" + (folder_ / "launches").string() +
                         "\",\"requests\":\"" + (folder_ / "requests").string() + "\"" +
                         (scriptBody.empty() ? "" : ",") + scriptBody + "}";
    auto executor = io_.get_executor();
    auto factory = [executor, executable, script] {
      return platform::xpc::ServiceConnection::make(
          executor, platform::xpc::ServiceLaunch{executable, {script}});
    };
    auto delays = delays_;
    return VelmoraClient::make(executor, factory, [delays](std::chrono::duration<double> delay) {
      return recordDelay(delays, delay);
    });
  }

  template <class T>
  T run(asio::awaitable<T> operation) {
    return asio::co_spawn(io_, std::move(operation), asio::use_future).get();
  }

  std::size_t launches() const { return lines("launches").size(); }
  // "<kind> <method> <payload>" per request, kinds 1 start, 2 call, 3 stop.
  std::vector<std::string> requests() const { return lines("requests"); }
  Collector<double>& delays() { return *delays_; }
  asio::any_io_executor executor() { return io_.get_executor(); }

  // Services this fixture started that exited and were never reaped; waits
  // a little for reapers in flight.
  int zombies() const {
    int count = 0;
    for (int round = 0; round < 50; ++round) {
      count = 0;
      for (const auto& pid : lines("launches")) {
        std::ifstream stat("/proc/" + pid + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        auto close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') {
          ++count;
        }
      }
      if (count == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return count;
  }

 private:
  std::vector<std::string> lines(const char* name) const {
    std::vector<std::string> all;
    std::ifstream in(folder_ / name);
    std::string line;
    while (std::getline(in, line))
      all.push_back(line);
    return all;
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
  std::filesystem::path folder_;
  std::shared_ptr<Collector<double>> delays_ = std::make_shared<Collector<double>>();
};

}  // namespace parlorix::testing
