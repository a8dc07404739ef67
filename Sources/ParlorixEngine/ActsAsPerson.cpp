/*
 * Carries out what the person does by hand: sending, marking read, reacting and saving media,
 * without the rule check and approval card that authorize puts before an agent's act. Each public
 * coroutine only hands its arguments to a twin ending in OnStrand and waits for it through
 * context_.onStrand. The twins look up the stored messages they need first, then call the WhatsApp
 * service. Store writes made here come after that call, so an exception from it leaves them
 * undone.
 */
#include <algorithm>
#include <filesystem>

#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixCore/WhatsAppID.hpp"
#include "ParlorixCore/WireError.hpp"
#include "ParlorixEngine/Acts.hpp"
#include "ParlorixEngine/Linking.hpp"
#include "ParlorixEngine/OutgoingFile.hpp"
#include "ParlorixEngine/Publisher.hpp"

namespace parlorix {

namespace asio = boost::asio;

namespace {

// The most unread messages one mark-read as the person covers.
constexpr std::int64_t markReadBatch = 1000;

}  // namespace

// ---- Acting on WhatsApp as the person ----

asio::awaitable<void> Acts::sendAsPerson(ChatKey chat, std::optional<std::string> text,
                                         std::optional<std::string> file,
                                         std::optional<std::string> replyTo) {
  // The arguments are taken by value and moved on, so the inner coroutine's frame owns them for as
  // long as it is suspended.
  co_await context_.onStrand(
      sendAsPersonOnStrand(std::move(chat), std::move(text), std::move(file), std::move(replyTo)));
}

asio::awaitable<void> Acts::sendAsPersonOnStrand(ChatKey chat, std::optional<std::string> text,
                                                 std::optional<std::string> file,
                                                 std::optional<std::string> replyTo) {
  // Checked before the file is described, so an account that fails here costs no file work.
  linking_.requireLinked(chat.account);
  std::optional<Wire::ReplyReference> reply;
  if (replyTo) {
    // A quoted message the store does not hold leaves `reply` empty, and the text then goes out as
    // an ordinary message. A quoted message without text is quoted with an empty string.
    if (auto quoted = context_.store()->message(chat.account, chat.jid, *replyTo)) {
      reply = Wire::ReplyReference{quoted->id, quoted->wireSender(), quoted->text.value_or("")};
    }
  }
  std::optional<OutgoingFile> outgoing;
  if (file) {
    // describeFile can be unset, so it is tested before it is called; text alone does not need it.
    if (!describeFile) {
      throw ParlorixError(ErrorCode::file, "Files cannot be sent from this build of Parlorix.");
    }
    auto describing = describeFile(*file, false);
    outgoing = co_await context_.besideStrand(std::move(describing));
  }
  co_await deliver(chat, std::move(text), std::move(outgoing), std::move(reply));
  // The message has gone out by now. A store failure while clearing the draft is swallowed,
  // because reporting it would look like a failed send and invite a second one. If deliver throws
  // instead, this is not reached and the draft stays.
  try {
    context_.store()->setDraft(chat.account, chat.jid, std::nullopt, std::nullopt, std::nullopt);
  } catch (const std::exception&) {
  }
  publisher_.changed();
}

asio::awaitable<void> Acts::markReadAsPerson(ChatKey chat) {
  co_await context_.onStrand(markReadAsPersonOnStrand(std::move(chat)));
}

asio::awaitable<void> Acts::markReadAsPersonOnStrand(ChatKey chat) {
  Store::MessageQuery query;
  query.chat = chat.jid;
  query.unreadOnly = true;
  query.limit = markReadBatch;
  query.offset = 0;
  auto unread = context_.store()->messages(chat.account, query);
  // With nothing unread there is no service call and no change to publish.
  if (unread.empty()) co_return;

  // For an account that is not held or is signed out, the receipts are skipped but the messages
  // are still marked read in the store below.
  auto held = linking_.accounts().find(chat.account);
  if (held != linking_.accounts().end() && !held->second.isSignedOut()) {
    // WhatsApp wants each message under the address it arrived on.
    std::vector<std::pair<std::string, hublet::JSON::Array>> groups;
    // Groups keep the order in which addresses first appear: messages from A, B, A give A two
    // entries and B one, so two calls.
    for (const auto& message : unread) {
      auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& entry) {
        return entry.first == message.wireChat();
      });
      if (group == groups.end()) {
        groups.emplace_back(message.wireChat(), hublet::JSON::Array{});
        // emplace_back may move the vector's storage, so the iterator is taken afresh.
        group = groups.end() - 1;
      }
      hublet::JSONObject entry;
      entry.set("id", message.id);
      entry.set("sender", message.wireSender());
      group->second.emplace_back(std::move(entry));
    }
    // The calls run one after another. One that throws ends the act before the store is marked, so
    // the messages are still unread on the next try.
    for (auto& [jid, messages] : groups) {
      hublet::JSONObject arguments;
      arguments.set("account", WhatsAppID::serviceAccount(chat.account));
      arguments.set("chat", jid);
      arguments.set("messages", hublet::JSON(std::move(messages)));
      co_await context_.whatsApp()->perform("mark_read", std::move(arguments));
    }
  }

  // The ids come from the list read at the start, so a message that arrives while the receipts are
  // being sent stays unread.
  std::vector<std::string> ids;
  ids.reserve(unread.size());
  for (const auto& message : unread)
    ids.push_back(message.id);
  context_.store()->markRead(chat.account, chat.jid, ids);
  publisher_.changed();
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
  hublet::JSONObject arguments;
  arguments.set("account", WhatsAppID::serviceAccount(chat.account));
  arguments.set("chat", message->wireChat());
  arguments.set("sender", message->wireSender());
  arguments.set("id", message->id);
  // Passed on without the length check the agent's tool makes; an empty string removes the
  // reaction.
  arguments.set("emoji", std::move(emoji));
  arguments.set("fromMe", message->fromMe);
  co_await context_.whatsApp()->call<Wire::SendResult>("react", std::move(arguments));
}

asio::awaitable<std::filesystem::path> Acts::saveMediaAsPerson(ChatKey chat, std::string messageID,
                                                               std::filesystem::path to) {
  co_return co_await context_.onStrand(
      saveMediaAsPersonOnStrand(std::move(chat), std::move(messageID), std::move(to)));
}

asio::awaitable<std::filesystem::path> Acts::saveMediaAsPersonOnStrand(ChatKey chat,
                                                                       std::string messageID,
                                                                       std::filesystem::path to) {
  auto message = context_.store()->message(chat.account, chat.jid, messageID);
  // An unknown message, a deleted one and one without media all give the same error. The last test
  // also makes the dereference of mediaRaw below valid.
  if (!message || message->isDeleted || !message->mediaRaw) {
    throw ParlorixError(ErrorCode::noMedia);
  }
  hublet::JSONObject arguments;
  arguments.set("account", WhatsAppID::serviceAccount(chat.account));
  arguments.set("raw", coding::base64Encode(*message->mediaRaw));
  arguments.set("path", to.string());
  auto reply =
      co_await context_.whatsApp()->call<hublet::JSONObject>("download", std::move(arguments));
  const auto* path = reply.get("path");
  // The path the service reports is what the caller gets, not `to`, so a reply without a string
  // there is an error.
  if (!path || !path->stringValue()) {
    throw WireError("decoding", "The WhatsApp service did not say where it saved the file.");
  }
  co_return std::filesystem::path(*path->stringValue());
}

}  // namespace parlorix
