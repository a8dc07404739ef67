#include <gtest/gtest.h>

#include "velmora/proto/Codec.hpp"
#include "velmora/proto/armadilloutil/Unmarshal.hpp"
#include "velmora/proto/waMsgTransport/Payload.hpp"
#include "velmora/util/Error.hpp"
#include "waArmadilloApplication/WAArmadilloApplication.pb.h"
#include "waConsumerApplication/WAConsumerApplication.pb.h"
#include "waMultiDevice/WAMultiDevice.pb.h"

namespace {

using velmora::Error;
using velmora::proto::Marshal;
using velmora::proto::armadilloutil::ErrUnsupportedVersion;
using velmora::proto::waMsgTransport::DecodeFB;
using velmora::proto::waMsgTransport::DecodeIG;

// Runs f, which must throw a velmora::Error, and returns that error.
template <class F>
Error thrownBy(F f) {
  try {
    f();
  } catch (const Error& e) {
    return e;
  }
  ADD_FAILURE() << "nothing was thrown";
  return Error("nothing was thrown");
}

WAMsgTransport::MessageTransport_Payload payloadOf(std::int32_t version, const std::string& bytes) {
  WAMsgTransport::MessageTransport_Payload payload;
  payload.mutable_applicationpayload()->set_version(version);
  payload.mutable_applicationpayload()->set_payload(bytes);
  return payload;
}

TEST(SubProtocol, AbsentApplicationPayloadIsVersionZero) {
  const WAMsgTransport::MessageTransport_Payload empty;
  for (const auto* payload :
       {&empty, static_cast<const WAMsgTransport::MessageTransport_Payload*>(nullptr)}) {
    Error fb = thrownBy([&] { DecodeFB(payload); });
    EXPECT_STREQ(
        fb.what(),
        "unsupported subprotocol version 0 in *waMsgApplication.MessageApplication (expected 2)");
    EXPECT_TRUE(fb.is(ErrUnsupportedVersion));
    EXPECT_TRUE(velmora::isError(std::make_exception_ptr(fb), ErrUnsupportedVersion));

    Error ig = thrownBy([&] { DecodeIG(payload); });
    EXPECT_STREQ(ig.what(),
                 "unsupported subprotocol version 0 in "
                 "*instamadilloTransportPayload.TransportPayload (expected 3)");
    EXPECT_TRUE(ig.is(ErrUnsupportedVersion));
  }
}

TEST(SubProtocol, WrongVersionNamesItAndTheTarget) {
  const auto payload = payloadOf(3, "");
  Error e = thrownBy([&] { DecodeFB(&payload); });
  EXPECT_STREQ(
      e.what(),
      "unsupported subprotocol version 3 in *waMsgApplication.MessageApplication (expected 2)");
  EXPECT_TRUE(e.is(ErrUnsupportedVersion));
}

TEST(SubProtocol, ExpectedVersionDecodesThePayload) {
  WAMsgApplication::MessageApplication application;
  application.mutable_metadata()->set_frankingversion(7);
  const auto payload = payloadOf(2, Marshal(application));
  const auto decoded = DecodeFB(&payload);
  EXPECT_EQ(decoded.metadata().frankingversion(), 7);

  WAMsgTransport::MessageTransport_Payload versionOnly;
  versionOnly.mutable_applicationpayload()->set_version(3);
  const auto ig = DecodeIG(&versionOnly);
  EXPECT_EQ(ig.ByteSizeLong(), 0u);
}

TEST(SubProtocol, MalformedPayloadIsADecodingErrorNotAVersionError) {
  const auto payload = payloadOf(2, std::string("\x0a\x09", 2));
  Error e = thrownBy([&] { DecodeFB(&payload); });
  EXPECT_FALSE(e.is(ErrUnsupportedVersion));
}

TEST(SubProtocol, MismatchLeavesTheTargetUnchangedAndNamesItsType) {
  WACommon::SubProtocol sub;
  sub.set_version(2);

  WAMultiDevice::MultiDevice multiDevice;
  multiDevice.mutable_metadata();
  const std::string before = Marshal(multiDevice);
  Error e = thrownBy([&] { velmora::proto::armadilloutil::Unmarshal(multiDevice, &sub, 1); });
  EXPECT_STREQ(e.what(),
               "unsupported subprotocol version 2 in *waMultiDevice.MultiDevice (expected 1)");
  EXPECT_EQ(Marshal(multiDevice), before);

  WAArmadilloApplication::Armadillo armadillo;
  e = thrownBy([&] { velmora::proto::armadilloutil::Unmarshal(armadillo, &sub, 1); });
  EXPECT_STREQ(
      e.what(),
      "unsupported subprotocol version 2 in *waArmadilloApplication.Armadillo (expected 1)");

  WAConsumerApplication::ConsumerApplication consumer;
  e = thrownBy([&] { velmora::proto::armadilloutil::Unmarshal(consumer, nullptr, 1); });
  EXPECT_STREQ(e.what(),
               "unsupported subprotocol version 0 in *waConsumerApplication.ConsumerApplication "
               "(expected 1)");

  sub.set_version(1);
  EXPECT_EQ(&velmora::proto::armadilloutil::Unmarshal(consumer, &sub, 1), &consumer);
}

}  // namespace
