#include "ParlorixEngine/SessionControl.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <map>
#include <utility>

#include "ParlorixEngine/AgentText.hpp"
#include "ParlorixEngine/EngineContext.hpp"
#include "ParlorixEngine/Publisher.hpp"
#include "ParlorixEngine/Sessions.hpp"

namespace parlorix {

namespace asio = boost::asio;

namespace {

// The most user-perceived characters a session's name keeps.
constexpr std::size_t handleNameLength = 80;

}  // namespace

SessionControl::SessionControl(EngineContext& context, Sessions& sessions, Publisher& publisher,
                               const PersonViews& views)
    : context_(context), sessions_(sessions), publisher_(publisher), views_(views) {}

asio::awaitable<std::string> SessionControl::handOver(
    std::optional<std::string> purpose, std::optional<std::vector<ChatKey>> limitedTo) {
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
    context_.store()->saveHandle(digest, record.id, record);
    sessions_.put(digest, record);
    publisher_.publish();
    return token;
  };
  co_return co_await context_.onStrandNow(std::move(work));
}

asio::awaitable<void> SessionControl::closeHandle(std::string id) {
  auto work = [this, id = std::move(id)] {
    std::string digest;
    if (sessions_.withID(id, &digest)) sessions_.end(digest);
  };
  co_await context_.onStrandNow(std::move(work));
}

asio::awaitable<void> SessionControl::setHandleRule(std::string id, Action action,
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
    context_.store()->saveHandle(digest, changed.id, changed);
    *record = std::move(changed);
    publisher_.publish();
  };
  co_await context_.onStrandNow(std::move(work));
}

asio::awaitable<void> SessionControl::renameHandle(std::string id, std::string name) {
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
      context_.store()->saveHandle(digest, record->id, *record);
    } catch (const std::exception&) {
    }
    publisher_.publish();
  };
  co_await context_.onStrandNow(std::move(work));
}

asio::awaitable<void> SessionControl::revokeChat(std::string handle, ChatKey chat) {
  auto work = [this, handle = std::move(handle), chat = std::move(chat)] {
    std::string digest;
    auto* record = sessions_.withID(handle, &digest);
    if (!record) return;
    // As with rules: a taken-back chat the store did not keep would be the
    // agent's again at the next start.
    HandleRecord changed = *record;
    std::erase(changed.allowedChats, chat);
    context_.store()->saveHandle(digest, changed.id, changed);
    *record = std::move(changed);
    publisher_.publish();
  };
  co_await context_.onStrandNow(std::move(work));
}

asio::awaitable<std::vector<PersonViews::PersonChat>> SessionControl::allowedChats(
    std::string handle) {
  using PersonChat = PersonViews::PersonChat;
  // The session's chats are taken on the strand, where the sessions live;
  // the chats are read beside it.
  auto taken = [this, handle = std::move(handle)] {
    auto* record = sessions_.withID(handle);
    return record ? std::optional<std::vector<ChatKey>>(record->allowedChats) : std::nullopt;
  };
  auto allowed = co_await context_.onStrandNow(std::move(taken));
  if (!allowed) co_return std::vector<PersonChat>();
  // The views read only the store.
  auto work = [views = &views_, keys = std::move(*allowed)] {
    std::vector<PersonChat> chats;
    std::map<Account, std::vector<PersonChat>> listed;
    for (const auto& key : keys) {
      auto account = listed.find(key.account);
      if (account == listed.end()) {
        std::vector<PersonChat> list;
        try {
          list = views->personChatsNow(key.account);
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
  co_return co_await context_.readTogether(std::move(work));
}

asio::awaitable<void> SessionControl::setIdleLimit(IdleLimit limit) {
  auto work = [this, limit] {
    sessions_.setIdleLimit(limit);
    try {
      context_.store()->setSetting("idleLimit", limit);
    } catch (const std::exception&) {
    }
    publisher_.publish();
  };
  co_await context_.onStrandNow(std::move(work));
}

asio::awaitable<std::vector<Store::ActivityRow>> SessionControl::activity(
    std::int64_t limit, std::optional<std::string> handle) {
  auto work = [store = context_.store(), limit, handle = std::move(handle)] {
    return store->activity(limit, handle);
  };
  co_return co_await context_.readTogether(std::move(work));
}

}  // namespace parlorix
