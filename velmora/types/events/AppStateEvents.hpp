/*
 * Defines the event records for app-state changes. Three templates hold what chat, message and
 * setting actions have in common, and each concrete event derives from one of them with its own
 * protobuf action type. The actions are held by shared_ptr, so copies of an event share the same
 * action object. FromFullSync travels with each action event, so a handler can treat changes
 * replayed by a full sync differently from single ones.
 */
#pragma once

// Events of app-state sync: one per decoded mutation, and the actions the
// client understands.

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "velmora/types/JID.hpp"
#include "velmora/util/Time.hpp"

namespace google::protobuf {
class Descriptor;
class Reflection;
}  // namespace google::protobuf

namespace WAWebProtobufSyncAction {
// Declarations suffice because the classes appear here only as template arguments and shared_ptr
// targets; a handler that reads an action must include the protobuf header.
class SyncActionValue;
class ArchiveChatAction;
class ClearChatAction;
class ContactAction;
class DeleteChatAction;
class DeleteMessageForMeAction;
class LabelAssociationAction;
class LabelEditAction;
class MarkChatAsReadAction;
class MuteAction;
class PinAction;
class PushNameSetting;
class StarAction;
class UnarchiveChatsSetting;
class UserStatusMuteAction;
}  // namespace WAWebProtobufSyncAction

namespace velmora::types::events {

// One decoded app-state mutation. It stands for its sync action value: the
// protobuf operations below act on that value.
struct AppState {
  std::vector<std::string> Index;
  // The member has the name of its class, so the type is written with its namespace. The pointer
  // may be null, which Reset() and String() check for.
  std::shared_ptr<WAWebProtobufSyncAction::SyncActionValue> SyncActionValue;

  const google::protobuf::Descriptor* GetDescriptor() const;
  const google::protobuf::Reflection* GetReflection() const;
  void Reset();
  // The value's text form; empty without a value.
  std::string String() const;
};

struct AppStateSyncComplete {
  std::string Name;
  std::uint64_t Version = 0;
  bool Recovery = false;
};

struct AppStateSyncError {
  std::string Name;
  // Null by default; std::rethrow_exception() requires a non-null pointer, so test it before
  // rethrowing.
  std::exception_ptr Error;
  bool FullSync = false;
};

// A chat-level action.
template <class A>
struct ChatAction {
  // The prefix is needed because the member itself is named JID.
  types::JID JID;
  Time Timestamp;
  std::shared_ptr<A> Action;
  bool FromFullSync = false;
};

// The empty structs below give each action an event type of its own. std::any matches the exact
// type, so a handler must ask for Mute and not for its ChatAction base.
struct Mute : ChatAction<WAWebProtobufSyncAction::MuteAction> {};
struct Pin : ChatAction<WAWebProtobufSyncAction::PinAction> {};
struct Archive : ChatAction<WAWebProtobufSyncAction::ArchiveChatAction> {};
struct Contact : ChatAction<WAWebProtobufSyncAction::ContactAction> {};
struct MarkChatAsRead : ChatAction<WAWebProtobufSyncAction::MarkChatAsReadAction> {};
struct UserStatusMute : ChatAction<WAWebProtobufSyncAction::UserStatusMuteAction> {};

// DeleteMedia sits beside the action, not in it, so code that builds this event has to set it
// separately.
struct ClearChat : ChatAction<WAWebProtobufSyncAction::ClearChatAction> {
  bool DeleteMedia = false;
};
struct DeleteChat : ChatAction<WAWebProtobufSyncAction::DeleteChatAction> {
  bool DeleteMedia = false;
};

// A message-level action.
template <class A>
struct MessageAction {
  // A message is identified by chat, sender, direction and ID together, whereas a ChatAction needs
  // a single JID.
  types::JID ChatJID;
  types::JID SenderJID;
  bool IsFromMe = false;
  std::string MessageID;
  Time Timestamp;
  std::shared_ptr<A> Action;
  bool FromFullSync = false;
};

struct Star : MessageAction<WAWebProtobufSyncAction::StarAction> {};
struct DeleteForMe : MessageAction<WAWebProtobufSyncAction::DeleteMessageForMeAction> {};

// Concerns the label itself, so it has a LabelID but no JID, unlike the two association events
// below.
struct LabelEdit {
  Time Timestamp;
  std::string LabelID;
  std::shared_ptr<WAWebProtobufSyncAction::LabelEditAction> Action;
  bool FromFullSync = false;
};

struct LabelAssociationChat {
  types::JID JID;
  Time Timestamp;
  std::string LabelID;
  std::shared_ptr<WAWebProtobufSyncAction::LabelAssociationAction> Action;
  bool FromFullSync = false;
};

// Has the same action type as LabelAssociationChat, so the event type and MessageID are what mark
// the label as belonging to one message.
struct LabelAssociationMessage {
  types::JID JID;
  Time Timestamp;
  std::string LabelID;
  std::string MessageID;
  std::shared_ptr<WAWebProtobufSyncAction::LabelAssociationAction> Action;
  bool FromFullSync = false;
};

// An own setting.
template <class A>
struct SettingAction {
  Time Timestamp;
  std::shared_ptr<A> Action;
  bool FromFullSync = false;
};

// The base's argument is the protobuf class of the same name in another namespace, so the
// qualifier has to stay.
struct PushNameSetting : SettingAction<WAWebProtobufSyncAction::PushNameSetting> {};
struct UnarchiveChatsSetting : SettingAction<WAWebProtobufSyncAction::UnarchiveChatsSetting> {};

}  // namespace velmora::types::events
