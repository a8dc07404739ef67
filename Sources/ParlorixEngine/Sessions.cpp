#include "ParlorixEngine/Sessions.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>
#include <system_error>

#include "ParlorixCore/Arguments.hpp"
#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixCore/Redactor.hpp"
#include "ParlorixCore/WhatsAppID.hpp"
#include "ParlorixEngine/AgentText.hpp"
#include "ParlorixEngine/Publisher.hpp"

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

// The most of a purpose that is kept, in user-perceived characters.
constexpr std::size_t purposeLength = 80;

// The number of a handle id: the id without its first character, read as a
// decimal integer; nothing when that is empty or not an integer.
std::optional<std::int64_t> handleNumber(std::string_view id) {
  if (id.empty()) return std::nullopt;
  std::string_view rest = id.substr(1);
  if (rest.starts_with('+')) rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  std::int64_t number = 0;
  auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), number);
  if (error != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
  return number;
}

}  // namespace

Sessions::Sessions(std::shared_ptr<Store> store, std::shared_ptr<Person> person,
                   Publisher& publisher)
    : store_(std::move(store)), person_(std::move(person)), publisher_(publisher) {
  load();
  try {
    idleLimit_ = store_->setting<IdleLimit>("idleLimit").value_or(IdleLimit::day);
  } catch (const std::exception&) {
    idleLimit_ = IdleLimit::day;
  }
}

void Sessions::load() {
  try {
    for (auto& [digest, record] : store_->handles<HandleRecord>()) {
      handles_.insert_or_assign(digest, std::move(record));
    }
  } catch (const std::exception&) {
    handles_.clear();
  }
  std::int64_t greatest = 0;
  for (const auto& [digest, record] : handles_) {
    if (auto number = handleNumber(record.id)) greatest = std::max(greatest, *number);
  }
  // Ended handles leave their rows behind in the activity log. Counting past
  // them too keeps a new session from inheriting an old one's id, and with it
  // the old session's activity.
  try {
    for (const auto& id : store_->activityHandleIDs()) {
      if (auto number = handleNumber(id)) greatest = std::max(greatest, *number);
    }
  } catch (const std::exception&) {
  }
  nextHandleNumber_ =
      greatest == std::numeric_limits<std::int64_t>::max() ? greatest : greatest + 1;
}

// ---- Records ----

HandleRecord* Sessions::find(const std::string& digest) {
  auto found = handles_.find(digest);
  return found == handles_.end() ? nullptr : &found->second;
}

const HandleRecord* Sessions::find(const std::string& digest) const {
  auto found = handles_.find(digest);
  return found == handles_.end() ? nullptr : &found->second;
}

HandleRecord* Sessions::withID(const std::string& id, std::string* digest) {
  for (auto& [key, record] : handles_) {
    if (record.id != id) continue;
    if (digest) *digest = key;
    return &record;
  }
  return nullptr;
}

bool Sessions::update(const std::string& digest, const std::function<void(HandleRecord&)>& change) {
  auto found = handles_.find(digest);
  if (found == handles_.end()) return false;
  change(found->second);
  try {
    store_->saveHandle(found->first, found->second.id, found->second);
  } catch (const std::exception&) {
  }
  return true;
}

void Sessions::put(const std::string& digest, HandleRecord record) {
  handles_.insert_or_assign(digest, std::move(record));
}

std::string Sessions::nextID() {
  std::string id = "h";
  id += std::to_string(nextHandleNumber_);
  nextHandleNumber_ += 1;
  return id;
}

Sessions::Token Sessions::Token::make() {
  std::string text = HandleToken::make();
  std::string digest = HandleToken::digest(text);
  return Token{std::move(text), std::move(digest)};
}

