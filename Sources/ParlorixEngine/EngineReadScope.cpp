#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixEngine/Engine.hpp"
#include "ParlorixEngine/HiddenSender.hpp"

namespace parlorix {

namespace asio = boost::asio;

Engine::ReadScope Engine::readScope(Caller who) {
  return ReadScope{std::move(who), linkedAccounts(), reach_.rulesRevision()};
}

std::set<std::string> Engine::linkedAccounts() const {
  std::set<std::string> linked;
  for (const auto& [id, status] : linking_.accounts())
    linked.insert(id);
  return linked;
}

bool Engine::stillHolds(const ReadScope& scope) const {
  // Not `caller` again: the use is recorded once per call.
  if (!sessions_.contains(scope.who.digest)) throw ParlorixError(ErrorCode::sessionUnknown);
  return linkedAccounts() == scope.linked;
}

asio::awaitable<Engine::ChatLookup> Engine::visibleChatBeside(ReadScope scope,
                                                              std::string reference) {
  auto find = [this, reference](const ReadScope& scope) -> std::optional<ChatLookup> {
    auto defaults = store_->privacyDefaults();
    auto chat = visibleChat(reference, scope.who, defaults);
    return ChatLookup{defaults, std::move(chat)};
  };
  // As an act's lookup: the tools that find their chat here go on to act
  // or read media, and a rule written meanwhile decides them.
  auto found = co_await actBeside(scope, std::move(find));
  co_return std::move(*found);
}

asio::awaitable<std::optional<Store::MessageRow>> Engine::shownMessage(ChatKey key,
                                                                       std::string id) {
  auto find = [store = store_, key = std::move(key), id = std::move(id)] {
    return shownMessageIn(*store, key, id);
  };
  co_return co_await blocking(std::move(find));
}

}  // namespace parlorix
