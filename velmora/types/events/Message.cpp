#include "velmora/types/events/Events.hpp"
#include "waE2E/WAWebProtobufsE2E.pb.h"

namespace velmora::types::events {

namespace {

using E2E = WAWebProtobufsE2E::Message;

// The inner message of a wrapper, sharing ownership with the whole content.
std::shared_ptr<E2E> inner(const std::shared_ptr<E2E>& owner, E2E* message) {
  return std::shared_ptr<E2E>(owner, message);
}

// Takes one future-proof wrapper off when it holds a message.
template <class Has, class Get>
bool unwrap(std::shared_ptr<E2E>& content, Has has, Get get) {
  if (!content || !(content.get()->*has)()) return false;
  auto* wrapper = (content.get()->*get)();
  if (!wrapper->has_message()) return false;
  content = inner(content, wrapper->mutable_message());
  return true;
}

}  // namespace

Message& Message::UnwrapRaw() {
  Message = RawMessage;
  if (!Message) return *this;

  if (Message->has_devicesentmessage() && Message->devicesentmessage().has_message()) {
    auto* sent = Message->mutable_devicesentmessage();
    Info.DeviceSentMeta = types::DeviceSentMeta{sent->destinationjid(), sent->phash()};
    Message = inner(Message, sent->mutable_message());
  }
  if (unwrap(Message, &E2E::has_botinvokemessage, &E2E::mutable_botinvokemessage)) {
    IsBotInvoke = true;
  }
  if (unwrap(Message, &E2E::has_ephemeralmessage, &E2E::mutable_ephemeralmessage)) {
    IsEphemeral = true;
  }
  if (unwrap(Message, &E2E::has_viewoncemessage, &E2E::mutable_viewoncemessage)) {
    IsViewOnce = true;
  }
  if (unwrap(Message, &E2E::has_viewoncemessagev2, &E2E::mutable_viewoncemessagev2)) {
    IsViewOnce = true;
    IsViewOnceV2 = true;
  }
  if (unwrap(Message, &E2E::has_viewoncemessagev2extension,
             &E2E::mutable_viewoncemessagev2extension)) {
    IsViewOnce = true;
    IsViewOnceV2 = true;
    IsViewOnceV2Extension = true;
  }
  if (unwrap(Message, &E2E::has_lottiestickermessage, &E2E::mutable_lottiestickermessage)) {
    IsLottieSticker = true;
  }
  if (unwrap(Message, &E2E::has_documentwithcaptionmessage,
             &E2E::mutable_documentwithcaptionmessage)) {
    IsDocumentWithCaption = true;
  }
  if (unwrap(Message, &E2E::has_editedmessage, &E2E::mutable_editedmessage)) {
    IsEdit = true;
  }
  // The wrapper's context info (message secret, thread data) belongs to the
  // content it carries.
  if (Message != RawMessage && !Message->has_messagecontextinfo() &&
      RawMessage->has_messagecontextinfo()) {
    *Message->mutable_messagecontextinfo() = RawMessage->messagecontextinfo();
  }
  return *this;
}

}  // namespace velmora::types::events
