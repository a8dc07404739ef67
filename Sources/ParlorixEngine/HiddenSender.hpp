// Whether a message comes from a person the person hid from agents. A message
// carries its sender twice when WhatsApp delivered it under another address
// (typically a LID): hiding either address hides the message, wherever an
// agent could see it. The person's own messages are never hidden this way.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "ParlorixEngine/Handles.hpp"
#include "ParlorixStore/Store.hpp"

namespace parlorix {

namespace hiddensender {
inline bool holds(const std::set<std::string>& hidden, const std::string& jid) {
  return hidden.contains(jid);
}
// A JID in place is looked up through a buffer the thread keeps, not a
// string made per message.
inline bool holds(const std::set<std::string>& hidden, std::string_view jid) {
  if (hidden.empty()) return false;
  thread_local std::string key;
  key.assign(jid);
  return hidden.contains(key);
}
}  // namespace hiddensender

// The same with whether a JID is hidden answered by `holds`.
template <class Message, class Holds>
bool sentByHiddenOf(const Message& message, Holds&& holds) {
  if (message.fromMe) return false;
  return holds(message.sender) || (message.rawSender && holds(*message.rawSender));
}

// `Message` is anything with `sender`, `rawSender` and `fromMe`: a stored
// message row, a view of one, or a message as the service delivered it.
template <class Message>
bool sentByHidden(const std::set<std::string>& hidden, const Message& message) {
  return sentByHiddenOf(message, [&](const auto& jid) { return hiddensender::holds(hidden, jid); });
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
