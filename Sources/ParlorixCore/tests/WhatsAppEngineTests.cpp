/*
 * Tests the typed calls that WhatsAppEngine lays over an exchange of bytes. A FakeEngine stands in
 * for the service: it records the method and the argument text, then gives a fixed result or
 * throws. Each test calls through a WhatsAppEngine reference, and run carries the coroutine to its
 * end on the test's own thread.
 */
#include "ParlorixCore/WhatsAppEngine.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "ParlorixRecords/WireError.hpp"

namespace parlorix {
namespace {

namespace asio = boost::asio;

Bytes bytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}
std::string text(const Bytes& b) {
  return std::string(b.begin(), b.end());
}

// Answers every call with a fixed result, or fails it with a service error,
// and remembers what it was sent.
class FakeEngine : public WhatsAppEngine {
 public:
  explicit FakeEngine(std::string result) : result_(std::move(result)) {}
  explicit FakeEngine(WireError failure) : failure_(std::move(failure)) {}

  asio::awaitable<void> start(std::string, std::string, EventSink) override { co_return; }
  asio::awaitable<Bytes> call(std::string method, Bytes arguments) override {
    // Recorded before the failure is thrown, so a failing call leaves its method and arguments
    // behind too.
    method_ = std::move(method);
    sent_ = text(arguments);
    if (failure_) throw *failure_;
    co_return bytes(result_);
  }
  asio::awaitable<void> stop() override { co_return; }

  std::string method_;
  std::string sent_;

 private:
  std::string result_;
  std::optional<WireError> failure_;
};

template <class T>
T run(asio::awaitable<T> operation) {
  asio::io_context io;
  auto future = asio::co_spawn(io, std::move(operation), asio::use_future);
  // Returns once the operation has finished, so get() has its result ready, or rethrows what the
  // operation threw.
  io.run();
  return future.get();
}

// Without a phone the key is left out, so the encoded arguments are {} and not a null.
struct PairStart {
  std::optional<std::string> phone;
};
BOOST_DESCRIBE_STRUCT(PairStart, (), (phone))

struct Session {
  std::string session;
};
BOOST_DESCRIBE_STRUCT(Session, (), (session))

TEST(WireError, DescribesItselfAsCodeAndMessage) {
  EXPECT_EQ(WireError("failed", "x").description(), "failed: x");
}

TEST(WhatsAppEngine, TypedCallEncodesArgumentsAndDecodesTheResult) {
  FakeEngine engine(R"({"session":"p1","extra":true})");
  // The override of call in FakeEngine hides the base's typed overloads, so they are reached
  // through the base.
  WhatsAppEngine& protocol = engine;
  // The result also holds "extra", which Session does not have; decoding passes over it.
  Session session = run(protocol.call<Session>("pair_start", PairStart{}));
  EXPECT_EQ(session.session, "p1");
  EXPECT_EQ(engine.method_, "pair_start");
  EXPECT_EQ(engine.sent_, "{}");
  run(protocol.call<Session>("pair_start", PairStart{"+4915"}));
  EXPECT_EQ(engine.sent_, R"({"phone":"+4915"})");
}

TEST(WhatsAppEngine, AResultThatDoesNotDecodeFailsWithTheDecodersError) {
  FakeEngine number("5");
  WhatsAppEngine& protocol = number;
  EXPECT_THROW(run(protocol.call<Session>("pair_start", PairStart{})), DecodingError);
  FakeEngine empty("null");
  WhatsAppEngine& second = empty;
  EXPECT_THROW(run(second.call<std::vector<Wire::Account>>("accounts", PairStart{})),
               DecodingError);
  // The same null result is no failure here, because perform has no result type to decode it into.
  EXPECT_NO_THROW(run(second.perform("pair_cancel", Session{"p1"})));
}

TEST(WhatsAppEngine, ServiceErrorsPassThroughUnchanged) {
  FakeEngine engine(WireError("not_started", "Not started"));
  WhatsAppEngine& protocol = engine;
  try {
    run(protocol.perform("logout", Session{"x"}));
    // Reached only when nothing was thrown, which would otherwise let the test pass.
    ADD_FAILURE();
  } catch (const WireError& error) {
    EXPECT_EQ(error, WireError("not_started", "Not started"));
  }
}

}  // namespace
}  // namespace parlorix
