#include <algorithm>
#include <optional>

#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixCore/WireError.hpp"
#include "ParlorixEngine/Engine.hpp"

namespace parlorix {

void Engine::setObserver(Observer observer) {
  observer_ = observer ? std::make_shared<const Observer>(std::move(observer)) : nullptr;
  publish();
}

Engine::Snapshot Engine::snapshot() const {
  Snapshot snapshot;
  fillSnapshot(snapshot);
  return snapshot;
}

void Engine::fillSnapshot(Snapshot& snapshot) const {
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

  snapshot.isRunning = running_;
  // The map is ordered by account id as text already.
  snapshot.accounts.resize(accounts_.size());
  std::size_t index = 0;
  for (const auto& [account, status] : accounts_)
    snapshot.accounts[index++] = status;
  snapshot.pairing = pairing_;
  snapshot.paused = paused_;

  // Most recently used first; equal times keep the map's order.
  std::vector<std::pair<std::size_t, const HandleRecord*>> records;
  records.reserve(handles_.size());
  for (const auto& [digest, record] : handles_)
    records.emplace_back(records.size(), &record);
  std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
    if (a.second->lastUsed != b.second->lastUsed) return a.second->lastUsed > b.second->lastUsed;
    return a.first < b.first;
  });
  snapshot.handles.resize(records.size());
  for (std::size_t i = 0; i < records.size(); ++i)
    fillSummary(snapshot.handles[i], *records[i].second, defaultsFor(*records[i].second));

  snapshot.waiting = waiting_;
  snapshot.working = working_;
  snapshot.revision = revision_;
}

Engine::HandleSummary Engine::summary(const HandleRecord& record,
                                      const PrivacyDefaults& defaults) const {
  HandleSummary summary;
  fillSummary(summary, record, defaults);
  return summary;
}

void Engine::fillSummary(HandleSummary& summary, const HandleRecord& record,
                         const PrivacyDefaults& defaults) const {
  summary.id = record.id;
  summary.label = record.label();
  summary.client = record.client;
  summary.madeByPerson = record.madeByPerson;
  summary.createdAt = record.createdAt;
  summary.lastUsed = record.lastUsed;
  summary.allowedChats = static_cast<std::int64_t>(record.allowedChats.size());
  summary.limitedTo.reset();
  if (record.limitedTo) summary.limitedTo = static_cast<std::int64_t>(record.limitedTo->size());
  summary.rules = record.rules;
  summary.allowedMore =
      std::any_of(record.rules.begin(), record.rules.end(), [&](const auto& entry) {
        return strictness(entry.second) < strictness(defaults.rule(entry.first));
      });
}

void Engine::publish() {
  if (!observer_) return;
  // Held, so an observer that replaces itself does not destroy the call in
  // progress.
  std::shared_ptr<const Observer> observer = observer_;
  // An observer that publishes again meanwhile still holds the kept
  // snapshot: the inner publish gets one of its own.
  if (publishing_) {
    (*observer)(snapshot());
    return;
  }
  publishing_ = true;
  struct Done {
    bool& publishing;
    ~Done() { publishing = false; }
  } done{publishing_};
  fillSnapshot(published_);
  (*observer)(published_);
}

void Engine::changed() {
  revision_ += 1;
  publish();
}

std::string Engine::describe(const std::exception& error) {
  return EngineContext::describe(error);
}

std::string Engine::describe(std::exception_ptr error) {
  return EngineContext::describe(std::move(error));
}

}  // namespace parlorix
