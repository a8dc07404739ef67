#include <algorithm>
#include <optional>

#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixCore/WireError.hpp"
#include "ParlorixEngine/Engine.hpp"

namespace parlorix {

void Engine::setObserver(Observer observer) {
  observer_ = std::move(observer);
  publish();
}

Engine::Snapshot Engine::snapshot() const {
  // The defaults decide only for a handle with rules of its own, so they are
  // read once and only when one has some: a snapshot is built twice a tool
  // call, and reading them was most of its cost.
  std::optional<PrivacyDefaults> defaults;
  const PrivacyDefaults unread = PrivacyDefaults::standard();
  auto defaultsFor = [&](const HandleRecord& record) -> const PrivacyDefaults& {
    if (record.rules.empty()) return unread;
    if (!defaults) {
      try {
        defaults = store_->privacyDefaults();
      } catch (const std::exception&) {
        defaults = PrivacyDefaults::standard();
      }
    }
    return *defaults;
  };

  Snapshot snapshot;
  snapshot.isRunning = running_;
  // The map is ordered by account id as text already.
  snapshot.accounts.reserve(accounts_.size());
  for (const auto& [account, status] : accounts_)
    snapshot.accounts.push_back(status);
  snapshot.pairing = pairing_;
  snapshot.paused = paused_;

  std::vector<const HandleRecord*> records;
  records.reserve(handles_.size());
  for (const auto& [digest, record] : handles_)
    records.push_back(&record);
  std::stable_sort(records.begin(), records.end(),
                   [](const auto* a, const auto* b) { return a->lastUsed > b->lastUsed; });
  snapshot.handles.reserve(records.size());
  for (const auto* record : records)
    snapshot.handles.push_back(summary(*record, defaultsFor(*record)));

  snapshot.waiting = waiting_;
  snapshot.working = working_;
  snapshot.revision = revision_;
  return snapshot;
}

Engine::HandleSummary Engine::summary(const HandleRecord& record,
                                      const PrivacyDefaults& defaults) const {
  HandleSummary summary;
  summary.id = record.id;
  summary.label = record.label();
  summary.client = record.client;
  summary.madeByPerson = record.madeByPerson;
  summary.createdAt = record.createdAt;
  summary.lastUsed = record.lastUsed;
  summary.allowedChats = static_cast<std::int64_t>(record.allowedChats.size());
  if (record.limitedTo) summary.limitedTo = static_cast<std::int64_t>(record.limitedTo->size());
  summary.rules = record.rules;
  summary.allowedMore =
      std::any_of(record.rules.begin(), record.rules.end(), [&](const auto& entry) {
        return strictness(entry.second) < strictness(defaults.rule(entry.first));
      });
  return summary;
}

void Engine::publish() {
  if (!observer_) return;
  // A copy, so an observer that replaces itself does not destroy the call in
  // progress.
  Observer observer = observer_;
  observer(snapshot());
}

void Engine::changed() {
  revision_ += 1;
  publish();
}

std::string Engine::describe(const std::exception& error) {
  if (const auto* wire = dynamic_cast<const WireError*>(&error)) return wire->message();
  if (const auto* own = dynamic_cast<const ParlorixError*>(&error)) return own->message();
  return error.what();
}

std::string Engine::describe(std::exception_ptr error) {
  if (!error) return "";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& failure) {
    return describe(failure);
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace parlorix
