// What every owner of the engine shares, fixed when the engine is built: the
// strand all engine state lives on, the executor beside it, the blocking
// pool, the store, the WhatsApp service, the person and the clock; and the
// one way the owners run work on and beside the strand.
//
// The context holds no engine state of its own. Its members are set before
// the engine is shared with anything that runs and never change afterwards,
// except `now`, which tests replace before they start work; use it on the
// strand. The helpers may be used from any thread; the work they start runs
// where each one says.
//
// Lifetime: the engine is always owned by a std::shared_ptr and its tasks hold
// it weakly. An owner's task holds `weakly(owner)`, a pointer to the owner
// that shares the engine's ownership: it keeps the whole engine alive while
// locked, and never prolongs its life otherwise.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "ParlorixCore/WhatsAppEngine.hpp"
#include "ParlorixEngine/Approval.hpp"
#include "ParlorixPlatform/async/BesideWork.hpp"
#include "ParlorixPlatform/async/StrandHop.hpp"
#include "ParlorixRecords/RecordCoding.hpp"
#include "ParlorixStore/Store.hpp"

namespace parlorix {

class EngineContext {
 public:
  using Clock = std::function<Date()>;
  // What keeps the engine alive: a weak pointer to whatever owns it, empty
  // until it is owned.
  using Life = std::function<std::weak_ptr<void>()>;

  // `executor` is the process's executor: the strand is made on it, and work
  // that must not hold the strand runs on it beside the strand. Blocking work
  // runs on `blockingExecutor`, by default `executor` too. The clock starts
  // as the system clock.
  EngineContext(boost::asio::any_io_executor executor, std::shared_ptr<Store> store,
                std::shared_ptr<WhatsAppEngine> whatsApp, std::shared_ptr<Person> person,
                std::optional<boost::asio::any_io_executor> blockingExecutor = std::nullopt,
                Life life = nullptr);
  EngineContext(const EngineContext&) = delete;
  EngineContext& operator=(const EngineContext&) = delete;

  using Strand = boost::asio::strand<boost::asio::any_io_executor>;
  const Strand& strand() const { return strand_; }
  // The executor beside the strand.
  const boost::asio::any_io_executor& executor() const { return executor_; }
  const boost::asio::any_io_executor& blockingExecutor() const { return blockingExecutor_; }
  const std::shared_ptr<Store>& store() const { return store_; }
  const std::shared_ptr<WhatsAppEngine>& whatsApp() const { return whatsApp_; }
  const std::shared_ptr<Person>& person() const { return person_; }

  // The clock of the scheduled-message outbox and of approval deadlines; may
  // be replaced.
  Clock now;

  // A pointer to `owner` that shares the engine's ownership (expired when
  // nothing owns the engine yet). Tasks hold it weakly.
  template <class T>
  std::weak_ptr<T> weakly(T& owner) const {
    std::shared_ptr<void> keeper = life_ ? life_().lock() : nullptr;
    if (!keeper) return {};
    return std::shared_ptr<T>(std::move(keeper), &owner);
  }

  // The text of an error for logs and messages: a WireError's or a
  // ParlorixError's message alone, else the error's own description.
  static std::string describe(const std::exception& error);
  static std::string describe(std::exception_ptr error);

  // One background task: cancelling it emits terminal cancellation into the
  // coroutine. Cancel on the strand only.
  struct Task {
    std::shared_ptr<boost::asio::cancellation_signal> signal;
    void cancel() const;
  };

  // Starts a coroutine on the strand as a task; a failure that ends it is
  // logged with the text before it. The coroutine must hold the engine only
  // weakly.
  Task spawnTask(boost::asio::awaitable<void> work, const char* failureText) const;

  // Blocking and synchronous work cannot be cancelled halfway, so no
  // cancellation is carried over to it: a cancelled spawn could only throw
  // from its own ending. Defined before its users: a deduced return type
  // must be seen before it is used.
  static auto shielded() {
    return boost::asio::bind_cancellation_slot(boost::asio::cancellation_slot(),
                                               boost::asio::use_awaitable);
  }

  // Runs the operation on the strand and gives its outcome to the awaiting
  // coroutine, wherever that runs; the caller's cancellation reaches it on
  // the strand.
  template <class T>
  boost::asio::awaitable<T> onStrand(boost::asio::awaitable<T> operation) const {
    return hop(strand_, std::move(operation));
  }

  // Runs the synchronous work on the strand and gives its outcome to the
  // awaiting coroutine, wherever that runs.
  template <class F>
  boost::asio::awaitable<std::invoke_result_t<F>> onStrandNow(F work) const {
    using R = std::invoke_result_t<F>;
    auto run = [work = std::move(work)]() mutable -> boost::asio::awaitable<R> {
      co_return work();
    };
    co_return co_await boost::asio::co_spawn(strand_, std::move(run), shielded());
  }

  // Runs blocking work (the store, the file system) beside the strand and
  // resumes on the awaiting coroutine's executor with its result or its
  // exception.
  //
  // In coroutines, GCC 12 destroys a lambda or aggregate temporary made in a
  // full-expression that contains co_await twice. Name such values first and
  // move them in, as here and at every caller.
  //
  // Through `beside::run`: one passage each way, without the spawn's wakes.
  //
  // It, `readTogether` and `onStrand` hand back the awaitable they wrap
  // instead of awaiting it in a coroutine of their own, which was one frame
  // more to make, resume and free at every passage, for nothing. The
  // awaitable takes its arguments into its own frame when it is made.
  template <class F>
  boost::asio::awaitable<std::invoke_result_t<F>> blocking(F work) const {
    return beside::run(blockingExecutor_, std::move(work));
  }

  // Runs store reads beside the strand on one reader, all in one snapshot
  // (`Store::readTogether`), and gives their result. `work` may touch only
  // the store and what it holds by value.
  template <class F>
  boost::asio::awaitable<std::invoke_result_t<F&>> readTogether(F work) const {
    auto run = [work = std::move(work), store = store_]() mutable {
      std::optional<std::invoke_result_t<F&>> result;
      store->readTogether([&] { result.emplace(work()); });
      return std::move(*result);
    };
    return blocking(std::move(run));
  }

  // Runs a coroutine of blocking work beside the strand (as `blocking`
  // does for a plain function). Never inline: started from the strand on one
  // of the executor's own threads, the work would otherwise run there at
  // once, inside the strand's turn, and hold the strand until it ends.
  template <class T>
  boost::asio::awaitable<T> besideStrand(boost::asio::awaitable<T> work) const {
    auto beside = boost::asio::require(executor_, boost::asio::execution::blocking.never);
    co_return co_await boost::asio::co_spawn(beside, std::move(work), shielded());
  }

 private:
  boost::asio::any_io_executor executor_;
  boost::asio::any_io_executor blockingExecutor_;
  Strand strand_;
  std::shared_ptr<Store> store_;
  std::shared_ptr<WhatsAppEngine> whatsApp_;
  std::shared_ptr<Person> person_;
  Life life_;
};

}  // namespace parlorix
