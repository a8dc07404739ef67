#include <algorithm>
#include <chrono>

#include "ParlorixCore/Arguments.hpp"
#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixCore/Redactor.hpp"
#include "ParlorixCore/WhatsAppID.hpp"
#include "ParlorixEngine/Engine.hpp"

namespace parlorix {

namespace {

// A queue keeps this many of its newest events; the rest are gone.
constexpr std::size_t queueLimit = 200;

bool holds(const std::vector<ChatKey>& keys, const ChatKey& key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

void resumeAll(std::map<boost::uuids::uuid, Resumption<>> waiters) {
  for (auto& [id, waiter] : waiters) {
    if (waiter) std::move(waiter).resume();
  }
}

}  // namespace

Engine::Caller Engine::caller(const Arguments& arguments) {
  auto session = arguments.string("session");
  if (!session || session->empty()) throw ParlorixError(ErrorCode::sessionRequired);
  if (!HandleToken::isWellFormed(*session)) {
    throw ParlorixError(
        ErrorCode::sessionUnknown,
        "\"session\" is not a Parlorix handle (they look like w_ and 22 letters and digits).");
  }
  std::string digest = HandleToken::digest(*session);
  auto found = handles_.find(digest);
  if (found == handles_.end()) throw ParlorixError(ErrorCode::sessionUnknown);

  // Idle time is real time, whatever clock the outbox runs on.
  const Date wallClock = std::chrono::system_clock::now();
  if (idledPast(idleLimit_, found->second.lastUsed, wallClock)) {
    endHandle(digest, Deletion::behind);
    throw ParlorixError(ErrorCode::sessionUnknown,
                        "This session handle was idle past the limit the person set, and ended.");
  }
  found->second.lastUsed = wallClock;
  HandleRecord record = found->second;
  try {
    store_->saveHandleLater(digest, record.id, record);
  } catch (const std::exception&) {
  }
  return Caller{std::move(digest), std::move(record)};
}

void Engine::requireLinked(const std::string& account) const {
  auto found = accounts_.find(account);
  if (found == accounts_.end()) throw ParlorixError(ErrorCode::notLinked);
  if (found->second.state == "logged_out") throw ParlorixError(ErrorCode::signedOut);
}

void Engine::queue(Event event, const std::string& digest) {
  auto& events = queues_[digest];
  events.push_back(std::move(event));
  if (events.size() > queueLimit)
    events.erase(events.begin(), events.end() - static_cast<std::ptrdiff_t>(queueLimit));
  if (auto found = waiters_.find(digest); found != waiters_.end()) {
    auto waiting = std::move(found->second);
    waiters_.erase(found);
    resumeAll(std::move(waiting));
  }
}

void Engine::queueForAll(const Event& event) {
  std::vector<std::string> digests;
  digests.reserve(handles_.size());
  for (const auto& [digest, record] : handles_)
    digests.push_back(digest);
  for (const auto& digest : digests)
    queue(event, digest);
}

void Engine::endHandle(const std::string& digest, Deletion deletion) {
  auto found = handles_.find(digest);
  if (found == handles_.end()) return;
  const std::string id = found->second.id;
  handles_.erase(found);
  queues_.erase(digest);
  if (auto waiting = waiters_.find(digest); waiting != waiters_.end()) {
    auto taken = std::move(waiting->second);
    waiters_.erase(waiting);
    resumeAll(std::move(taken));
  }
  try {
    if (deletion == Deletion::behind)
      store_->deleteHandleLater(digest);
    else
      store_->deleteHandle(digest);
  } catch (const std::exception&) {
  }
  person_->withdraw(std::optional<std::string>(id));
  publish();
}

void Engine::announce(const std::vector<Wire::Message>& messages, const std::string& account,
                      std::optional<std::vector<Announced>> common) {
  if (messages.empty() || handles_.empty()) return;
  // Decided for every session first, queued afterwards: queueing resumes
  // waiters, and the records are read from the map being walked. The
  // decisions' reads, and what was not read ahead, share one snapshot (one
  // drop of the reader's cache after the ingest's write, not one per read).
  std::vector<std::pair<std::string, Event>> queued;
  store_->readTogether([&] {
    if (!common) common = readAnnounced(messages, account, {});
    decideAnnouncements(messages, account, *common, queued);
  });
  for (auto& [digest, event] : queued)
    queue(std::move(event), digest);
}

Engine::Audiences Engine::audienceOf(const std::vector<Wire::Message>& messages,
                                     const std::string& account) const {
  Audiences audience;
  for (const auto& message : messages) {
    auto [each, added] = audience.try_emplace(message.chat);
    if (!added) continue;
    const ChatKey key(account, message.chat);
    for (const auto& [digest, record] : handles_) {
      if (record.limitedTo && !holds(*record.limitedTo, key)) continue;
      each->second.ifReadable = true;
      // Within its limits a session reads a chat under ask.
      if (record.limitedTo || holds(record.allowedChats, key)) {
        each->second.ifAsk = true;
        break;
      }
    }
  }
  return audience;
}

std::vector<Engine::Announced> Engine::readAnnounced(const std::vector<Wire::Message>& messages,
                                                     const std::string& account,
                                                     const Audiences& audience) const {
  // What decides a message for every session alike is read once per
  // message, not once per session: only a session's own limits and granted
  // chats differ. A message whose rules cannot be read is announced to none.
  std::vector<Announced> common(messages.size());
  PrivacyDefaults defaults;
  try {
    defaults = store_->privacyDefaults();
  } catch (const std::exception&) {
    for (auto& each : common)
      each.skipped = true;
    return common;
  }
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const auto& message = messages[i];
    auto& each = common[i];
    try {
      Reach fallback = defaults.chatReach;
      if (defaults.hideArchived) {
        // A chat whose archive mark cannot be read may be one the person
        // hid by archiving it: the failure skips the message.
        auto row = store_->chat(account, message.chat);
        if (row && row->archived) fallback = Reach::hidden;
      }
      if (WhatsAppID::isPerson(message.chat) &&
          store_->personRule(account, message.chat) == PersonReach::hidden) {
        each.skipped = true;
        continue;
      }
      each.reach = store_->chatRule(account, message.chat).value_or(fallback);
    } catch (const std::exception&) {
      each.skipped = true;
      continue;
    }
    // Read ahead only for a message some session open before the ingest
    // would be told of; what a session that came since needs is read when
    // it is decided.
    auto found = audience.find(message.chat);
    if (found == audience.end()) continue;
    const bool told = each.reach == Reach::readable ? found->second.ifReadable
                      : each.reach == Reach::ask    ? found->second.ifAsk
                                                    : false;
    if (!told) continue;
    try {
      complete(message, account, each);
    } catch (const std::exception&) {
      // Read again when the message is decided.
    }
  }
  return common;
}

void Engine::complete(const Wire::Message& message, const std::string& account,
                      Announced& each) const {
  if (!each.fromHidden) {
    try {
      each.fromHidden = fromHidden(message, account);
    } catch (const std::exception&) {
      each.skipped = true;
      return;
    }
  }
  if (!each.chat) each.chat = store_->chatRef(account, message.chat);
  if (*each.fromHidden) return;
  if (!each.from) {
    try {
      each.from = store_->personRef(account, message.sender);
    } catch (const std::exception&) {
    }
  }
  if (!each.textShown) {
    if (message.text) each.text = hublet::JSON(Redactor::hideCodes(*message.text).text);
    each.textShown = true;
  }
}

bool Engine::fromHidden(const Wire::Message& message, const std::string& account) const {
  // Whether a person the person hid sent it, by the address it came from
  // too, as when messages are shown. Without their rules, the sender could
  // be one of them: the message is not announced rather than their words.
  if (message.fromMe) return false;
  auto hidden = [&](const std::string& jid) {
    return store_->personRule(account, jid) == PersonReach::hidden;
  };
  return hidden(message.sender) || (message.rawSender && hidden(*message.rawSender));
}

void Engine::decideAnnouncements(const std::vector<Wire::Message>& messages,
                                 const std::string& account, std::vector<Announced>& common,
                                 std::vector<std::pair<std::string, Event>>& queued) {
  for (const auto& [digest, record] : handles_) {
    for (std::size_t i = 0; i < messages.size(); ++i) {
      const auto& message = messages[i];
      auto& each = common[i];
      if (each.skipped) continue;
      try {
        const ChatKey key(account, message.chat);
        if (record.limitedTo && !holds(*record.limitedTo, key)) continue;
        const bool allowed =
            each.reach == Reach::readable ||
            (each.reach == Reach::ask && (holds(record.allowedChats, key) ||
                                          (record.limitedTo && holds(*record.limitedTo, key))));
        if (!allowed) continue;
        complete(message, account, each);
        if (each.skipped) continue;
        hublet::JSONObject fields;
        fields.set("chat", *each.chat);
        fields.set("id", message.id);
        fields.set("type", message.kind);
        if (*each.fromHidden) {
          fields.set("hidden", true);
          queued.emplace_back(digest, Event("message", std::move(fields)));
          continue;
        }
        if (each.from) fields.set("from", *each.from);
        queued.emplace_back(digest, Event("message", std::move(fields), each.text));
      } catch (const std::exception&) {
        // This message stays unannounced for this session only.
      }
    }
  }
}

void Engine::addWaiter(const std::string& digest, const boost::uuids::uuid& id,
                       Resumption<> waiter) {
  if (auto found = queues_.find(digest); found != queues_.end() && !found->second.empty()) {
    std::move(waiter).resume();
    return;
  }
  if (!handles_.contains(digest)) {
    std::move(waiter).resume();
    return;
  }
  auto [entry, added] = waiters_[digest].try_emplace(id, std::move(waiter));
  // An id already waiting keeps its place; the newcomer is not kept waiting.
  if (!added) std::move(waiter).resume();
}

void Engine::removeWaiter(const std::string& digest, const boost::uuids::uuid& id) {
  auto found = waiters_.find(digest);
  if (found == waiters_.end()) return;
  auto entry = found->second.find(id);
  if (entry == found->second.end()) return;
  Resumption<> waiter = std::move(entry->second);
  found->second.erase(entry);
  if (waiter) std::move(waiter).resume();
}

}  // namespace parlorix
