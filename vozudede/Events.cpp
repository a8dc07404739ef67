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

std::string chatsEvent(const std::string& account, std::vector<Wire::Chat> chats) {
  return Wire::eventText(Wire::Event::Chats{account, std::move(chats)});
}

std::string messagesEvent(const std::string& account, const std::string& source,
                          std::vector<Wire::Message> messages) {
  return Wire::eventText(Wire::Event::Messages{account, source, std::move(messages)});
}

// A receipt as the service sends it: the time it was given comes after the
// keys the application reads.
struct ReceiptObject : Wire::Event::Receipt {
  std::int64_t timestamp = 0;
};
// Boost.Describe knows only what is named here: a field added to the struct must join this list
// too, or code working from the description will miss it.
BOOST_DESCRIBE_STRUCT(ReceiptObject, (Wire::Event::Receipt), (timestamp))

}  // namespace

// Sent through emit rather than emitKept: a state is not held for the application's confirmation.
void Bridge::emitAccountState(const std::string& account, const std::string& state,
                              const std::string& detail) {
  emit(Wire::eventObject(Wire::Event::AccountState{account, state, detail}));
}

// A pointer any_cast matches only the exact type held and gives null otherwise, so at most one
// branch runs, and an event of a type not listed here passes without effect.
void Bridge::handleEvent(const std::shared_ptr<Account>& account, const events::Event& event) {
  std::string id = accountID(*account);
  // What is sent below is addressed by this ID, so with an empty one the event is dropped whole, a
  // history notification included.
  if (id.empty()) return;
  if (std::any_cast<events::Connected>(&event)) {
    emitAccountState(id, "connected");
    // The connected state goes out first, so anything that resuming emits comes after it.
    resumeHistory(id, *account);
  } else if (std::any_cast<events::Disconnected>(&event)) {
    emitAccountState(id, "disconnected");
  } else if (auto e = std::any_cast<events::KeepAliveTimeout>(&event)) {
    // Reported as the same state as a disconnection; only the detail tells them apart. An
    // ErrorCount of 3 reads "keep-alive timed out 3 times".
    emitAccountState(id, "disconnected", say("keep-alive timed out %d times", e->ErrorCount));
  } else if (auto e = std::any_cast<events::LoggedOut>(&event)) {
    // The ID was copied at the top, so the event below can still name the account after it is
    // forgotten.
    forget(id);
    emitAccountState(id, "logged_out", e->Reason.String());
  } else if (auto e = std::any_cast<events::ConnectFailure>(&event)) {
    emitAccountState(id, "connect_failure", say("%s %s", e->Reason.String(), e->Message));
  } else if (std::any_cast<events::ClientOutdated>(&event)) {
    emitAccountState(id, "client_outdated",
                     "WhatsApp rejected this version of the bridge as outdated");
  } else if (auto e = std::any_cast<events::TemporaryBan>(&event)) {
    emitAccountState(id, "temporarily_banned", e->String());
  } else if (std::any_cast<events::StreamReplaced>(&event)) {
    emitAccountState(id, "stream_replaced", "another connection is using this WhatsApp link");
  } else if (std::any_cast<events::PushName>(&event) ||
             std::any_cast<events::BusinessName>(&event) ||
             std::any_cast<events::Contact>(&event)) {
    // Three kinds of change become one signal that carries no names, only the account whose
    // contacts should be read again.
    emit(Wire::eventObject(Wire::Event::ContactsChanged{id}));
  } else if (auto e = std::any_cast<events::Message>(&event)) {
    // Done before the conversion below, so the notification is kept whether or not the message
    // also yields a record. Only one in a message from the account itself counts.
    if (e->Info.IsFromMe && e->Message && e->Message->has_protocolmessage() &&
        e->Message->protocolmessage().has_historysyncnotification())
      keepHistoryNotice(id, e->Message->protocolmessage().historysyncnotification());
    if (auto record = convertMessage(Context(), *account, *e)) {
      // Filled with push_back because an initializer list would copy the record instead of moving
      // it.
      std::vector<Wire::Message> one;
      one.push_back(std::move(*record));
      emitKept(messagesEvent(id, "live", std::move(one)));
    }
  } else if (auto e = std::any_cast<events::GroupInfo>(&event)) {
    // A group event can report other changes too; without a new name there is nothing to tell
    // here.
    if (e->Name) emitKept(chatsEvent(id, {chatInfo(e->JID.String(), e->Name->Name, true)}));
  } else if (auto e = std::any_cast<events::JoinedGroup>(&event)) {
    emitKept(chatsEvent(id, {chatInfo(e->JID.String(), e->Name, true)}));
  } else if (auto e = std::any_cast<events::HistorySync>(&event)) {
    handleHistorySync(Context(), account, *e);
  } else if (auto e = std::any_cast<events::Receipt>(&event)) {
    emitReceipt(Context(), account, *e);
  }
}

