/*
 * Decides whether a session may read a chat, and looks up chats and single messages for the other
 * tools. A chat set to ask becomes a card for the person, whose answer is stored as a lasting rule
 * or added to the session's own list. Store reads run beside the strand, so the scope is checked
 * after the card's name is read and a stale result is dropped. Refusals leave as ParlorixError,
 * and a plain return means the chat may be read.
 */
#include "ParlorixEngine/ReadTools.hpp"

#include <algorithm>
#include <chrono>

#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixEngine/Approvals.hpp"
#include "ParlorixEngine/HiddenSender.hpp"
#include "ParlorixEngine/Publisher.hpp"

namespace parlorix {

namespace asio = boost::asio;

namespace {

bool holds(const std::vector<ChatKey>& keys, const ChatKey& key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

}  // namespace

asio::awaitable<void> ReadTools::ensureReadable(VisibleChat chat, std::string reference,
                                                Caller caller, std::optional<std::string> reason) {
  ReadScope scope{caller, {}, 0};
  std::optional<std::string> name;
  // The card's name is read beside the strand. When the session or the
  // rules changed meanwhile the chat is looked up again with the name, and
  // what it is now decides.
  for (bool again = false;; again = true) {
    // Judged on every pass, before a name found earlier is used, so a chat that stopped being ask
    // never reaches the card.
    switch (chat.reach) {
      case Reach::readable:
        co_return;
      case Reach::listed:
        throw ParlorixError(
            ErrorCode::notReadable, "The person keeps " + reference + " to its name only.",
            "Do not ask for it; work with what you can read, or tell the person what you "
            "needed.");
      case Reach::hidden:
        // Worded as if no such chat existed, so the reply does not reveal a hidden one.
        throw ParlorixError(ErrorCode::chatUnknown, "No chat " + reference + ".");
      case Reach::ask:
        break;
    }
    if (name) break;
    scopes_.rescope(scope);
    struct Card {
      VisibleChat chat;
      std::optional<std::string> name;
    };
    auto naming = [this, chat, reference, again, who = scope.who]() {
      Card card{chat, std::nullopt};
      store_->readTogether([&] {
        if (again) {
          try {
            card.chat = reach_.visibleChat(reference, who.record, store_->privacyDefaults());
          } catch (const ParlorixError&) {
            throw;
          } catch (const std::exception&) {
            // The chat as found before decides.
          }
        }
        // The name stays empty here, so the next pass returns or throws by the new reach.
        if (card.chat.reach != Reach::ask) return;
        std::optional<Store::ChatRow> row;
        try {
          row = store_->chat(card.chat.key.account, card.chat.key.jid);
        } catch (const std::exception&) {
          // A failed row read costs only the row: the card is then named from the key alone.
          row.reset();
        }
        card.name = reach_.ownCardName(card.chat.key, row);
      });
      scopes_.afterLookup();
      return card;
    };
    auto card = co_await context_.blocking(std::move(naming));
    // The card is dropped whole. For example, if the rules change during the first lookup, the
    // second pass finds the chat again; if it is now listed, the third pass throws notReadable.
    if (!scopes_.stillDecides(scope)) continue;
    chat = std::move(card.chat);
    name = std::move(card.name);
  }

  ApprovalRequest request =
      approvals_.request(ApprovalRequest::ReadKind{}, caller.record, approvalWindow_());
  // The loop is left by break only once a name is set, so this dereference holds.
  request.chats = {std::move(*name)};
  request.reason = std::move(reason);

  auto answer = co_await approvals_.ask(std::move(request));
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
  if (answer->allowed()->always) {
    // A lasting answer goes into the store as the chat's rule, and the session's own list is left
    // as it was.
    store_->setChatRule(chat.key.account, chat.key.jid, Reach::readable);
    reach_.rulesChanged();
    co_return;
  }
  // The session may have ended or changed while the card was open.
  const bool open = sessions_.update(caller.digest, [&](HandleRecord& record) {
    // A one-time answer covers this session only, and the check keeps a chat from being listed
    // twice.
    if (!holds(record.allowedChats, chat.key)) record.allowedChats.push_back(chat.key);
  });
  if (open) publisher_.publish();
}

// The reach is handed back unjudged: nothing here asks the person or refuses an ask chat.
asio::awaitable<ReadTools::ChatLookup> ReadTools::visibleChatBeside(ReadScope scope,
                                                                    std::string reference) {
  auto find = [this, reference](const ReadScope& scope) -> std::optional<ChatLookup> {
    auto defaults = store_->privacyDefaults();
    auto chat = reach_.visibleChat(reference, scope.who.record, defaults);
    return ChatLookup{defaults, std::move(chat)};
  };
  // As an act's lookup: the tools that find their chat here go on to act
  // or read media, and a rule written meanwhile decides them.
  auto found = co_await scopes_.actBeside(scope, std::move(find));
  co_return std::move(*found);
}

asio::awaitable<std::optional<Store::MessageRow>> ReadTools::shownMessage(ChatKey key,
                                                                          std::string id) {
  // The closure owns the key and id, so it needs nothing from this frame while it runs.
  auto find = [store = store_, key = std::move(key), id = std::move(id)] {
    return shownMessageIn(*store, key, id);
  };
  co_return co_await context_.blocking(std::move(find));
}

}  // namespace parlorix
