/*
 * Builds the shared context and gives its owners background tasks on the strand, with readable
 * text for the errors that end them. A task's completion handler passes its exception to the
 * logging helper, which turns it into text through the two `describe` overloads.
 */
#include "ParlorixEngine/EngineContext.hpp"

#include <chrono>

#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixEngine/Log.hpp"
#include "ParlorixPlatform/async/Spawn.hpp"
#include "ParlorixRecords/WireError.hpp"

namespace parlorix {

namespace asio = boost::asio;

namespace {

// A task that ends normally arrives here with a null exception and leaves no log line.
void logTaskFailure(std::exception_ptr failure, const char* what) {
  if (!failure) return;
  Log::write([&] { return std::string(what) + EngineContext::describe(failure); });
}

}  // namespace

// `executor` is copied, not moved, because the blocking fallback and the strand are still made
// from it.
EngineContext::EngineContext(asio::any_io_executor executor, std::shared_ptr<Store> store,
                             std::shared_ptr<WhatsAppEngine> whatsApp,
                             std::shared_ptr<Person> person,
                             std::optional<asio::any_io_executor> blockingExecutor, Life life)
    : now([] { return std::chrono::system_clock::now(); }),
      executor_(executor),
      blockingExecutor_(blockingExecutor ? std::move(*blockingExecutor) : executor),
      strand_(asio::make_strand(executor)),
      store_(std::move(store)),
      whatsApp_(std::move(whatsApp)),
      person_(std::move(person)),
      life_(std::move(life)) {}

std::string EngineContext::describe(const std::exception& error) {
  if (const auto* wire = dynamic_cast<const WireError*>(&error)) return wire->message();
  if (const auto* own = dynamic_cast<const ParlorixError*>(&error)) return own->message();
  return error.what();
}

std::string EngineContext::describe(std::exception_ptr error) {
  if (!error) return "";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& failure) {
    // Picks the overload for `std::exception`, which looks at the dynamic type, so catching by
    // reference keeps a WireError's own message.
    return describe(failure);
  } catch (...) {
    // Something thrown that is no `std::exception` has no text to ask for: the outbox loop would
    // log "the outbox stopped: unknown error".
    return "unknown error";
  }
}

void EngineContext::Task::cancel() const {
  // A default-made Task has no signal, so cancelling it does nothing.
  if (signal) signal->emit(asio::cancellation_type::terminal);
}

EngineContext::Task EngineContext::spawnTask(asio::awaitable<void> work,
                                             const char* failureText) const {
  Task task{std::make_shared<asio::cancellation_signal>()};
  // Not spawnLogged: the completion handler must keep the signal alive for
  // as long as the task runs, whatever becomes of the Task handle or the
  // engine, and the engine's log says what its tasks were doing in its own
  // words.
  asio::co_spawn(
      strand_, spawning::endQuietly(std::move(work)),
      asio::bind_cancellation_slot(task.signal->slot(),
                                   [signal = task.signal, failureText](std::exception_ptr failure) {
                                     // `failureText` is kept as a bare pointer until the task
                                     // ends, so pass a string literal or other text that outlives
                                     // it.
                                     logTaskFailure(failure, failureText);
                                   }));
  return task;
}

}  // namespace parlorix
