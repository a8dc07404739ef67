// The bursts of messages committed whose log is still being synced to the
// disk, and what waits for each: the events a burst kept are emitted and
// its messages receipted only once a sync that began after its commit has
// returned. Meanwhile the strand goes on decrypting what came next, instead
// of standing still while the disk works.
//
// Bursts finish in the order they committed, one at a time. Every burst of
// a client commits to the one log of its store, so a sync covers all the
// bursts that committed before it began: those waiting together share one.
//
// Threading: the client's strand. The syncs themselves run on the store's
// syncing thread; their ends come back to the strand.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <deque>
#include <exception>
#include <functional>
#include <memory>

#include "velmora/client/Signal.hpp"
#include "velmora/store/Stores.hpp"
#include "velmora/util/log/Logger.hpp"

namespace velmora {

class UnsyncedBursts {
 public:
  // What finishes a burst on the strand: its receipts once synced, its
  // messages handled again when the sync failed.
  using Finish = std::function<boost::asio::awaitable<void>(bool synced)>;

  // log is the client's, read at each use since callers may replace it.
  UnsyncedBursts(boost::asio::any_io_executor strand, const util::log::LoggerPtr& log);

  // Whether no burst waits: one committed now that needs no sync may then
  // finish at once.
  bool idle() const { return waiting_.empty() && !running_; }
  // Waits for the commit's sync and then, after the bursts added before,
  // runs its durable part and finish(true), or finish(false) when the sync
  // failed. owner is kept alive until then.
  void add(store::UnsyncedCommit commit, Finish finish, std::shared_ptr<const void> owner);
  // Returns once every burst added before has finished, so that what is
  // handled next is handed over and receipted after them.
  boost::asio::awaitable<void> drained();

 private:
  struct Waiting {
    store::UnsyncedCommit commit;
    Finish finish;
  };
  boost::asio::awaitable<void> run(std::shared_ptr<const void> owner);

  boost::asio::any_io_executor strand_;
  const util::log::LoggerPtr& log_;
  std::deque<Waiting> waiting_;
  bool running_ = false;
  Signal idle_;
};

}  // namespace velmora
