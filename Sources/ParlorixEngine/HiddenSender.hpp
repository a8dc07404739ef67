// Whether a message comes from a person the person hid from agents. A message
// carries its sender twice when WhatsApp delivered it under another address
// (typically a LID): hiding either address hides the message, wherever an
// agent could see it. The person's own messages are never hidden this way.
#pragma once

#include <optional>
#include <set>
#include <string>

#include "ParlorixEngine/Handles.hpp"
#include "ParlorixStore/Store.hpp"

namespace parlorix {

// `Message` is anything with `sender`, `rawSender` and `fromMe`: a stored
// message row or a message as the service delivered it.
template <class Message>
bool sentByHidden(const std::set<std::string>& hidden, const Message& message) {
  if (message.fromMe) return false;
  return hidden.contains(message.sender) ||
         (message.rawSender && hidden.contains(*message.rawSender));
}

// The chat's message as an agent may be shown it: none when it is not
// stored or a hidden person sent it. Reads only the store.
inline std::optional<Store::MessageRow> shownMessageIn(const Store& store, const ChatKey& key,
                                                       const std::string& id) {
  auto message = store.message(key.account, key.jid, id);
  if (message && !message->fromMe && sentByHidden(store.hiddenPeople(key.account), *message))
    message.reset();
  return message;
}

}  // namespace parlorix
