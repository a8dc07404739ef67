#include "ParlorixCore/Arguments.hpp"
#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixCore/WhatsAppID.hpp"
#include "ParlorixEngine/Acts.hpp"
#include "ParlorixEngine/AgentText.hpp"
#include "ParlorixEngine/Linking.hpp"

namespace parlorix {

namespace asio = boost::asio;

asio::awaitable<Envelope> Acts::react(Arguments arguments, Caller who) {
  // What the tool reads beside the strand: the chat, and once it is
  // readable the message and the card's name.
  struct Lookup {
    // The settings the chat was found and the card named with.
    PrivacyDefaults naming;
    // The settings the act is decided by: read again after a read card.
    PrivacyDefaults deciding;
    std::optional<VisibleChat> chat;
    std::optional<Store::MessageRow> message;
    std::string name;
  };

  auto scope = reads_.scope(std::move(who));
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
  auto rest = [store, &reach, wanted](Lookup& lookup) {
    const ChatKey& key = lookup.chat->key;
    if (wanted) lookup.message = store->message(key.account, key.jid, *wanted);
    lookup.name = reach.cardName(key, lookup.naming);
  };
  auto find = [store, &reach, reference, rest](const ReadScope& scope) {
    Lookup lookup;
    lookup.naming = store->privacyDefaults();
    lookup.deciding = lookup.naming;
    lookup.chat = reach.visibleChat(reference, scope.who.record, lookup.naming);
    if (lookup.chat->reach == Reach::readable) rest(lookup);
    return lookup;
  };
  Lookup lookup = co_await actBeside(scope, std::move(find));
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
    auto after = [store, rest, lookup](const ReadScope&) mutable {
      lookup.deciding = store->privacyDefaults();
      rest(lookup);
      return lookup;
    };
    lookup = co_await actBeside(scope, std::move(after));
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

  hublet::JSONObject request;
  request.set("account", WhatsAppID::serviceAccount(key.account));
  request.set("chat", message->wireChat());
  request.set("sender", message->wireSender());
  request.set("id", message->id);
  request.set("emoji", emoji);
  request.set("fromMe", message->fromMe);
  co_await context_.whatsApp()->call<Wire::SendResult>("react", std::move(request));

  std::string summary = emoji.empty() ? "Removed the reaction in " + reference + "."
                                      : "Reacted in " + reference + ".";
  co_return Envelope(std::move(summary));
}

}  // namespace parlorix
