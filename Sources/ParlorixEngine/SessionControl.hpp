// The person's control of the agents' sessions: handing a new session
// over, ending, naming and ruling one, taking a chat back from it and
// listing the chats it may read, the idle limit, and the activity log the
// person reads.
//
// Each operation may be awaited from any executor: the changes run on the
// engine's strand, where the sessions live; the activity log and the
// session's chats are read beside it. The handle operations do nothing for an id that matches no
// session. Store failures are thrown unchanged unless said.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ParlorixCore/Privacy.hpp"
#include "ParlorixEngine/Handles.hpp"
#include "ParlorixEngine/PersonViews.hpp"
#include "ParlorixStore/Store.hpp"

namespace parlorix {

class EngineContext;
class Publisher;
class Sessions;

class SessionControl {
 public:
  // The session's chats are named as `views` lists them.
  SessionControl(EngineContext& context, Sessions& sessions, Publisher& publisher,
                 const PersonViews& views);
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
  // The chats the person let the session read that are still listed, in the
  // session's order; none when no session has the id. An account whose
  // chats cannot be read is left out.
  boost::asio::awaitable<std::vector<PersonViews::PersonChat>> allowedChats(std::string handle);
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
  const PersonViews& views_;
};

}  // namespace parlorix
