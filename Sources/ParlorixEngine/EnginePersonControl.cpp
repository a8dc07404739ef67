#include <algorithm>
#include <chrono>

#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixCore/WhatsAppID.hpp"
#include "ParlorixCore/WireError.hpp"
#include "ParlorixEngine/AgentText.hpp"
#include "ParlorixEngine/Engine.hpp"
#include "ParlorixEngine/OutgoingFile.hpp"

namespace parlorix {

namespace asio = boost::asio;

namespace {

// The most unread messages one mark-read as the person covers.
constexpr std::int64_t markReadBatch = 1000;

}  // namespace

// ---- Delivery ----

asio::awaitable<Wire::SendResult> Engine::deliver(ChatKey chat, std::optional<std::string> text,
                                                  std::optional<OutgoingFile> file,
                                                  std::optional<Wire::ReplyReference> reply) {
  hublet::JSONObject arguments;
  arguments.set("account", WhatsAppID::serviceAccount(chat.account));
  arguments.set("to", chat.jid);
  std::string method;
  if (file) {
    method = "send_media";
    arguments.set("path", file->path);
    arguments.set("kind", file->kind);
    arguments.set("mimeType", file->mimeType);
    arguments.set("fileName", file->fileName);
    if (text) arguments.set("caption", *text);
    if (file->seconds) arguments.set("seconds", *file->seconds);
    if (file->width) arguments.set("width", *file->width);
    if (file->height) arguments.set("height", *file->height);
  } else {
    method = "send_text";
    arguments.set("text", text.value_or(""));
  }
  if (reply) arguments.set("replyTo", toJSON(*reply));

  auto result = co_await whatsApp_->call<Wire::SendResult>(method, std::move(arguments));
  if (result.message) {
    std::vector<Wire::Message> sent{*result.message};
    auto ingest = [store = store_, account = chat.account, sent = std::move(sent)] {
      try {
        store->ingest(account, sent, "sent");
      } catch (const std::exception&) {
        // The message went; the service's own "sent" event stores it again.
      }
    };
    co_await blocking(std::move(ingest));
    changed();
  }
  co_return result;
}

// ---- Acting on WhatsApp as the person ----

asio::awaitable<void> Engine::sendAsPerson(ChatKey chat, std::optional<std::string> text,
                                           std::optional<std::string> file,
                                           std::optional<std::string> replyTo) {
  co_await onStrand(
      sendAsPersonOnStrand(std::move(chat), std::move(text), std::move(file), std::move(replyTo)));
}

asio::awaitable<void> Engine::sendAsPersonOnStrand(ChatKey chat, std::optional<std::string> text,
                                                   std::optional<std::string> file,
                                                   std::optional<std::string> replyTo) {
  linking_.requireLinked(chat.account);
  std::optional<Wire::ReplyReference> reply;
  if (replyTo) {
    if (auto quoted = store_->message(chat.account, chat.jid, *replyTo)) {
      reply = Wire::ReplyReference{quoted->id, quoted->wireSender(), quoted->text.value_or("")};
    }
  }
  std::optional<OutgoingFile> outgoing;
  if (file) {
    if (!describeFile_) {
      throw ParlorixError(ErrorCode::file, "Files cannot be sent from this build of Parlorix.");
    }
    auto describing = describeFile_(*file, false);
    outgoing = co_await besideStrand(std::move(describing));
  }
  co_await deliver(chat, std::move(text), std::move(outgoing), std::move(reply));
  try {
    store_->setDraft(chat.account, chat.jid, std::nullopt, std::nullopt, std::nullopt);
  } catch (const std::exception&) {
  }
  changed();
}

asio::awaitable<void> Engine::markReadAsPerson(ChatKey chat) {
  co_await onStrand(markReadAsPersonOnStrand(std::move(chat)));
}

asio::awaitable<void> Engine::markReadAsPersonOnStrand(ChatKey chat) {
  Store::MessageQuery query;
  query.chat = chat.jid;
  query.unreadOnly = true;
  query.limit = markReadBatch;
  query.offset = 0;
  auto unread = store_->messages(chat.account, query);
  if (unread.empty()) co_return;

  auto held = linking_.accounts().find(chat.account);
  if (held != linking_.accounts().end() && !held->second.isSignedOut()) {
    // WhatsApp wants each message under the address it arrived on.
    std::vector<std::pair<std::string, hublet::JSON::Array>> groups;
    for (const auto& message : unread) {
      auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& entry) {
        return entry.first == message.wireChat();
      });
      if (group == groups.end()) {
        groups.emplace_back(message.wireChat(), hublet::JSON::Array{});
        group = groups.end() - 1;
      }
      hublet::JSONObject entry;
      entry.set("id", message.id);
      entry.set("sender", message.wireSender());
      group->second.emplace_back(std::move(entry));
    }
    for (auto& [jid, messages] : groups) {
      hublet::JSONObject arguments;
      arguments.set("account", WhatsAppID::serviceAccount(chat.account));
      arguments.set("chat", jid);
      arguments.set("messages", hublet::JSON(std::move(messages)));
      co_await whatsApp_->perform("mark_read", std::move(arguments));
    }
  }

  std::vector<std::string> ids;
  ids.reserve(unread.size());
  for (const auto& message : unread)
    ids.push_back(message.id);
  store_->markRead(chat.account, chat.jid, ids);
  changed();
}

