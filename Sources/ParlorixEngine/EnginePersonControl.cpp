#include <algorithm>
#include <chrono>

#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixCore/WhatsAppID.hpp"
#include "ParlorixCore/WireError.hpp"
#include "ParlorixEngine/AgentText.hpp"
#include "ParlorixEngine/Engine.hpp"
#include "ParlorixEngine/OutgoingFile.hpp"

namespace parlorix {

namespace asio = boost::asio;

namespace {

// The most user-perceived characters a session's name keeps.
constexpr std::size_t handleNameLength = 80;

}  // namespace

// ---- Rules ----

asio::awaitable<PrivacyDefaults> Engine::privacyDefaults() {
  auto work = [store = store_] { return store->privacyDefaults(); };
  co_return co_await viewBeside(std::move(work));
}

asio::awaitable<void> Engine::setPrivacyDefaults(PrivacyDefaults defaults) {
  auto work = [this, defaults = std::move(defaults)] {
    store_->setPrivacyDefaults(defaults);
    rulesChanged();
    changed();
  };
  co_await onStrandNow(std::move(work));
}

asio::awaitable<void> Engine::setChatReach(ChatKey chat, std::optional<Reach> reach) {
  auto work = [this, chat = std::move(chat), reach] {
    store_->setChatRule(chat.account, chat.jid, reach);
    rulesChanged();
    changed();
  };
  co_await onStrandNow(std::move(work));
}

asio::awaitable<void> Engine::setPersonReach(ChatKey person, std::optional<PersonReach> reach) {
  auto work = [this, person = std::move(person), reach] {
    store_->setPersonRule(person.account, person.jid, reach);
    rulesChanged();
    changed();
  };
  co_await onStrandNow(std::move(work));
}

// ---- Session handles ----

asio::awaitable<std::string> Engine::handOver(std::optional<std::string> purpose,
                                              std::optional<std::vector<ChatKey>> limitedTo) {
  auto work = [this, purpose = std::move(purpose), limitedTo = std::move(limitedTo)]() mutable {
    std::string token = HandleToken::make();
    std::string digest = HandleToken::digest(token);
    std::string id = sessions_.nextID();
    if (purpose) purpose = AgentText::trimmed(*purpose);
    // Session times are real time, as agents' calls keep them.
    HandleRecord record(std::move(id), std::move(purpose), std::nullopt,
                        std::chrono::system_clock::now(), true, std::move(limitedTo), {}, {});
    // A handle that could not be stored would vanish at the next start while
    // the person believes it works: the failure goes to the person instead,
    // and no token exists.
    store_->saveHandle(digest, record.id, record);
    sessions_.put(digest, record);
    publish();
    return token;
  };
  co_return co_await onStrandNow(std::move(work));
}

asio::awaitable<void> Engine::closeHandle(std::string id) {
  auto work = [this, id = std::move(id)] {
    std::string digest;
    if (sessions_.withID(id, &digest)) sessions_.end(digest);
  };
  co_await onStrandNow(std::move(work));
}

asio::awaitable<void> Engine::setHandleRule(std::string id, Action action,
                                            std::optional<ActionRule> rule) {
  auto work = [this, id = std::move(id), action, rule] {
    std::string digest;
    auto* record = sessions_.withID(id, &digest);
    if (!record) return;
    // Changed only once stored: a change the store refused would come back
    // at the next start, so the person is told and the record stays as stored.
    HandleRecord changed = *record;
    if (rule) {
      changed.rules.insert_or_assign(action, *rule);
    } else {
      changed.rules.erase(action);
    }
    store_->saveHandle(digest, changed.id, changed);
    *record = std::move(changed);
    publish();
  };
  co_await onStrandNow(std::move(work));
}

asio::awaitable<void> Engine::renameHandle(std::string id, std::string name) {
  auto work = [this, id = std::move(id), name = std::move(name)] {
    std::string digest;
    auto* record = sessions_.withID(id, &digest);
    if (!record) return;
    std::string trimmed = AgentText::trimmed(name);
    if (trimmed.empty()) {
      record->name.reset();
    } else {
      record->name = AgentText::prefix(trimmed, handleNameLength);
    }
    try {
      store_->saveHandle(digest, record->id, *record);
    } catch (const std::exception&) {
    }
    publish();
  };
  co_await onStrandNow(std::move(work));
}

asio::awaitable<void> Engine::revokeChat(std::string handle, ChatKey chat) {
  auto work = [this, handle = std::move(handle), chat = std::move(chat)] {
    std::string digest;
    auto* record = sessions_.withID(handle, &digest);
    if (!record) return;
    // As with rules: a taken-back chat the store did not keep would be the
    // agent's again at the next start.
    HandleRecord changed = *record;
    std::erase(changed.allowedChats, chat);
    store_->saveHandle(digest, changed.id, changed);
    *record = std::move(changed);
    publish();
  };
  co_await onStrandNow(std::move(work));
}

asio::awaitable<std::vector<Engine::PersonChat>> Engine::allowedChats(std::string handle) {
  // The session's chats are taken on the strand, where the sessions live;
  // the chats are read beside it.
  auto taken = [this, handle = std::move(handle)] {
    auto* record = sessions_.withID(handle);
    return record ? std::optional<std::vector<ChatKey>>(record->allowedChats) : std::nullopt;
  };
  auto allowed = co_await onStrandNow(std::move(taken));
  if (!allowed) co_return std::vector<PersonChat>();
  auto work = [this, keys = std::move(*allowed)] {
    std::vector<PersonChat> chats;
    std::map<std::string, std::vector<PersonChat>> listed;
    for (const auto& key : keys) {
      auto account = listed.find(key.account);
      if (account == listed.end()) {
        std::vector<PersonChat> list;
        try {
          list = personChatsNow(key.account);
        } catch (const std::exception&) {
          continue;
        }
        account = listed.emplace(key.account, std::move(list)).first;
      }
      auto found = std::find_if(account->second.begin(), account->second.end(),
                                [&](const PersonChat& chat) { return chat.key == key; });
      if (found != account->second.end()) chats.push_back(*found);
    }
    return chats;
  };
  co_return co_await viewBeside(std::move(work));
}

// ---- All agents ----

asio::awaitable<void> Engine::setPaused(bool paused) {
  auto work = [this, paused] {
    approvals_.setPaused(paused);
    if (paused) {
      person_->withdraw(std::optional<std::string>());
      sessions_.queueForAll(Event("paused", hublet::JSONObject()));
    }
    publish();
  };
  co_await onStrandNow(std::move(work));
}

asio::awaitable<void> Engine::setIdleLimit(IdleLimit limit) {
  auto work = [this, limit] {
    sessions_.setIdleLimit(limit);
    try {
      store_->setSetting("idleLimit", limit);
    } catch (const std::exception&) {
    }
    publish();
  };
  co_await onStrandNow(std::move(work));
}

asio::awaitable<std::vector<Store::ActivityRow>> Engine::activity(
    std::int64_t limit, std::optional<std::string> handle) {
  auto work = [store = store_, limit, handle = std::move(handle)] {
    return store->activity(limit, handle);
  };
  co_return co_await viewBeside(std::move(work));
}

}  // namespace parlorix
