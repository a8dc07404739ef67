// The client's own events as bridge events: connection states, contact
// changes, messages, group names, history and receipts. Messages, chats and
// receipts are kept until the application confirms them (emitKept), history
// notifications until their history is kept; all of it runs on the client's
// strand, before the client answers the node.
#include "velmora/types/events/AppStateEvents.hpp"
#include "vozudede/Bridge.hpp"
#include "vozudede/Convert.hpp"
#include "waHistorySync/WAWebProtobufsHistorySync.pb.h"
#include "waWeb/WAWebProtobufsWeb.pb.h"

namespace vozudede {

namespace events = velmora::types::events;
namespace types = velmora::types;

namespace {

JSON accountState(const std::string& account, const std::string& detail, const std::string& state) {
  return JSON::object(
      {{"account", account}, {"detail", detail}, {"state", state}, {"type", "account_state"}});
}

JSON chatsEvent(const std::string& account, JSON::Array chats) {
  return JSON(
      JSONObject({{"type", "chats"}, {"account", account}, {"chats", JSON(std::move(chats))}}));
}

JSON messagesEvent(const std::string& account, const std::string& source, JSON::Array messages) {
  return JSON(JSONObject({{"type", "messages"},
                          {"account", account},
                          {"source", source},
                          {"messages", JSON(std::move(messages))}}));
}

}  // namespace

void Bridge::handleEvent(const std::shared_ptr<Account>& account, const events::Event& event) {
  std::string id = accountID(*account);
  if (id.empty()) return;
  if (std::any_cast<events::Connected>(&event)) {
    emit(accountState(id, "", "connected"));
    resumeHistory(id, *account);
  } else if (std::any_cast<events::Disconnected>(&event)) {
    emit(accountState(id, "", "disconnected"));
  } else if (auto e = std::any_cast<events::KeepAliveTimeout>(&event)) {
    emit(accountState(id, say("keep-alive timed out %d times", e->ErrorCount), "disconnected"));
  } else if (auto e = std::any_cast<events::LoggedOut>(&event)) {
    forget(id);
    emit(accountState(id, e->Reason.String(), "logged_out"));
  } else if (auto e = std::any_cast<events::ConnectFailure>(&event)) {
    emit(accountState(id, say("%s %s", e->Reason.String(), e->Message), "connect_failure"));
  } else if (std::any_cast<events::ClientOutdated>(&event)) {
    emit(accountState(id, "WhatsApp rejected this version of the bridge as outdated",
                      "client_outdated"));
  } else if (auto e = std::any_cast<events::TemporaryBan>(&event)) {
    emit(accountState(id, e->String(), "temporarily_banned"));
  } else if (std::any_cast<events::StreamReplaced>(&event)) {
    emit(accountState(id, "another connection is using this WhatsApp link", "stream_replaced"));
  } else if (std::any_cast<events::PushName>(&event) ||
             std::any_cast<events::BusinessName>(&event) ||
             std::any_cast<events::Contact>(&event)) {
    emit(JSON::object({{"account", id}, {"type", "contacts_changed"}}));
  } else if (auto e = std::any_cast<events::Message>(&event)) {
    if (e->Info.IsFromMe && e->Message && e->Message->has_protocolmessage() &&
        e->Message->protocolmessage().has_historysyncnotification())
      keepHistoryNotice(id, e->Message->protocolmessage().historysyncnotification());
    if (auto record = convertMessage(Context(), *account, *e)) {
      JSON::Array list;
      list.push_back(JSON(std::move(*record)));
      emitKept(messagesEvent(id, "live", std::move(list)));
    }
  } else if (auto e = std::any_cast<events::GroupInfo>(&event)) {
    if (e->Name) {
      JSON::Array list;
      list.push_back(JSON(chatInfo(e->JID.String(), e->Name->Name, true)));
      emitKept(chatsEvent(id, std::move(list)));
    }
  } else if (auto e = std::any_cast<events::JoinedGroup>(&event)) {
    JSON::Array list;
    list.push_back(JSON(chatInfo(e->JID.String(), e->Name, true)));
    emitKept(chatsEvent(id, std::move(list)));
  } else if (auto e = std::any_cast<events::HistorySync>(&event)) {
    handleHistorySync(Context(), account, *e);
  } else if (auto e = std::any_cast<events::Receipt>(&event)) {
    emitReceipt(Context(), account, *e);
  }
}

void Bridge::handleHistorySync(const Context& ctx, const std::shared_ptr<Account>& account,
                               const events::HistorySync& event) {
  std::string id = accountID(*account);
  static const WAWebProtobufsHistorySync::HistorySync empty;
  const auto& payload = event.Data ? *event.Data : empty;
  auto mappings = historyMappings(payload);
  if (!mappings.empty()) {
    try {
      account->putLIDMappings(ctx, mappings);
    } catch (...) {
      emit(JSON::object({{"level", "warning"},
                         {"message", say("could not store %d LID mappings from history: %v",
                                         mappings.size(), errorText(std::current_exception()))},
                         {"module", "vozudede"},
                         {"type", "log"}}));
    }
  }
  JSON::Array chats;
  for (const auto& conversation : payload.conversations()) {
    JID parsedID;
    try {
      parsedID = types::ParseJID(conversation.id());
    } catch (...) {
      continue;
    }
    if (parsedID.Server == types::NewsletterServer) continue;
    if (parsedID.Server == types::BroadcastServer && parsedID.User == "status") continue;
    bool isGroup = parsedID.Server == types::GroupServer;
    JID chat;
    if (isGroup) {
      chat = parsedID;
    } else {
      JID pn;
      try {
        pn = types::ParseJID(conversation.pnjid());
      } catch (...) {
        pn = JID();
      }
      if (pn.Server == types::LegacyUserServer) pn.Server = std::string(types::DefaultUserServer);
      chat = pnFor(ctx, *account, parsedID, pn);
    }
    const std::string& name =
        conversation.name().empty() ? conversation.displayname() : conversation.name();
    chats.push_back(JSON(chatInfo(chat.String(), name, isGroup, conversation.unreadcount(),
                                  conversation.archived())));
    JSON::Array records;
    for (const auto& entry : conversation.messages()) {
      std::optional<JSONObject> record;
      try {
        auto message = account->parseWebMessage(parsedID, entry.message());
        record = convertMessage(ctx, *account, message);
      } catch (...) {
        continue;
      }
      if (record) records.push_back(JSON(std::move(*record)));
    }
    if (!records.empty()) emitKept(messagesEvent(id, "history", std::move(records)));
  }
  if (!chats.empty()) emitKept(chatsEvent(id, std::move(chats)));
  emit(JSON::object({{"account", id},
                     {"progress", static_cast<double>(payload.progress())},
                     {"syncType", syncTypeName(payload.synctype())},
                     {"type", "history_progress"}}));
  // Everything it brought is kept: the notification is done with.
  if (event.Notification) forgetHistoryNotice(*event.Notification);
}

void Bridge::emitReceipt(const Context& ctx, const std::shared_ptr<Account>& account,
                         const events::Receipt& receipt) {
  JID chat = receipt.Chat;
  if (!receipt.IsGroup) {
    const JID& alternate = receipt.IsFromMe ? receipt.RecipientAlt : receipt.SenderAlt;
    chat = pnFor(ctx, *account, receipt.Chat, alternate);
  }
  JSON::Array ids;
  for (const auto& messageID : receipt.MessageIDs)
    ids.push_back(JSON(messageID));
  emitKept(JSON::object({{"account", accountID(*account)},
                         {"chat", chat.String()},
                         {"fromMe", receipt.IsFromMe},
                         {"ids", JSON(std::move(ids))},
                         {"receiptType", receipt.Type},
                         {"timestamp", static_cast<double>(velmora::Unix(receipt.Timestamp))},
                         {"type", "receipt"}}));
}

}  // namespace vozudede
