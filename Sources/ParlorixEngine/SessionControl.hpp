// The person's control of the agents' sessions: handing a new session
// over, ending, naming and ruling one, taking a chat back from it, the idle
// limit, and the activity log the person reads.
//
// Each operation may be awaited from any executor: the changes run on the
// engine's strand, where the sessions live, and the activity log is read
// beside it. The handle operations do nothing for an id that matches no
// session. Store failures are thrown unchanged unless said.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ParlorixCore/Privacy.hpp"
#include "ParlorixEngine/Handles.hpp"
#include "ParlorixStore/Store.hpp"

namespace parlorix {

class EngineContext;
class Publisher;
class Sessions;

class SessionControl {
 public:
  SessionControl(EngineContext& context, Sessions& sessions, Publisher& publisher);
  SessionControl(const SessionControl&) = delete;
  SessionControl& operator=(const SessionControl&) = delete;

  // A new session made by the person; gives its token, which is never kept.
  // Throws the store's failure when the session cannot be stored; no session
  // is made then.
  boost::asio::awaitable<std::string> handOver(std::optional<std::string> purpose,
                                               std::optional<std::vector<ChatKey>> limitedTo);
  boost::asio::awaitable<void> closeHandle(std::string id);
  // None removes the session's rule, so the person's default applies.
  boost::asio::awaitable<void> setHandleRule(std::string id, Action action,
                                             std::optional<ActionRule> rule);
  // A blank name removes the name; a long one keeps its first 80 characters.
  // A store that fails leaves the new name in force for the running session.
  boost::asio::awaitable<void> renameHandle(std::string id, std::string name);
  // Takes the chat back from the session's allowed chats.
  boost::asio::awaitable<void> revokeChat(std::string handle, ChatKey chat);
  // The chats the person let the session read, in the session's order; none
  // when no session has the id.
  boost::asio::awaitable<std::optional<std::vector<ChatKey>>> allowedChats(std::string handle);
  // Keeps the limit for the sessions' next calls and stores it; a store that
  // fails keeps it for this run only.
  boost::asio::awaitable<void> setIdleLimit(IdleLimit limit);
  // The newest `limit` rows of the activity log, of one session when given.
  boost::asio::awaitable<std::vector<Store::ActivityRow>> activity(
      std::int64_t limit, std::optional<std::string> handle);

 private:
  EngineContext& context_;
  Sessions& sessions_;
  Publisher& publisher_;
};

}  // namespace parlorix
