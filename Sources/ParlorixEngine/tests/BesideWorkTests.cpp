// Blocking work beside a strand: it must leave the strand free while it
// runs, and come back on the strand with its result or its exception.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>

#include "ParlorixPlatform/async/BesideWork.hpp"

namespace parlorix {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

using Strand = asio::strand<asio::any_io_executor>;

// The work waits for a handler of the strand it was asked from: held on the
// strand, it would never see it run.
asio::awaitable<std::string> besideAFreeStrand(asio::any_io_executor pool, Strand strand) {
  std::promise<void> strandRan;
  auto ran = strandRan.get_future();
  auto work = [&] {
    if (strand.running_in_this_thread()) throw std::logic_error("ran inside the strand's turn");
    asio::post(strand, [&] { strandRan.set_value(); });
    if (ran.wait_for(5s) != std::future_status::ready) throw std::logic_error("strand held");
    return std::string("done");
  };
  auto result = co_await beside::run(pool, std::move(work));
  if (!strand.running_in_this_thread()) throw std::logic_error("resumed off the strand");
  co_return result;
}

asio::awaitable<std::string> failureComesBack(asio::any_io_executor pool, Strand strand) {
  auto failing = [] {
    throw std::runtime_error("disk full");
    return 0;
  };
  auto failingVoid = [] { throw std::runtime_error("no space"); };
  std::string seen;
  try {
    co_await beside::run(pool, std::move(failing));
  } catch (const std::runtime_error& error) {
    seen += error.what();
  }
  try {
    co_await beside::run(pool, std::move(failingVoid));
  } catch (const std::runtime_error& error) {
    seen += std::string(", ") + error.what();
  }
  if (!strand.running_in_this_thread()) throw std::logic_error("resumed off the strand");
  co_return seen;
}

TEST(BesideWork, LeavesTheStrandFreeAndResumesOnItWithTheOutcome) {
  asio::thread_pool threads(2);
  auto pool = threads.get_executor();
  Strand strand = asio::make_strand(asio::any_io_executor(pool));
  auto done = asio::co_spawn(strand, besideAFreeStrand(pool, strand), asio::use_future);
  EXPECT_EQ(done.get(), "done");
  auto failed = asio::co_spawn(strand, failureComesBack(pool, strand), asio::use_future);
  EXPECT_EQ(failed.get(), "disk full, no space");
  threads.join();
}

}  // namespace
}  // namespace parlorix
