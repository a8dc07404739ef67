// The one event queue of the engine and the helper side: values leave in
// order and then none once it is finished, the newest-only form keeps the
// last unread value, and a waiting consumer resumes on its own strand after
// the producer's call has returned.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <vector>

#include "ParlorixPlatform/async/EventQueue.hpp"

namespace parlorix {
namespace {

namespace asio = boost::asio;
using Queue = EventQueue<int>;

asio::awaitable<void> drain(Queue& queue, std::vector<int>& got) {
  while (auto value = co_await queue.next())
    got.push_back(*value);
}

TEST(EventQueue, WhatLeavesBeforeTheEnd) {
  struct Case {
    Queue::Buffering buffering;
    std::vector<int> expected;
  };
  for (const auto& c :
       {Case{Queue::Buffering::unbounded, {1, 2, 3}}, Case{Queue::Buffering::newest, {3}}}) {
    asio::io_context io;
    Queue queue(c.buffering);
    for (int value : {1, 2, 3})
      queue.push(value);
    queue.finish();
    queue.push(4);  // after the end: dropped
    EXPECT_TRUE(queue.isFinished());
    std::vector<int> got;
    asio::co_spawn(io, drain(queue, got), asio::detached);
    io.run();
    EXPECT_EQ(got, c.expected);
  }
}

TEST(EventQueue, AWaitingConsumerResumesOnItsStrandAfterThePush) {
  asio::io_context io;
  auto strand = asio::make_strand(io);
  Queue queue;
  bool pushing = false;
  std::vector<bool> resumedInsidePush, onStrand;
  asio::co_spawn(
      strand,
      [&]() -> asio::awaitable<void> {
        while (auto value = co_await queue.next()) {
          resumedInsidePush.push_back(pushing);
          onStrand.push_back(strand.running_in_this_thread());
        }
      },
      asio::detached);
  io.poll();  // the consumer now waits
  asio::post(strand, [&] {
    pushing = true;
    queue.push(1);
    pushing = false;
    Queue::Producer producer(std::shared_ptr<Queue>(&queue, [](Queue*) {}));
    producer.push(2);
  });  // the producer's end finishes the queue
  io.run();
  EXPECT_EQ(resumedInsidePush, (std::vector<bool>{false, false}));
  EXPECT_EQ(onStrand, (std::vector<bool>{true, true}));
  EXPECT_TRUE(queue.isFinished());
}

}  // namespace
}  // namespace parlorix
