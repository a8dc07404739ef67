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

// The most unread messages one call marks when no ids are given.
constexpr std::int64_t unreadBatch = 1000;

}  // namespace

asio::awaitable<Envelope> Acts::markRead(Arguments arguments, Caller who) {
  auto scope = reads_.scope(std::move(who));
  const Caller& session = scope.who;
  std::string reference = arguments.requireString("chat");
  auto lookup = co_await reads_.visibleChatBeside(scope, reference);
  PrivacyDefaults defaults = lookup.defaults;
  const ChatKey key = lookup.chat.key;
  co_await reads_.ensureReadable(std::move(lookup.chat), reference, session, std::nullopt);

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
  auto collect = [store = context_.store(), &reach, key, ids, reference,
                  defaults](const ReadScope&) {
    std::vector<Store::MessageRow> collected;
    if (!ids.empty()) {
      for (const auto& id : ids) {
        auto message = store->message(key.account, key.jid, id);
        if (!message) {
          throw ParlorixError(ErrorCode::messageUnknown,
                              "No message " + Envelope::oneLine(id) + " in " + reference + ".");
        }
        collected.push_back(std::move(*message));
      }
    } else {
      Store::MessageQuery query;
      query.chat = key.jid;
      query.unreadOnly = true;
      query.limit = unreadBatch;
      query.offset = 0;
      collected = store->messages(key.account, query);
    }
    return Collected{std::move(collected), reach.cardName(key, defaults), store->privacyDefaults()};
  };
  auto read = co_await actBeside(scope, std::move(collect));
  auto& collected = read.rows;
  std::erase_if(collected, [](const Store::MessageRow& message) { return message.fromMe; });

  if (collected.empty()) {
    hublet::JSONObject data;
    data.set("markedRead", 0);
    co_return Envelope("Nothing unread in " + reference + ".", hublet::JSON(std::move(data)));
  }

  linking_.requireLinked(key.account);
  std::vector<Action> actions{Action::markRead};
  co_await authorize(std::move(actions), session, std::move(read.deciding), std::move(read.name),
                     std::nullopt, std::nullopt, false, std::nullopt);

  // WhatsApp wants each receipt under the address the message arrived on.
  std::vector<std::pair<std::string, hublet::JSON::Array>> groups;
  for (const auto& message : collected) {
    auto group = std::find_if(groups.begin(), groups.end(),
                              [&](const auto& entry) { return entry.first == message.wireChat(); });
    if (group == groups.end()) {
      groups.emplace_back(message.wireChat(), hublet::JSON::Array{});
      group = groups.end() - 1;
    }
    hublet::JSONObject item;
    item.set("id", message.id);
    item.set("sender", message.wireSender());
    group->second.emplace_back(std::move(item));
  }
  for (auto& [address, items] : groups) {
    hublet::JSONObject receipts;
    receipts.set("account", WhatsAppID::serviceAccount(key.account));
    receipts.set("chat", address);
    receipts.set("messages", hublet::JSON(std::move(items)));
    co_await context_.whatsApp()->perform("mark_read", std::move(receipts));
  }

  std::vector<std::string> marked;
  marked.reserve(collected.size());
  for (const auto& message : collected)
    marked.push_back(message.id);
  std::int64_t count = context_.store()->markRead(key.account, key.jid, marked);
  publisher_.changed();

  hublet::JSONObject data;
  data.set("markedRead", count);
  co_return Envelope("Marked " + std::to_string(count) + " messages read in " + reference + ".",
                     hublet::JSON(std::move(data)));
}

}  // namespace parlorix
