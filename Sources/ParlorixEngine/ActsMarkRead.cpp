/*
 * Marks a chat's messages read, both for an agent's tool call and for the person. Both ways share
 * the same three helpers: one picks the unread messages, one sends the receipts and one marks the
 * store. The agent's way first checks that the chat is readable and asks authorize; the person's
 * way does neither. In both, receipts go out before the store is marked and the change is
 * published last, so a failed service call leaves the messages unread here.
 */
#include <algorithm>
#include <utility>

#include "ParlorixCore/Arguments.hpp"
#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixCore/WhatsAppID.hpp"
#include "ParlorixEngine/Acts.hpp"
#include "ParlorixEngine/Linking.hpp"
#include "ParlorixEngine/Publisher.hpp"

namespace parlorix {

namespace asio = boost::asio;

namespace {

// The most unread messages one mark-read covers when no ids are given.
constexpr std::int64_t unreadBatch = 1000;

// The chat's newest unread messages, at most `unreadBatch`.
std::vector<Store::MessageRow> newestUnread(Store& store, const ChatKey& key) {
  // Messages past the limit wait for another call: 2,500 unread take three.
  Store::MessageQuery query;
  query.chat = key.jid;
  query.unreadOnly = true;
  query.limit = unreadBatch;
  query.offset = 0;
  return store.messages(key.account, query);
}

// Sends the messages' read receipts, one call for each address they arrived
// on: WhatsApp wants each receipt under that address.
asio::awaitable<void> sendReceipts(WhatsAppEngine& whatsApp, const Account& account,
                                   const std::vector<Store::MessageRow>& messages) {
  // The parameters are references held across suspensions, so the caller must keep them alive
  // until this coroutine ends; both callers await it directly on their own locals. Three messages
  // from A, B, A become two groups and two calls.
  std::vector<std::pair<std::string, hublet::JSON::Array>> groups;
  for (const auto& message : messages) {
    auto group = std::find_if(groups.begin(), groups.end(),
                              [&](const auto& entry) { return entry.first == message.wireChat(); });
    if (group == groups.end()) {
      groups.emplace_back(message.wireChat(), hublet::JSON::Array{});
      // Growing the vector may invalidate iterators, so `group` is set again before it is used.
      group = groups.end() - 1;
    }
    hublet::JSONObject item;
    item.set("id", message.id);
    item.set("sender", message.wireSender());
    group->second.emplace_back(std::move(item));
  }
  for (auto& [address, items] : groups) {
    hublet::JSONObject receipts;
    receipts.set("account", WhatsAppID::serviceAccount(account.text()));
    receipts.set("chat", address);
    receipts.set("messages", hublet::JSON(std::move(items)));
    co_await whatsApp.perform("mark_read", std::move(receipts));
  }
}

// Marks the messages read in the store; gives how many were unread.
std::int64_t markStored(Store& store, const ChatKey& key,
                        const std::vector<Store::MessageRow>& messages) {
  // Rows may include messages already read when the agent named them by id, so the count returned
  // can be lower than the number of rows.
  std::vector<std::string> ids;
  ids.reserve(messages.size());
  for (const auto& message : messages)
    ids.push_back(message.id);
  return store.markRead(key.account, key.jid, ids);
}

}  // namespace

asio::awaitable<Envelope> Acts::markRead(Arguments arguments, Caller who) {
  auto scope = scopes_.readScope(std::move(who));
  ReadableChat chat = co_await readableChat(arguments, scope);
  const std::string& reference = chat.reference;
  const PrivacyDefaults& defaults = chat.defaults;
  const ChatKey key = chat.key;

  // A missing list and an empty one mean the same: take the newest unread messages.
  auto ids = arguments.strings("messages").value_or(std::vector<std::string>{});
  // What the act reads beside the strand: the messages to mark, the card's
  // name and the person's settings again (a read card may have kept the
  // call waiting while they changed).
  struct Collected {
    std::vector<Store::MessageRow> rows;
    std::string name;
    PrivacyDefaults deciding;
  };
  const ReachRules& reach = reach_;
  // Key, ids, reference and defaults are copied into the closure, so it does not depend on this
  // frame's locals while it runs elsewhere. `reach` refers to a member of Acts.
  auto collect = [store = context_.store(), &reach, key, ids, reference,
                  defaults](const ReadScope&) {
    std::vector<Store::MessageRow> collected;
    if (!ids.empty()) {
      // One unknown id refuses the whole call, before any receipt is sent.
      for (const auto& id : ids) {
        auto message = store->message(key.account, key.jid, id);
        if (!message) {
          throw ParlorixError(ErrorCode::messageUnknown,
                              "No message " + Envelope::oneLine(id) + " in " + reference + ".");
        }
        collected.push_back(std::move(*message));
      }
    } else {
      collected = newestUnread(*store, key);
    }
    return Collected{std::move(collected), reach.cardName(key, defaults), store->privacyDefaults()};
  };
  auto read = co_await scopes_.actBeside(scope, std::move(collect));
  auto& collected = read.rows;
  // The person's own messages get no receipt. If the agent named only those, the list is now empty
  // and the answer below is "Nothing unread".
  std::erase_if(collected, [](const Store::MessageRow& message) { return message.fromMe; });

  // Answered before the link check and authorize, so no card is shown when there is nothing to do.
  if (collected.empty()) {
    hublet::JSONObject data;
    data.set("markedRead", 0);
    co_return Envelope("Nothing unread in " + reference + ".", hublet::JSON(std::move(data)));
  }

  // Checked before authorize, so the person is not asked about an act the account cannot carry
  // out.
  linking_.requireLinked(key.account);
  std::vector<Action> actions{Action::markRead};
  // A block, a refusal or no answer in time leaves as an exception, so going on means the act is
  // allowed. The result is ignored because there is no text the person could have edited.
  co_await authorize(std::move(actions), scope.who, std::move(read.deciding), std::move(read.name),
                     std::nullopt, std::nullopt, false, std::nullopt);

  co_await sendReceipts(*context_.whatsApp(), key.account, collected);
  // The same rows that got receipts are marked, so messages that arrived while the card was open
  // stay unread.
  std::int64_t count = markStored(*context_.store(), key, collected);
  publisher_.changed();

  hublet::JSONObject data;
  data.set("markedRead", count);
  co_return Envelope("Marked " + std::to_string(count) + " messages read in " + reference + ".",
                     hublet::JSON(std::move(data)));
}

asio::awaitable<void> Acts::markReadAsPerson(ChatKey chat) {
  co_await context_.onStrand(markReadAsPersonOnStrand(std::move(chat)));
}

asio::awaitable<void> Acts::markReadAsPersonOnStrand(ChatKey chat) {
  auto unread = newestUnread(*context_.store(), chat);
  if (unread.empty()) co_return;

  auto held = linking_.accounts().find(chat.account);
  // Without a signed-in account no receipts are sent, yet the store is still marked, so the chat
  // stops showing as unread here.
  if (held != linking_.accounts().end() && !held->second.isSignedOut()) {
    co_await sendReceipts(*context_.whatsApp(), chat.account, unread);
  }
  markStored(*context_.store(), chat, unread);
  publisher_.changed();
}

}  // namespace parlorix