Envelope Sessions::create(const Arguments& arguments, const std::optional<std::string>& client,
                          std::optional<Caller>& made, std::optional<Token> token) {
  std::string purpose = AgentText::trimmed(
      AgentText::prefix(AgentText::trimmed(arguments.requireString("purpose")), purposeLength));
  if (!token) token = Token::make();
  std::string digest = std::move(token->digest);

  HandleRecord fresh(nextID(), purpose.empty() ? std::nullopt : std::optional<std::string>(purpose),
                     client, std::chrono::system_clock::now(), false, std::nullopt, {}, {});
  const HandleRecord& record = handles_.insert_or_assign(digest, std::move(fresh)).first->second;
  // Written behind the answer with the call's other bookkeeping: the session
  // works from the map at once, and every read of the stored handles writes
  // the queue first.
  try {
    store_->saveHandleLater(digest, record.id, record);
  } catch (const std::exception&) {
    // The session still works for the life of the process.
  }

  hublet::JSONObject data;
  data.set("session", std::move(token->text));
  data.set("id", record.id);
  Envelope started("Session " + record.id +
                       " started. Pass session on every call; close it when the job is done.",
                   hublet::JSON(std::move(data)));
  made.emplace(Caller{std::move(digest), record});
  // Last: an observer may end the session, and the record with it.
  publisher_.publish();
  return started;
}

Envelope Sessions::create(const Arguments& arguments, const std::optional<std::string>& client) {
  std::optional<Caller> made;
  return create(arguments, client, made);
}

Envelope Sessions::close(const Caller& who) {
  end(who.digest, Deletion::behind);
  return Envelope("Session " + who.record.id + " closed.");
}

Sessions::Caller Sessions::caller(const Arguments& arguments, Use use) {
  return caller(digestOf(arguments), use);
}

std::string Sessions::digestOf(const Arguments& arguments) {
  // Read in place: the token is only digested.
  const auto* value = arguments.raw.get("session");
  const std::string* session = value ? value->stringValue() : nullptr;
  if (value && !session) (void)arguments.string("session");  // refuses it as a non-string
  if (!session || session->empty()) throw ParlorixError(ErrorCode::sessionRequired);
  if (!HandleToken::isWellFormed(*session)) {
    throw ParlorixError(
        ErrorCode::sessionUnknown,
        "\"session\" is not a Parlorix handle (they look like w_ and 22 letters and digits).");
  }
  return HandleToken::digest(*session);
}

Sessions::Caller Sessions::caller(std::string digest, Use use) {
  auto found = handles_.find(digest);
  if (found == handles_.end()) throw ParlorixError(ErrorCode::sessionUnknown);

  // Idle time is real time, whatever clock the outbox runs on.
  const Date wallClock = std::chrono::system_clock::now();
  if (idledPast(idleLimit_, found->second.lastUsed, wallClock)) {
    end(digest, Deletion::behind);
    throw ParlorixError(ErrorCode::sessionUnknown,
                        "This session handle was idle past the limit the person set, and ended.");
  }
  found->second.lastUsed = wallClock;
  HandleRecord record = found->second;
  if (use == Use::recorded) {
    try {
      store_->saveHandleLater(digest, record.id, record);
    } catch (const std::exception&) {
    }
  }
  return Caller{std::move(digest), std::move(record)};
}

