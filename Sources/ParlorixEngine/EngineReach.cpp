/*
 * Settles whether a session may read a chat, asking the person when the chat's reach says so.
 * Readable chats pass at once, and listed or hidden ones are refused with different errors. For
 * the rest, a loop reads the card's name beside the strand and starts over if the session or rules
 * changed meanwhile. The person's answer then ends in an error, a lasting rule for the chat, or
 * access for this session alone.
 */
#include <algorithm>
#include <chrono>

#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixEngine/Engine.hpp"

namespace parlorix {

namespace asio = boost::asio;

namespace {

bool holds(const std::vector<ChatKey>& keys, const ChatKey& key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Converts fractional seconds to the clock's own ticks; what is finer than a tick is cut off.
Date::duration secondsLong(double seconds) {
  return std::chrono::duration_cast<Date::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

asio::awaitable<void> Engine::ensureReadable(VisibleChat chat, std::string reference, Caller caller,
                                             std::optional<std::string> reason) {
  ReadScope scope{caller, {}, 0};
  std::optional<std::string> name;
  // The card's name is read beside the strand. When the session or the
  // rules changed meanwhile the chat is looked up again with the name, and
  // what it is now decides.
  for (bool again = false;; again = true) {
    switch (chat.reach) {
      case Reach::readable:
        co_return;
      case Reach::listed:
        throw ParlorixError(
            ErrorCode::notReadable, "The person keeps " + reference + " to its name only.",
            "Do not ask for it; work with what you can read, or tell the person what you "
            "needed.");
      case Reach::hidden:
        throw ParlorixError(ErrorCode::chatUnknown, "No chat " + reference + ".");
      case Reach::ask:
        break;
    }
    if (name) break;
    // Has to come before the lookup, so that stillDecides compares against the state the lookup
    // started from.
    rescope(scope);
    struct Card {
      VisibleChat chat;
      std::optional<std::string> name;
    };
    auto naming = [this, chat, reference, again, who = scope.who]() {
      Card card{chat, std::nullopt};
      store_->readTogether([&] {
        if (again) {
          try {
            card.chat = visibleChat(reference, who, store_->privacyDefaults());
          } catch (const ParlorixError&) {
            throw;
          } catch (const std::exception&) {
            // The chat as found before decides.
          }
        }
        // The name stays empty here, so the next round's switch settles the new reach and no card
        // is opened.
        if (card.chat.reach != Reach::ask) return;
        std::optional<Store::ChatRow> row;
        try {
          row = store_->chat(card.chat.key.account, card.chat.key.jid);
        } catch (const std::exception&) {
          row.reset();
        }
        card.name = ownCardName(card.chat.key, row);
      });
      if (afterActLookup) afterActLookup();
      return card;
    };
    auto card = co_await blocking(std::move(naming));
    // A stale card is dropped whole, and the next round looks the chat up afresh.
    if (!stillDecides(scope)) continue;
    chat = std::move(card.chat);
    name = std::move(card.name);
  }

  ApprovalRequest request;
  request.id = makeRequestID();
  request.kind = ApprovalRequest::ReadKind{};
  request.handle = caller.record.id;
  request.agent = caller.record.label();
  request.client = caller.record.client;
  request.chats = {std::move(*name)};
  request.reason = std::move(reason);
  request.deadline = context_.now() + secondsLong(approvalWindow);

  auto answer = co_await ask(std::move(request));
  if (!answer) {
    throw ParlorixError(
        ErrorCode::needsApproval,
        "Reading " + reference + " waits for the person, who did not answer in time.");
  }
  if (answer->isDeny()) {
    throw ParlorixError(ErrorCode::notReadable,
                        "The person declined to let this session read " + reference + ".",
                        "Do not ask again in a loop; tell the person what you could not do.");
  }
  // "Always" is kept as the chat's rule in the store and so outlasts this session; a plain allow
  // goes only into the session's own record below.
  if (answer->allowed()->always) {
    store_->setChatRule(chat.key.account, chat.key.jid, Reach::readable);
    rulesChanged();
    co_return;
  }
  // The session may have ended or changed while the card was open.
  const bool open = sessions_.update(caller.digest, [&](HandleRecord& record) {
    // The chat may have been allowed already while this card was open, so it is added only when
    // absent.
    if (!holds(record.allowedChats, chat.key)) record.allowedChats.push_back(chat.key);
  });
  if (open) publish();
}

}  // namespace parlorix
