#include "velmora/util/Error.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "velmora/util/Format.hpp"

namespace velmora {
namespace {

const Error ErrFirst{"first sentinel"};
const Error ErrSecond{"second sentinel"};

class CodedError : public Error {
 public:
  CodedError(int code) : Error("coded " + std::to_string(code)), code(code) {}
  bool matches(const Error& target) const override {
    auto other = dynamic_cast<const CodedError*>(&target);
    return other != nullptr && other->code == code;
  }
  int code;
};

std::exception_ptr thrown(auto error) {
  return std::make_exception_ptr(error);
}

TEST(Error, WrappingKeepsTextAndSentinelThroughCopies) {
  std::exception_ptr caught;
  try {
    try {
      throw ErrFirst;
    } catch (...) {
      throw Error::wrap("failed to do it");
    }
  } catch (...) {
    caught = std::current_exception();
  }
  EXPECT_EQ(errorText(caught), "failed to do it: first sentinel");
  EXPECT_TRUE(isError(caught, ErrFirst));
  EXPECT_FALSE(isError(caught, ErrSecond));
  // A look-alike with the same text is a different error.
  EXPECT_FALSE(isError(caught, Error("first sentinel")));
  EXPECT_FALSE(isError(nullptr, ErrFirst));
}

TEST(Error, TwoWrappedErrorsAreBothFound) {
  auto joined = util::errorf("%w: %w", thrown(ErrFirst), ErrSecond);
  EXPECT_EQ(joined.text(), "first sentinel: second sentinel");
  EXPECT_TRUE(joined.is(ErrFirst));
  EXPECT_TRUE(joined.is(ErrSecond));

  auto list = Error::join({thrown(ErrFirst), nullptr, thrown(std::runtime_error("io"))});
  EXPECT_EQ(list.text(), "first sentinel\nio");
  EXPECT_TRUE(list.is(ErrFirst));
}

TEST(Error, TypedErrorsAreFoundWithoutSlicing) {
  auto outer = Error::wrap("outer", thrown(Error::wrap("inner", thrown(CodedError(7)))));
  ASSERT_NE(outer.as<CodedError>(), nullptr);
  EXPECT_EQ(outer.as<CodedError>()->code, 7);
  EXPECT_TRUE(outer.is(CodedError(7)));
  EXPECT_FALSE(outer.is(CodedError(8)));
  EXPECT_EQ(outer.text(), "outer: inner: coded 7");
  EXPECT_EQ(asError<CodedError>(thrown(outer))->code, 7);
  EXPECT_EQ(asError<CodedError>(thrown(std::runtime_error("x"))), nullptr);
}

TEST(Error, ForeignExceptionsContributeTheirText) {
  auto error = Error::wrap("failed to open", thrown(std::runtime_error("disk full")));
  EXPECT_STREQ(error.what(), "failed to open: disk full");
  EXPECT_EQ(errorText(thrown(42)), "unknown error");
  EXPECT_EQ(errorText(nullptr), "");
}

}  // namespace
}  // namespace velmora
