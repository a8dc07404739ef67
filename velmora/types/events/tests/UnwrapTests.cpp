#include <gtest/gtest.h>

#include "velmora/types/events/Events.hpp"
#include "waE2E/WAWebProtobufsE2E.pb.h"

namespace velmora::types::events {
namespace {

using E2E = WAWebProtobufsE2E::Message;

std::shared_ptr<E2E> text(const std::string& body) {
  auto message = std::make_shared<E2E>();
  message->set_conversation(body);
  return message;
}

Message unwrapped(std::shared_ptr<E2E> raw) {
  Message event;
  event.RawMessage = std::move(raw);
  return event.UnwrapRaw();
}

TEST(UnwrapRaw, DeviceSentEphemeralText) {
  auto raw = std::make_shared<E2E>();
  auto* sent = raw->mutable_devicesentmessage();
  sent->set_destinationjid("123@example");
  sent->set_phash("2:abc");
  *sent->mutable_message()->mutable_ephemeralmessage()->mutable_message() = *text("hello");
  raw->mutable_messagecontextinfo()->set_messagesecret("secret");

  auto event = unwrapped(raw);
  ASSERT_TRUE(event.Message);
  EXPECT_EQ(event.Message->conversation(), "hello");
  EXPECT_TRUE(event.IsEphemeral);
  EXPECT_FALSE(event.IsViewOnce);
  ASSERT_TRUE(event.Info.DeviceSentMeta);
  EXPECT_EQ(event.Info.DeviceSentMeta->DestinationJID, "123@example");
  EXPECT_EQ(event.Info.DeviceSentMeta->Phash, "2:abc");
  // The wrapper's context info reaches the content.
  EXPECT_EQ(event.Message->messagecontextinfo().messagesecret(), "secret");
  EXPECT_TRUE(event.RawMessage == raw);
  // The content stays valid on its own.
  raw.reset();
  event.RawMessage.reset();
  EXPECT_EQ(event.Message->conversation(), "hello");
}

TEST(UnwrapRaw, FlagsOfEachWrapper) {
  struct Case {
    std::string name;
    WAWebProtobufsE2E::FutureProofMessage* (E2E::*wrapper)();
    bool Message::*flag;
  };
  const Case cases[] = {
      {"bot invoke", &E2E::mutable_botinvokemessage, &Message::IsBotInvoke},
      {"view once", &E2E::mutable_viewoncemessage, &Message::IsViewOnce},
      {"view once v2", &E2E::mutable_viewoncemessagev2, &Message::IsViewOnceV2},
      {"lottie", &E2E::mutable_lottiestickermessage, &Message::IsLottieSticker},
      {"document with caption", &E2E::mutable_documentwithcaptionmessage,
       &Message::IsDocumentWithCaption},
      {"edited", &E2E::mutable_editedmessage, &Message::IsEdit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto raw = std::make_shared<E2E>();
    *((*raw).*c.wrapper)()->mutable_message() = *text("inner");
    auto event = unwrapped(raw);
    EXPECT_EQ(event.Message->conversation(), "inner");
    EXPECT_TRUE(event.*c.flag);
    EXPECT_FALSE(event.IsEphemeral);
  }

  auto raw = std::make_shared<E2E>();
  *raw->mutable_viewoncemessagev2extension()->mutable_message() = *text("x");
  auto extension = unwrapped(raw);
  EXPECT_TRUE(extension.IsViewOnce && extension.IsViewOnceV2 && extension.IsViewOnceV2Extension);
}

TEST(UnwrapRaw, EmptyAndOutOfOrderWrappersStay) {
  auto empty = std::make_shared<E2E>();
  empty->mutable_ephemeralmessage();
  auto event = unwrapped(empty);
  EXPECT_TRUE(event.Message == empty);
  EXPECT_FALSE(event.IsEphemeral);
  EXPECT_TRUE(event.Message->has_ephemeralmessage());

  // An ephemeral wrapper inside a view-once wrapper comes after its step.
  auto nested = std::make_shared<E2E>();
  *nested->mutable_viewoncemessage()
       ->mutable_message()
       ->mutable_ephemeralmessage()
       ->mutable_message() = *text("deep");
  auto late = unwrapped(nested);
  EXPECT_TRUE(late.IsViewOnce);
  EXPECT_FALSE(late.IsEphemeral);
  EXPECT_TRUE(late.Message->has_ephemeralmessage());

  EXPECT_TRUE(unwrapped(nullptr).Message == nullptr);
  // Own context info is kept.
  auto own = std::make_shared<E2E>();
  auto* inner = own->mutable_ephemeralmessage()->mutable_message();
  inner->set_conversation("x");
  inner->mutable_messagecontextinfo()->set_messagesecret("inner");
  own->mutable_messagecontextinfo()->set_messagesecret("outer");
  EXPECT_EQ(unwrapped(own).Message->messagecontextinfo().messagesecret(), "inner");
}

}  // namespace
}  // namespace velmora::types::events
