#include "ParlorixCore/Arguments.hpp"
#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixCore/WhatsAppID.hpp"
#include "ParlorixEngine/Acts.hpp"
#include "ParlorixEngine/AgentText.hpp"
#include "ParlorixEngine/Linking.hpp"

namespace parlorix {

namespace asio = boost::asio;

namespace {

// Reacts to the stored message at WhatsApp; an empty emoji removes the
// reaction.
asio::awaitable<void> reactTo(WhatsAppEngine& whatsApp, const Account& account,
                              const Store::MessageRow& message, std::string emoji) {
  hublet::JSONObject request;
  request.set("account", WhatsAppID::serviceAccount(account.text()));
  request.set("chat", message.wireChat());
  request.set("sender", message.wireSender());
  request.set("id", message.id);
  request.set("emoji", std::move(emoji));
  request.set("fromMe", message.fromMe);
  co_await whatsApp.call<Wire::SendResult>("react", std::move(request));
}

// What the tool reads beside the strand: the chat, and once it is readable
// the message and the card's name.
struct ReactLookup {
  // The settings the chat was found and the card named with.
  PrivacyDefaults naming;
  // The settings the act is decided by: read again after a read card.
  PrivacyDefaults deciding;
  std::optional<ReachRules::VisibleChat> chat;
  std::optional<Store::MessageRow> message;
  std::string name;
};

// Reads the message reacted to and the card's name of the chat found.
void readMessage(Store& store, const ReachRules& reach, const std::optional<std::string>& wanted,
                 ReactLookup& lookup) {
  const ChatKey& key = lookup.chat->key;
  if (wanted) lookup.message = store.message(key.account, key.jid, *wanted);
  lookup.name = reach.cardName(key, lookup.naming);
}

}  // namespace

asio::awaitable<Envelope> Acts::react(Arguments arguments, Caller who) {
  auto scope = scopes_.readScope(std::move(who));
  std::string reference = arguments.requireString("chat");
  // Only looked up here: a missing or malformed id is refused after the
  // chat's checks, as the tool always did.
  std::optional<std::string> wanted;
  try {
    wanted = arguments.string("message");
  } catch (const ParlorixError&) {
  }

  const auto& store = context_.store();
  const ReachRules& reach = reach_;
  auto find = [store, &reach, reference, wanted](const ReadScope& scope) {
    ReactLookup lookup;
    lookup.naming = store->privacyDefaults();
    lookup.deciding = lookup.naming;
    lookup.chat = reach.visibleChat(reference, scope.who.record, lookup.naming);
    if (lookup.chat->reach == Reach::readable) readMessage(*store, reach, wanted, lookup);
    return lookup;
  };
  ReactLookup lookup = co_await scopes_.actBeside(scope, std::move(find));
  const ChatKey key = lookup.chat->key;
  const bool asked = lookup.chat->reach != Reach::readable;
  co_await reads_.ensureReadable(*lookup.chat, reference, scope.who, std::nullopt);

  std::string id = arguments.requireString("message");
  std::string emoji = arguments.requireString("emoji");
  if (AgentText::length(emoji) > 1) {
    throw ParlorixError(ErrorCode::invalidArguments,
                        "emoji: one emoji, or \"\" to remove a reaction.");
  }
  if (asked) {
    // The person's settings again: the read card may have kept the call
    // waiting while they changed.
    auto after = [store, &reach, wanted, lookup](const ReadScope&) mutable {
      lookup.deciding = store->privacyDefaults();
      readMessage(*store, reach, wanted, lookup);
      return lookup;
    };
    lookup = co_await scopes_.actBeside(scope, std::move(after));
  }
  auto& message = lookup.message;
  if (!message) {
    throw ParlorixError(ErrorCode::messageUnknown,
                        "No message " + Envelope::oneLine(id) + " in " + reference + ".");
  }
  linking_.requireLinked(key.account);

  std::vector<Action> actions{Action::react};
  std::optional<std::string> shown = emoji.empty() ? std::string("Remove reaction") : emoji;
  co_await authorize(std::move(actions), scope.who, lookup.deciding, std::move(lookup.name),
                     std::move(shown), std::nullopt, false, std::nullopt);

  co_await reactTo(*context_.whatsApp(), key.account, *message, emoji);

  std::string summary = emoji.empty() ? "Removed the reaction in " + reference + "."
                                      : "Reacted in " + reference + ".";
  co_return Envelope(std::move(summary));
}

asio::awaitable<void> Acts::reactAsPerson(ChatKey chat, std::string messageID, std::string emoji) {
  co_await context_.onStrand(
      reactAsPersonOnStrand(std::move(chat), std::move(messageID), std::move(emoji)));
}

asio::awaitable<void> Acts::reactAsPersonOnStrand(ChatKey chat, std::string messageID,
                                                  std::string emoji) {
  linking_.requireLinked(chat.account);
  auto message = context_.store()->message(chat.account, chat.jid, messageID);
  if (!message) throw ParlorixError(ErrorCode::messageUnknown);
  co_await reactTo(*context_.whatsApp(), chat.account, *message, std::move(emoji));
}

}  // namespace parlorix
