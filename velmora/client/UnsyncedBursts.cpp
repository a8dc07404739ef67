#include "velmora/client/UnsyncedBursts.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <mutex>
#include <utility>
#include <vector>

#include "velmora/util/Spawn.hpp"

namespace velmora {

namespace asio = boost::asio;

namespace {

// The store's sync as an operation the strand awaits, which throws its
// failure; its end is posted back to the strand from the syncing thread.
// That thread must hold nothing of the strand's once the strand goes on:
// the strand may then end its client and the context it runs on, and a
// copy of its executor released after that would reach into a context
// gone. So the syncing thread posts and lets go of its copies while it
// holds a lock that the posted resumption takes first. The initiation is
// named before the co_await: GCC 12 destroys a lambda made as a temporary
// in a co_await statement twice, and with it the executor it holds.
asio::awaitable<void> synced(const store::UnsyncedCommit& commit,
                             const asio::any_io_executor& strand) {
  auto initiation = [&commit, &strand](auto handler) {
    auto held = std::make_shared<decltype(handler)>(std::move(handler));
    auto handing = std::make_shared<std::mutex>();
    commit.sync([held = std::move(held), handing,
                 executor = std::make_shared<asio::any_io_executor>(strand)](
                    std::exception_ptr failure) mutable {
      std::lock_guard lock(*handing);
      asio::post(*executor, [held = std::move(held), handing, failure] {
        { std::lock_guard let(*handing); }
        std::move (*held)(failure);
      });
      executor.reset();
    });
  };
  co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr)>(
      std::move(initiation), asio::use_awaitable);
}

}  // namespace

UnsyncedBursts::UnsyncedBursts(asio::any_io_executor strand, const util::log::LoggerPtr& log)
    : strand_(strand), log_(log), idle_(std::move(strand)) {
  idle_.set();
}

void UnsyncedBursts::add(store::UnsyncedCommit commit, Finish finish,
                         std::shared_ptr<const void> owner) {
  waiting_.push_back({std::move(commit), std::move(finish)});
  if (running_) return;
  running_ = true;
  idle_.clear();
  // drained() waits for it; the handler loop does before it ends.
  util::spawnLogged(strand_, run(std::move(owner)), log_, "Finishing decrypted bursts");
}

asio::awaitable<void> UnsyncedBursts::drained() {
  while (!idle())
    co_await idle_.wait(std::chrono::steady_clock::duration(-1));
}

asio::awaitable<void> UnsyncedBursts::run(std::shared_ptr<const void> owner) {
  while (!waiting_.empty()) {
    std::vector<Waiting> batch(std::make_move_iterator(waiting_.begin()),
                               std::make_move_iterator(waiting_.end()));
    waiting_.clear();
    // Each of them committed before this sync begins.
    const Waiting* last = nullptr;
    for (const Waiting& waiting : batch)
      if (waiting.commit.sync) last = &waiting;
    std::exception_ptr failure;
    if (last) {
      try {
        co_await synced(last->commit, strand_);
      } catch (...) {
        failure = std::current_exception();
      }
    }
    if (failure) log_->Warnf("Failed to sync %d decrypted bursts: %v", batch.size(), failure);
    for (Waiting& waiting : batch) {
      if (!failure && waiting.commit.durable) waiting.commit.durable();
      try {
        co_await waiting.finish(!failure);
      } catch (...) {
        log_->Errorf("Finishing a decrypted burst failed: %v", std::current_exception());
      }
    }
  }
  running_ = false;
  idle_.set();
  owner.reset();
}

}  // namespace velmora
