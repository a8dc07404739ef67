/*
 * Sends one emoji reaction, or its removal, for a stored message. The call passes a chain of
 * checks, each able to end it by throwing: the chat is resolved and made readable, the emoji and
 * the message are checked, the account must be linked, and the person's rule for reacting is
 * applied. Only then does the request go out to WhatsApp.
 */
#include "ParlorixCore/Arguments.hpp"
#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixCore/WhatsAppID.hpp"
#include "ParlorixEngine/AgentText.hpp"
#include "ParlorixEngine/Engine.hpp"

namespace parlorix {

namespace asio = boost::asio;

asio::awaitable<Envelope> Engine::react(Arguments arguments) {
  Caller session = caller(arguments);
  PrivacyDefaults defaults = store_->privacyDefaults();
  std::string reference = arguments.requireString("chat");
  VisibleChat chat = visibleChat(reference, session, defaults);
  // Copied out because the chat itself is moved into ensureReadable next, while the key is needed
  // until the end.
  const ChatKey key = chat.key;
  co_await ensureReadable(std::move(chat), reference, session, std::nullopt);

  std::string id = arguments.requireString("message");
  std::string emoji = arguments.requireString("emoji");
  if (AgentText::length(emoji) > 1) {
    throw ParlorixError(ErrorCode::invalidArguments,
                        "emoji: one emoji, or \"\" to remove a reaction.");
  }
  auto message = store_->message(key.account, key.jid, id);
  if (!message) {
    throw ParlorixError(ErrorCode::messageUnknown,
                        "No message " + Envelope::oneLine(id) + " in " + reference + ".");
  }
  requireLinked(key.account);
  std::string name = cardName(key, defaults);

  // The person's settings again: a read card may have kept the call waiting
  // while they changed.
  defaults = store_->privacyDefaults();
  std::vector<Action> actions{Action::react};
  // An empty emoji means removal, so the card gets words to show instead of a blank.
  std::optional<std::string> shown = emoji.empty() ? std::string("Remove reaction") : emoji;
  co_await authorize(std::move(actions), session, defaults, std::move(name), std::move(shown),
                     std::nullopt, false, std::nullopt);

  hublet::JSONObject request;
  request.set("account", WhatsAppID::serviceAccount(key.account));
  // The chat, sender and id come from the stored row, not from the caller's arguments.
  request.set("chat", message->wireChat());
  request.set("sender", message->wireSender());
  request.set("id", message->id);
  request.set("emoji", emoji);
  request.set("fromMe", message->fromMe);
  co_await whatsApp_->call<Wire::SendResult>("react", std::move(request));

  std::string summary = emoji.empty() ? "Removed the reaction in " + reference + "."
                                      : "Reacted in " + reference + ".";
  co_return Envelope(std::move(summary));
}

}  // namespace parlorix
