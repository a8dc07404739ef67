/*
 * Forwards protobuf-style operations from an app-state event to the sync action value it holds.
 */
#include "velmora/types/events/AppStateEvents.hpp"
#include "waSyncAction/WAWebProtobufSyncAction.pb.h"

namespace velmora::types::events {

// Descriptor and reflection belong to the type, so both work without a value.
const google::protobuf::Descriptor* AppState::GetDescriptor() const {
  return WAWebProtobufSyncAction::SyncActionValue::descriptor();
}

const google::protobuf::Reflection* AppState::GetReflection() const {
  return WAWebProtobufSyncAction::SyncActionValue::GetReflection();
}

void AppState::Reset() {
  // Clears the shared object in place, so other holders see it emptied too; Index is kept.
  if (SyncActionValue) SyncActionValue->Clear();
}

std::string AppState::String() const {
  return SyncActionValue ? SyncActionValue->ShortDebugString() : std::string();
}

}  // namespace velmora::types::events
