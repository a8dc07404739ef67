/*
 * Turns message metadata into text: the source of a message, and the name of a receipt type.
 */
#include "velmora/types/Message.hpp"

#include "velmora/util/Format.hpp"

namespace velmora::types {

std::string MessageSource::SourceString() const {
  if (Sender != Chat) return Sender.String() + " in " + Chat.String();
  return Chat.String();
}

std::string ReceiptTypeGoString(const ReceiptType& type) {
  if (type == ReceiptTypeDelivered) return "types.ReceiptTypeDelivered";
  if (type == ReceiptTypeRead) return "types.ReceiptTypeRead";
  if (type == ReceiptTypePlayed) return "types.ReceiptTypePlayed";
  if (type == ReceiptTypeReadSelf) return "types.ReceiptTypeReadSelf";
  // Any other type keeps its text visible in the result, so "sender" is shown as a quoted argument
  // of types.ReceiptType.
  return "types.ReceiptType(" + util::quote(type) + ")";
}

}  // namespace velmora::types
