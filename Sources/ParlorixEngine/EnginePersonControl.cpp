#include <algorithm>
#include <exception>
#include <map>

#include "ParlorixEngine/Engine.hpp"

namespace parlorix {

namespace asio = boost::asio;

// ---- The person's view of a session's chats ----

asio::awaitable<std::vector<Engine::PersonChat>> Engine::allowedChats(std::string handle) {
  // The session's chats are taken on the strand, where the sessions live;
  // the chats are read beside it.
  auto allowed = co_await sessionControl_.allowedChats(std::move(handle));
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

}  // namespace parlorix
