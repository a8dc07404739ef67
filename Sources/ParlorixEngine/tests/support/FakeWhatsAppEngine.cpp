/*
 * Stands in for the service under a single mutex. Start and call record themselves on arrival,
 * wait at a named gate while the test holds it, and only then pick their outcome, so a test can
 * see a held call and still change its reply. Stop does not wait: it records itself and drops the
 * event callback. The mutex is not kept across a wait, nor while a waiter or the event callback
 * runs, because either may come back into this object.
 */
#include "ParlorixEngine/tests/support/FakeWhatsAppEngine.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <thread>

namespace parlorix::testing {

namespace asio = boost::asio;

namespace {
// The gate name under which starts are held; no method is called this.
const std::string startGate = "\x01start";
}  // namespace

// Replaces the whole queue with one reply. Since call keeps the last reply, this one serves every
// later call until the script changes again.
void FakeWhatsAppEngine::answer(const std::string& method, hublet::JSON result) {
  std::lock_guard lock(mutex_);
  script_[method].clear();
  script_[method].push_back(Reply{std::move(result), std::nullopt});
}

void FakeWhatsAppEngine::fail(const std::string& method, WireError error) {
  std::lock_guard lock(mutex_);
  script_[method].clear();
  script_[method].push_back(Reply{std::nullopt, std::move(error)});
}

// After answer(m, A) and thenAnswer(m, B), the first call gets A and all later ones B. On an
// unscripted method this works like answer.
void FakeWhatsAppEngine::thenAnswer(const std::string& method, hublet::JSON result) {
  std::lock_guard lock(mutex_);
  script_[method].push_back(Reply{std::move(result), std::nullopt});
}

void FakeWhatsAppEngine::thenFail(const std::string& method, WireError error) {
  std::lock_guard lock(mutex_);
  script_[method].push_back(Reply{std::nullopt, std::move(error)});
}

void FakeWhatsAppEngine::failStart(std::exception_ptr error) {
  std::lock_guard lock(mutex_);
  startFailure_ = std::move(error);
}

// Start shares held_ and waiting_ with the methods, so hold, release and waitWhileHeld serve both.
void FakeWhatsAppEngine::holdStart() {
  hold(startGate);
}
void FakeWhatsAppEngine::releaseStart() {
  release(startGate);
}

void FakeWhatsAppEngine::hold(const std::string& method) {
  std::lock_guard lock(mutex_);
  held_.insert(method);
}

void FakeWhatsAppEngine::release(const std::string& method) {
  // Waiters are moved out under the lock and resumed after it: a resumed call locks mutex_ next,
  // and the mutex is not recursive.
  std::vector<Resumption<>> released;
  {
    std::lock_guard lock(mutex_);
    held_.erase(method);
    auto [first, last] = waiting_.equal_range(method);
    for (auto it = first; it != last; ++it)
      released.push_back(std::move(it->second));
    waiting_.erase(first, last);
  }
  for (auto& waiter : released)
    std::move(waiter).resume();
}

asio::awaitable<void> FakeWhatsAppEngine::waitWhileHeld(const std::string& gate) {
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      // The initiation captures nothing that owns memory: GCC 12 copies an
      // initiation into the use_awaitable frame without its move constructor.
      [this, &gate](auto handler) {
        Resumption<> waiter(std::move(handler));
        {
          std::lock_guard lock(mutex_);
          // The check and the registration share one lock with release, so a waiter cannot slip in
          // after its gate was opened and be left there.
          if (held_.count(gate)) {
            waiting_.emplace(gate, std::move(waiter));
            return;
          }
        }
        std::move(waiter).resume();
      },
      asio::use_awaitable);
}

bool FakeWhatsAppEngine::emit(Wire::Event event) {
  EventSink events;
  {
    std::lock_guard lock(mutex_);
    // Works on a copy so that the callback runs unlocked. A stop that comes after the copy does
    // not hold this event back.
    events = events_;
  }
  if (!events) return false;
  events(std::move(event));
  return true;
}

void FakeWhatsAppEngine::emitFromThread(std::vector<Wire::Event> events) {
  std::thread producer([this, events = std::move(events)]() mutable {
    for (auto& event : events)
      emit(std::move(event));
  });
  producer.join();
}

int FakeWhatsAppEngine::startCount() const {
  std::lock_guard lock(mutex_);
  return starts_;
}

int FakeWhatsAppEngine::stopCount() const {
  std::lock_guard lock(mutex_);
  return stops_;
}

std::optional<std::string> FakeWhatsAppEngine::databasePath() const {
  std::lock_guard lock(mutex_);
  return databasePath_;
}

std::optional<std::string> FakeWhatsAppEngine::deviceName() const {
  std::lock_guard lock(mutex_);
  return deviceName_;
}

std::vector<FakeWhatsAppEngine::Call> FakeWhatsAppEngine::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<std::string> FakeWhatsAppEngine::methods() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const auto& call : calls_)
    names.push_back(call.method);
  return names;
}

std::vector<std::string> FakeWhatsAppEngine::journal() const {
  std::lock_guard lock(mutex_);
  return journal_;
}

// Counts waiters, not holds: a held method that nobody has called yet gives 0.
std::size_t FakeWhatsAppEngine::heldCalls(const std::string& method) const {
  std::lock_guard lock(mutex_);
  return waiting_.count(method);
}

asio::awaitable<void> FakeWhatsAppEngine::start(std::string databasePath, std::string deviceName,
                                                EventSink events) {
  {
    std::lock_guard lock(mutex_);
    starts_ += 1;
    journal_.push_back("start");
    databasePath_ = databasePath;
    deviceName_ = deviceName;
  }
  co_await waitWhileHeld(startGate);
  std::exception_ptr failure;
  {
    std::lock_guard lock(mutex_);
    // Taken after the gate, so a failure set while the start is held still applies. The exchange
    // clears it for the next start, and a failed start leaves events_ as it was.
    failure = std::exchange(startFailure_, nullptr);
    if (!failure) events_ = std::move(events);
  }
  if (failure) std::rethrow_exception(failure);
}

asio::awaitable<Bytes> FakeWhatsAppEngine::call(std::string method, Bytes arguments) {
  {
    std::lock_guard lock(mutex_);
    hublet::JSON parsed = hublet::JSON::parse(std::span<const std::uint8_t>(arguments));
    calls_.push_back(Call{method, std::move(parsed)});
    journal_.push_back(method);
  }
  co_await waitWhileHeld(method);
  Reply reply;
  {
    std::lock_guard lock(mutex_);
    // The script is read after the gate, so a reply set while the call is held is the one used.
    auto found = script_.find(method);
    if (found == script_.end() || found->second.empty()) {
      reply.error =
          WireError("unknown_method", "The WhatsApp service has no method " + method + ".");
    } else {
      reply = found->second.front();
      // The last reply is copied but not removed, which makes it the standing answer.
      if (found->second.size() > 1) found->second.pop_front();
    }
  }
  if (reply.error) throw *reply.error;
  // Each Reply is built with exactly one of result and error, so a result is present here.
  std::string text = reply.result->stringified();
  co_return Bytes(text.begin(), text.end());
}

asio::awaitable<void> FakeWhatsAppEngine::stop() {
  std::lock_guard lock(mutex_);
  stops_ += 1;
  journal_.push_back("stop");
  events_ = nullptr;
  co_return;
}

}  // namespace parlorix::testing