asio::awaitable<void> Engine::reactAsPerson(ChatKey chat, std::string messageID,
                                            std::string emoji) {
  co_await onStrand(reactAsPersonOnStrand(std::move(chat), std::move(messageID), std::move(emoji)));
}

asio::awaitable<void> Engine::reactAsPersonOnStrand(ChatKey chat, std::string messageID,
                                                    std::string emoji) {
  linking_.requireLinked(chat.account);
  auto message = store_->message(chat.account, chat.jid, messageID);
  if (!message) throw ParlorixError(ErrorCode::messageUnknown);
  hublet::JSONObject arguments;
  arguments.set("account", WhatsAppID::serviceAccount(chat.account));
  arguments.set("chat", message->wireChat());
  arguments.set("sender", message->wireSender());
  arguments.set("id", message->id);
  arguments.set("emoji", std::move(emoji));
  arguments.set("fromMe", message->fromMe);
  co_await whatsApp_->call<Wire::SendResult>("react", std::move(arguments));
}

asio::awaitable<std::filesystem::path> Engine::saveMediaAsPerson(ChatKey chat,
                                                                 std::string messageID,
                                                                 std::filesystem::path to) {
  co_return co_await onStrand(
      saveMediaAsPersonOnStrand(std::move(chat), std::move(messageID), std::move(to)));
}

asio::awaitable<std::filesystem::path> Engine::saveMediaAsPersonOnStrand(ChatKey chat,
                                                                         std::string messageID,
                                                                         std::filesystem::path to) {
  auto message = store_->message(chat.account, chat.jid, messageID);
  if (!message || message->isDeleted || !message->mediaRaw) {
    throw ParlorixError(ErrorCode::noMedia);
  }
  hublet::JSONObject arguments;
  arguments.set("account", WhatsAppID::serviceAccount(chat.account));
  arguments.set("raw", coding::base64Encode(*message->mediaRaw));
  arguments.set("path", to.string());
  auto reply = co_await whatsApp_->call<hublet::JSONObject>("download", std::move(arguments));
  const auto* path = reply.get("path");
  if (!path || !path->stringValue()) {
    throw WireError("decoding", "The WhatsApp service did not say where it saved the file.");
  }
  co_return std::filesystem::path(*path->stringValue());
}

// ---- The person's view of a session's chats ----

asio::awaitable<std::vector<Engine::PersonChat>> Engine::allowedChats(std::string handle) {
  // The session's chats are taken on the strand, where the sessions live;
  // the chats are read beside it.
  auto allowed = co_await sessionControl_.allowedChats(std::move(handle));
  if (!allowed) co_return std::vector<PersonChat>();
  auto work = [this, keys = std::move(*allowed)] {
    std::vector<PersonChat> chats;
    std::map<std::string, std::vector<PersonChat>> listed;
    for (const auto& key : keys) {
      auto account = listed.find(key.account);
      if (account == listed.end()) {
        std::vector<PersonChat> list;
        try {
          list = personChatsNow(key.account);
        } catch (const std::exception&) {
          continue;
        }
        account = listed.emplace(key.account, std::move(list)).first;
      }
      auto found = std::find_if(account->second.begin(), account->second.end(),
                                [&](const PersonChat& chat) { return chat.key == key; });
      if (found != account->second.end()) chats.push_back(*found);
    }
    return chats;
  };
  co_return co_await viewBeside(std::move(work));
}

}  // namespace parlorix
