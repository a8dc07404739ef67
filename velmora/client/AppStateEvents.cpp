// Turning decoded app-state mutations into the client's own store updates
// and into events for the application.
#include "velmora/types/events/AppStateEvents.hpp"
#include "velmora/appstate/Processor.hpp"
#include "velmora/client/AppStateSync.hpp"
#include "velmora/client/Client.hpp"
#include "velmora/client/MessageSender.hpp"
#include "velmora/util/Format.hpp"

namespace velmora {

using appstate::Mutation;
using appstate::WAPatchName;
using types::events::Event;
namespace events = types::events;
namespace sync = WAWebProtobufSyncAction;

namespace {

// Yields an empty JID for text that does not parse, so one malformed index part does not abort the
// whole batch of mutations.
JID parseOrEmpty(const std::string& text) {
  try {
    return types::ParseJID(text);
  } catch (...) {
    return JID{};
  }
}

// Splits the batch in one pass, moving the other mutations out in their original order. A contact
// needs its JID in the second index part; shorter ones stay with the others. A contact without an
// action yields empty names through the default instance.
std::pair<std::vector<Mutation>, std::vector<store::ContactEntry>> filterContacts(
    std::vector<Mutation> mutations) {
  std::vector<Mutation> others;
  std::vector<store::ContactEntry> contacts;
  others.reserve(mutations.size());
  for (auto& mutation : mutations) {
    if (mutation.Index.size() >= 2 && mutation.Index[0] == "contact") {
      const auto& action = mutation.Action ? mutation.Action->contactaction()
                                           : sync::ContactAction::default_instance();
      contacts.push_back({parseOrEmpty(mutation.Index[1]), action.firstname(), action.fullname()});
    } else {
      others.push_back(std::move(mutation));
    }
  }
  return {std::move(others), std::move(contacts)};
}

// Copies the chosen part of the action into its own shared object, so an event stays valid after
// the mutation is gone. The mutation's Action must not be null; applyMutation checks this before
// using it.
template <class A>
std::shared_ptr<A> actionOf(const Mutation& mutation,
                            const A& (sync::SyncActionValue::*get)() const) {
  return std::make_shared<A>(((*mutation.Action).*get)());
}

}  // namespace

// Runs the store updates for the batch and appends events if the caller wants them. A null events
// pointer silences only the events: applyMutation still runs for each remaining mutation. A failed
// bulk contact insert is thrown, and applyPatches then forgets the collection's version, whereas
// store failures inside applyMutation are only logged.
void AppStateSync::collectEvents(const Context& ctx, const WAPatchName& name,
                                 std::vector<Mutation> mutations, bool fullSync,
                                 std::vector<Event>* events) {
  // With events enabled on a full sync, contacts must go through applyMutation one by one, as the
  // bulk insert produces no events.
  if (name == appstate::WAPatchCriticalUnblockLow && fullSync &&
      !client_.EmitAppStateEventsOnFullSync) {
    auto [others, contacts] = filterContacts(std::move(mutations));
    client_.Log->Debugf("Mass inserting app state snapshot with %d contacts into the store",
                        contacts.size());
    try {
      client_.Store->Contacts->PutAllContactNames(ctx, std::move(contacts));
    } catch (...) {
      throw util::errorf("failed to update contact store with data from snapshot: %v",
                         std::current_exception());
    }
    // The contacts are already stored, so the loop below must not see them again.
    mutations = std::move(others);
  }
  for (const auto& mutation : mutations) {
    // The general event goes out before the specific one for the same mutation, and also for kinds
    // that applyMutation does not know.
    if (events && mutation.Operation == WAWebProtobufsServerSync::SyncdMutation::SET)
      events->push_back(events::AppState{mutation.Index, mutation.Action});
    auto event = applyMutation(ctx, name, fullSync, mutation);
    if (events && event) events->push_back(std::move(*event));
  }
}

// Applies one mutation to the store and returns its specific event, if it has one. The first index
// part selects the kind and the remaining parts hold its arguments, at positions that differ
// between kinds. Unknown kinds, and known ones whose index fails a length check, fall through the
// chain and return nothing.
std::optional<Event> AppStateSync::applyMutation(const Context& ctx, const WAPatchName& name,
                                                 bool fullSync, const Mutation& mutation) {
  const bool set = mutation.Operation == WAWebProtobufsServerSync::SyncdMutation::SET;
  if (client_.AppStateDebugLogs)
    client_.Log->Debugf(
        "Received app state mutation patch_name=%s patch_version=%d operation=%s version=%d "
        "index=%s index_mac=%x value_mac=%x",
        name, mutation.PatchVersion, set ? "SET" : "REMOVE", mutation.Version,
        [&] {
          std::string joined;
          for (const auto& part : mutation.Index)
            joined += (joined.empty() ? "" : ",") + part;
          return "[" + joined + "]";
        }(),
        mutation.IndexMAC, mutation.ValueMAC);

  const auto& index = mutation.Index;
  // Handled before the check that drops removals, because removing the salt has an effect of its
  // own: the stored salt is cleared. A failure is logged and the sync goes on.
  if (index.size() == 1 && index[0] == "nct_salt_sync") {
    try {
      if (set) {
        const auto& salt = mutation.Action->nctsaltsyncaction().salt();
        client_.sender_->storeNCTSalt(ctx, binary::Bytes(salt.begin(), salt.end()));
      } else {
        client_.sender_->clearNCTSalt(ctx);
      }
    } catch (...) {
      client_.Log->Warnf("Failed to update NCT salt from app state mutation: %v",
                         std::current_exception());
    }
    return std::nullopt;
  }
  // Everything below may rely on a set operation, a first index part and a non-null action.
  if (!set || index.empty() || !mutation.Action) return std::nullopt;

  // Only meaningful for kinds that keep a JID in the second part. The label kinds hold a label ID
  // there and parse their JID from the third part instead.
  const JID chat = index.size() >= 2 ? parseOrEmpty(index[1]) : JID{};
  const auto& action = *mutation.Action;
  const Time ts = UnixMilliTime(action.timestamp());
  std::optional<Event> out;
  std::exception_ptr storeFailure;
  // Keeps a store failure for the log at the end, so that the event is still returned to the
  // application.
  auto storeUpdate = [&](const auto& fn) {
    try {
      fn();
    } catch (...) {
      storeFailure = std::current_exception();
    }
  };
  // Every action event carries its time, its action and where it came from.
  auto stamped = [&](auto event, auto get) {
    event.Timestamp = ts;
    event.Action = actionOf(mutation, get);
    event.FromFullSync = fullSync;
    return event;
  };
  auto chatAction = [&](auto event, auto get) {
    event = stamped(std::move(event), get);
    event.JID = chat;
    return event;
  };
  // Reads index parts 2 to 4, so callers must first check for at least five. For example, star,
  // chat, ABC, 1, 0 gives message ABC, sent by the own account, with SenderJID left unset because
  // the last part is "0".
  auto messageAction = [&](auto event, auto get) {
    event.ChatJID = chat;
    if (index[4] != "0") event.SenderJID = parseOrEmpty(index[4]);
    event.IsFromMe = index[3] == "1";
    event.MessageID = index[2];
    return stamped(std::move(event), get);
  };
  const std::string& kind = index[0];
  if (kind == "mute") {
    out = chatAction(events::Mute{}, &sync::SyncActionValue::muteaction);
    if (client_.Store->ChatSettings)
      storeUpdate([&] {
        const auto& mute = action.muteaction();
        // A default time stands for not muted and is stored even if the action carries an end
        // time. When muted, an end of -1 becomes MutedForever, and 1700000000000 becomes that
        // instant in milliseconds.
        Time until{};
        if (mute.muted())
          until = mute.muteendtimestamp() < 0 ? store::MutedForever
                                              : UnixMilliTime(mute.muteendtimestamp());
        client_.Store->ChatSettings->PutMutedUntil(ctx, chat, until);
      });
  } else if (kind == "star" && index.size() >= 5) {
    out = messageAction(events::Star{}, &sync::SyncActionValue::staraction);
  } else if (kind == "pin_v1") {
    out = chatAction(events::Pin{}, &sync::SyncActionValue::pinaction);
    if (client_.Store->ChatSettings)
      storeUpdate(
          [&] { client_.Store->ChatSettings->PutPinned(ctx, chat, action.pinaction().pinned()); });
  } else if (kind == "archive") {
    out = chatAction(events::Archive{}, &sync::SyncActionValue::archivechataction);
    if (client_.Store->ChatSettings)
      storeUpdate([&] {
        client_.Store->ChatSettings->PutArchived(ctx, chat, action.archivechataction().archived());
      });
  } else if (kind == "contact") {
    out = chatAction(events::Contact{}, &sync::SyncActionValue::contactaction);
    if (client_.Store->Contacts)
      storeUpdate([&] {
        client_.Store->Contacts->PutContactName(ctx, chat, action.contactaction().firstname(),
                                                action.contactaction().fullname());
      });
  } else if (kind == "clearChat") {
    auto event = chatAction(events::ClearChat{}, &sync::SyncActionValue::clearchataction);
    // The media flag is the fourth part here but the third for deleteChat. A missing part counts
    // as false.
    event.DeleteMedia = index.size() > 3 && index[3] == "1";
    out = std::move(event);
  } else if (kind == "deleteChat") {
    auto event = chatAction(events::DeleteChat{}, &sync::SyncActionValue::deletechataction);
    event.DeleteMedia = index.size() > 2 && index[2] == "1";
    out = std::move(event);
  } else if (kind == "label_jid" && index.size() >= 3) {
    // Built without chatAction, which would take the label ID in the second part for the chat.
    auto event =
        stamped(events::LabelAssociationChat{}, &sync::SyncActionValue::labelassociationaction);
    event.JID = parseOrEmpty(index[2]);
    event.LabelID = index[1];
    out = std::move(event);
  } else if (kind == "label_edit" && index.size() >= 2) {
    auto event = stamped(events::LabelEdit{}, &sync::SyncActionValue::labeleditaction);
    event.LabelID = index[1];
    out = std::move(event);
  } else if (kind == "label_message" && index.size() >= 6) {
    auto event =
        stamped(events::LabelAssociationMessage{}, &sync::SyncActionValue::labelassociationaction);
    event.JID = parseOrEmpty(index[2]);
    event.LabelID = index[1];
    event.MessageID = index[3];
    out = std::move(event);
  } else if (kind == "markChatAsRead") {
    out = chatAction(events::MarkChatAsRead{}, &sync::SyncActionValue::markchatasreadaction);
  } else if (kind == "userStatusMute") {
    out = chatAction(events::UserStatusMute{}, &sync::SyncActionValue::userstatusmuteaction);
  } else if (kind == "setting_pushName") {
    out = stamped(events::PushNameSetting{}, &sync::SyncActionValue::pushnamesetting);
    // Changed in memory before saving. If Save fails, the new name stays in use for this run and
    // the event is still returned.
    client_.Store->PushName = action.pushnamesetting().name();
    try {
      client_.Store->Save(ctx);
    } catch (...) {
      client_.Log->Errorf("Failed to save device store after updating push name: %v",
                          std::current_exception());
    }
  } else if (kind == "deleteMessageForMe" && index.size() >= 5) {
    out = messageAction(events::DeleteForMe{}, &sync::SyncActionValue::deletemessageformeaction);
  } else if (kind == "setting_unarchiveChats") {
    out = stamped(events::UnarchiveChatsSetting{}, &sync::SyncActionValue::unarchivechatssetting);
  } else if (kind == "wasa_root_secret" && index.size() >= 2) {
    // Updates the store only and returns no event. The secrets are written before the chosen ID,
    // so a failed write leaves the old ID in place instead of one whose secret was not stored.
    storeUpdate([&] {
      const JID bot = chat;
      const auto& secrets = action.wasarootsecretaction().secrets();
      std::vector<store::MessageSecretInsert> inserts;
      std::vector<std::string> ids;
      for (const auto& entry : secrets) {
        // Filed under the bot as chat and the account's own LID as sender.
        inserts.push_back({bot, client_.Store->GetLID(), entry.id(),
                           binary::Bytes(entry.rootsecret().begin(), entry.rootsecret().end())});
        ids.push_back(entry.id());
      }
      client_.Store->MsgSecrets->PutMessageSecrets(ctx, inserts);
      if (client_.Store->ChatSettings) {
        // Picks the entry with status 1 and the highest epoch; on a tie the earlier one stays.
        // With epochs 3, 5 and 4, where only the 5 has another status, the 4 wins. Without a match
        // an empty ID is stored.
        const sync::WASARootSecretAction_RootSecretEntry* best = nullptr;
        for (const auto& entry : secrets)
          if (entry.status() == 1 && (!best || entry.epoch() > best->epoch())) best = &entry;
        client_.Store->ChatSettings->PutWASARootSecretID(ctx, bot,
                                                         best ? best->id() : std::string());
      }
      std::string joined;
      for (const auto& id : ids)
        joined += (joined.empty() ? "" : " ") + id;
      client_.Log->Debugf("Stored WASA root secrets from app state ids=[%s] bot_jid=%s", joined,
                          bot);
    });
  }
  if (storeFailure)
    client_.Log->Errorf("Failed to update device store after app state mutation: %v", storeFailure);
  return out;
}

}  // namespace velmora