// The order matters: LID mappings are stored before chats are resolved to phone addresses, and the
// notification is forgotten last. If keeping an event throws on the way, that last step isn't
// reached and the notification stays.
void Bridge::handleHistorySync(const Context& ctx, const std::shared_ptr<Account>& account,
                               const events::HistorySync& event) {
  std::string id = accountID(*account);
  // Stands in for missing Data, so the rest needs no null check: the loop finds no conversations,
  // yet progress is still reported and the notification forgotten.
  static const WAWebProtobufsHistorySync::HistorySync empty;
  const auto& payload = event.Data ? *event.Data : empty;
  auto mappings = historyMappings(payload);
  if (!mappings.empty()) {
    // A failure here costs only the mappings: it is logged, and the chats and messages still go
    // out.
    try {
      account->putLIDMappings(ctx, mappings);
    } catch (...) {
      emit(Wire::eventObject(
          Wire::Event::Log{"warning", "vozudede",
                           say("could not store %d LID mappings from history: %v", mappings.size(),
                               errorText(std::current_exception()))}));
    }
  }
  std::vector<Wire::Chat> chats;
  for (const auto& conversation : payload.conversations()) {
    JID parsedID;
    // A conversation whose address can't be parsed is skipped together with its messages.
    try {
      parsedID = types::ParseJID(conversation.id());
    } catch (...) {
      continue;
    }
    // Newsletters and the status broadcast are left out; any other broadcast address goes on as a
    // chat that is not a group.
    if (parsedID.Server == types::NewsletterServer) continue;
    if (parsedID.Server == types::BroadcastServer && parsedID.User == "status") continue;
    bool isGroup = parsedID.Server == types::GroupServer;
    JID chat;
    if (isGroup) {
      chat = parsedID;
    } else {
      // The phone address is only a hint for pnFor: when it is missing or unreadable, an empty JID
      // is passed instead.
      JID pn;
      try {
        pn = types::ParseJID(conversation.pnjid());
      } catch (...) {
        pn = JID();
      }
      // Moved to the default server so that one number doesn't turn up under two addresses.
      if (pn.Server == types::LegacyUserServer) pn.Server = std::string(types::DefaultUserServer);
      chat = pnFor(ctx, *account, parsedID, pn);
    }
    // Both sides are stored strings, so the reference binds without a copy. With both empty, the
    // chat goes out with an empty name.
    const std::string& name =
        conversation.name().empty() ? conversation.displayname() : conversation.name();
    chats.push_back(chatInfo(chat.String(), name, isGroup, conversation.unreadcount(),
                             conversation.archived()));
    std::vector<Wire::Message> records;
    // An unreadable message is left out alone and the others of its conversation still count.
    // Parsing takes the address as history gave it, not the resolved one.
    for (const auto& entry : conversation.messages()) {
      std::optional<Wire::Message> record;
      try {
        auto message = account->parseWebMessage(parsedID, entry.message());
        record = convertMessage(ctx, *account, message);
      } catch (...) {
        continue;
      }
      if (record) records.push_back(std::move(*record));
    }
    // One event for each conversation that has records; one without any still appears in the chats
    // event below.
    if (!records.empty()) emitKept(messagesEvent(id, "history", std::move(records)));
  }
  if (!chats.empty()) emitKept(chatsEvent(id, std::move(chats)));
  emit(Wire::eventObject(
      Wire::Event::HistoryProgress{id, syncTypeName(payload.synctype()), payload.progress()}));
  // Everything it brought is kept: the notification is done with.
  if (event.Notification) forgetHistoryNotice(*event.Notification);
}

void Bridge::emitReceipt(const Context& ctx, const std::shared_ptr<Account>& account,
                         const events::Receipt& receipt) {
  JID chat = receipt.Chat;
  if (!receipt.IsGroup) {
    // In a direct chat the other party's second address is wanted: the recipient's when the
    // receipt is our own, otherwise the sender's. A group's address is used as it stands.
    const JID& alternate = receipt.IsFromMe ? receipt.RecipientAlt : receipt.SenderAlt;
    chat = pnFor(ctx, *account, receipt.Chat, alternate);
  }
  ReceiptObject object;
  object.account = accountID(*account);
  object.chat = chat.String();
  object.ids = receipt.MessageIDs;
  object.receiptType = receipt.Type;
  object.fromMe = receipt.IsFromMe;
  object.timestamp = exactSeconds(velmora::Unix(receipt.Timestamp));
  emitKept(Wire::eventText(object));
}

}  // namespace vozudede
