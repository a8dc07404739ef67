/*
 * Passes the observer, pacing and publishing calls on to the publisher, and gathers a snapshot
 * from the members that own the state: the running flag, linking, approvals and sessions.
 */
#include <algorithm>
#include <optional>

#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixEngine/Engine.hpp"
#include "ParlorixRecords/WireError.hpp"

namespace parlorix {

void Engine::setObserver(Observer observer) {
  publisher_.setObserver(std::move(observer));
}

void Engine::paceCallSnapshots(std::chrono::steady_clock::duration interval) {
  publisher_.pace(context_.strand(), interval);
}

Engine::Snapshot Engine::snapshot() const {
  return publisher_.snapshot();
}

void Engine::publish() {
  publisher_.publish();
}

void Engine::changed() {
  publisher_.changed();
}

void Engine::fillSnapshot(Snapshot& snapshot) const {
  snapshot.isRunning = running_;
  // The map is ordered by account id as text already.
  snapshot.accounts.resize(linking_.accounts().size());
  // Advances in step with the map whose size the vector was just given, so it stays in bounds.
  // Assigning each slot also overwrites accounts left in a snapshot that is filled again.
  std::size_t index = 0;
  for (const auto& [account, status] : linking_.accounts())
    snapshot.accounts[index++] = status;
  snapshot.pairing = linking_.pairing();
  snapshot.paused = approvals_.paused();

  sessions_.fillHandles(snapshot);
}

std::string Engine::describe(const std::exception& error) {
  return EngineContext::describe(error);
}

std::string Engine::describe(std::exception_ptr error) {
  return EngineContext::describe(std::move(error));
}

}  // namespace parlorix