void Sessions::queue(Event event, const std::string& digest) {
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

void Sessions::queueForAll(const Event& event) {
  std::vector<std::string> digests;
  digests.reserve(handles_.size());
  for (const auto& [digest, record] : handles_)
    digests.push_back(digest);
  for (const auto& digest : digests)
    queue(event, digest);
}

void Sessions::end(const std::string& digest, Deletion deletion) {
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
  // A card of the session can be out, or on its way, only while an approval
  // waits: without one the hand-over to the interface thread, which woke it
  // at every close, has nothing to withdraw.
  if (waiting_ > 0) person_->withdraw(std::optional<std::string>(id));
  publisher_.publish();
}

const std::deque<Event>& Sessions::queued(const std::string& digest) const {
  static const std::deque<Event> none;
  auto found = queues_.find(digest);
  return found == queues_.end() ? none : found->second;
}

void Sessions::attachQueued(Envelope& result, const std::string& digest, std::int64_t limit) {
  auto found = queues_.find(digest);
  if (found == queues_.end()) {
    result.attach({}, limit);
    return;
  }
  // Only the events that fit are moved out; the rest stay queued. Handing
  // the envelope the whole queue copied up to 200 events with all their
  // fields at every call of a session that falls behind, on the strand.
  result.takeFrom(found->second, limit);
}

void Sessions::announce(const std::vector<Wire::Message>& messages, const Account& account,
                        std::optional<std::vector<Announced>> common) {
  if (messages.empty() || handles_.empty()) return;
  // Decided for every session first, queued afterwards: queueing resumes
  // waiters, and the records are read from the map being walked. The
  // decisions' reads, and what was not read ahead, share one snapshot (one
  // drop of the reader's cache after the ingest's write, not one per read).
  std::vector<std::pair<std::string, Event>> queued;
  store_->readTogether([&] {
    if (!common) common = readAnnounced(*store_, messages, account, {});
    decideAnnouncements(messages, account, *common, queued);
  });
  for (auto& [digest, event] : queued)
    queue(std::move(event), digest);
}

Sessions::Audiences Sessions::audienceOf(const std::vector<Wire::Message>& messages,
                                         const Account& account) const {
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

std::vector<Sessions::Announced> Sessions::readAnnounced(Store& store,
                                                         const std::vector<Wire::Message>& messages,
                                                         const Account& account,
                                                         const Audiences& audience) {
  // What decides a message for every session alike is read once per
  // message, not once per session: only a session's own limits and granted
  // chats differ. A message whose rules cannot be read is announced to none.
  std::vector<Announced> common(messages.size());
  PrivacyDefaults defaults;
  try {
    defaults = store.privacyDefaults();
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
        auto row = store.chat(account, message.chat);
        if (row && row->archived) fallback = Reach::hidden;
      }
      if (WhatsAppID::isPerson(message.chat) &&
          store.personRule(account, message.chat) == PersonReach::hidden) {
        each.skipped = true;
        continue;
      }
      each.reach = store.chatRule(account, message.chat).value_or(fallback);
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
      complete(store, message, account, each);
    } catch (const std::exception&) {
      // Read again when the message is decided.
    }
  }
  return common;
}

void Sessions::complete(Store& store, const Wire::Message& message, const Account& account,
                        Announced& each) {
  if (!each.fromHidden) {
    try {
      each.fromHidden = fromHidden(store, message, account);
    } catch (const std::exception&) {
      each.skipped = true;
      return;
    }
  }
  if (!each.chat) each.chat = store.chatRef(account, message.chat);
  if (*each.fromHidden) return;
  if (!each.from) {
    try {
      each.from = store.personRef(account, message.sender);
    } catch (const std::exception&) {
    }
  }
  if (!each.textShown) {
    if (message.text) each.text = hublet::JSON(Redactor::hideCodes(*message.text).text);
    each.textShown = true;
  }
}

bool Sessions::fromHidden(const Store& store, const Wire::Message& message,
                          const Account& account) {
  // Whether a person the person hid sent it, by the address it came from
  // too, as when messages are shown. Without their rules, the sender could
  // be one of them: the message is not announced rather than their words.
  if (message.fromMe) return false;
  auto hidden = [&](const std::string& jid) {
    return store.personRule(account, jid) == PersonReach::hidden;
  };
  return hidden(message.sender) || (message.rawSender && hidden(*message.rawSender));
}

void Sessions::decideAnnouncements(const std::vector<Wire::Message>& messages,
                                   const Account& account, std::vector<Announced>& common,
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
        complete(*store_, message, account, each);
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

void Sessions::addWaiter(const std::string& digest, const boost::uuids::uuid& id,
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

void Sessions::removeWaiter(const std::string& digest, const boost::uuids::uuid& id) {
  auto found = waiters_.find(digest);
  if (found == waiters_.end()) return;
  auto entry = found->second.find(id);
  if (entry == found->second.end()) return;
  Resumption<> waiter = std::move(entry->second);
  found->second.erase(entry);
  if (waiter) std::move(waiter).resume();
}

// ---- What the snapshot shows ----

void Sessions::fillHandles(EngineSnapshot& snapshot) const {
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
}

EngineHandleSummary Sessions::summary(const HandleRecord& record, const PrivacyDefaults& defaults) {
  EngineHandleSummary summary;
  fillSummary(summary, record, defaults);
  return summary;
}

void Sessions::fillSummary(EngineHandleSummary& summary, const HandleRecord& record,
                           const PrivacyDefaults& defaults) {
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

}  // namespace parlorix
