#include "ParlorixCore/WhatsAppEngine.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "ParlorixCore/WireError.hpp"

namespace parlorix {
namespace {

namespace asio = boost::asio;

Bytes bytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}
std::string text(const Bytes& b) {
  return std::string(b.begin(), b.end());
}

// Answers every call with a fixed service reply, unwrapped as the client does,
// and remembers what it was sent.
class FakeEngine : public WhatsAppEngine {
 public:
  explicit FakeEngine(std::string reply) : reply_(std::move(reply)) {}

  asio::awaitable<void> start(std::string, std::string, EventSink) override { co_return; }
  asio::awaitable<Bytes> call(std::string method, Bytes arguments) override {
    method_ = std::move(method);
    sent_ = text(arguments);
    co_return unwrapReply(bytes(reply_));
  }
  asio::awaitable<void> stop() override { co_return; }

  std::string method_;
  std::string sent_;

 private:
  std::string reply_;
};

template <class T>
T run(asio::awaitable<T> operation) {
  asio::io_context io;
  auto future = asio::co_spawn(io, std::move(operation), asio::use_future);
  io.run();
  return future.get();
}

struct PairStart {
  std::optional<std::string> phone;
};
BOOST_DESCRIBE_STRUCT(PairStart, (), (phone))

struct Session {
  std::string session;
};
BOOST_DESCRIBE_STRUCT(Session, (), (session))

TEST(WireReply, UnwrapsResultsAndErrors) {
  EXPECT_EQ(text(unwrapReply(bytes(R"({"result":5})"))), "5");
  EXPECT_EQ(text(unwrapReply(bytes(R"({})"))), "null");
  EXPECT_EQ(text(unwrapReply(bytes(R"({"error":"oops","result":1})"))), "1");
  struct Case {
    std::string reply;
    WireError error;
  };
  const Case cases[] = {
      {R"({"error":{}})", {"failed", "The WhatsApp service reported an error."}},
      {R"({"error":{"code":7,"message":"Bad"}})", {"failed", "Bad"}},
      {R"({"error":{"code":"unknown_account","message":"No such account"}})",
       {"unknown_account", "No such account"}},
      {R"([1])", {"decoding", "The WhatsApp service sent an unreadable reply."}},
  };
  for (const auto& c : cases) {
    try {
      unwrapReply(bytes(c.reply));
      ADD_FAILURE() << c.reply;
    } catch (const WireError& error) {
      EXPECT_EQ(error, c.error) << c.reply;
    }
  }
  EXPECT_THROW(unwrapReply(bytes("not json")), hublet::JSONParseError);
  EXPECT_EQ(WireError("failed", "x").description(), "failed: x");
}

TEST(WhatsAppEngine, TypedCallEncodesArgumentsAndDecodesTheResult) {
  FakeEngine engine(R"({"result":{"session":"p1","extra":true}})");
  WhatsAppEngine& protocol = engine;
  Session session = run(protocol.call<Session>("pair_start", PairStart{}));
  EXPECT_EQ(session.session, "p1");
  EXPECT_EQ(engine.method_, "pair_start");
  EXPECT_EQ(engine.sent_, "{}");
  run(protocol.call<Session>("pair_start", PairStart{"+4915"}));
  EXPECT_EQ(engine.sent_, R"({"phone":"+4915"})");
}

TEST(WhatsAppEngine, AResultThatDoesNotDecodeFailsWithTheDecodersError) {
  FakeEngine number(R"({"result":5})");
  WhatsAppEngine& protocol = number;
  EXPECT_THROW(run(protocol.call<Session>("pair_start", PairStart{})), DecodingError);
  FakeEngine empty(R"({})");
  WhatsAppEngine& second = empty;
  EXPECT_THROW(run(second.call<std::vector<Wire::Account>>("accounts", PairStart{})),
               DecodingError);
  EXPECT_NO_THROW(run(second.perform("pair_cancel", Session{"p1"})));
}

TEST(WhatsAppEngine, ServiceErrorsPassThroughUnchanged) {
  FakeEngine engine(R"({"error":{"code":"not_started","message":"Not started"}})");
  WhatsAppEngine& protocol = engine;
  try {
    run(protocol.perform("logout", Session{"x"}));
    ADD_FAILURE();
  } catch (const WireError& error) {
    EXPECT_EQ(error, WireError("not_started", "Not started"));
  }
}

}  // namespace
}  // namespace parlorix
