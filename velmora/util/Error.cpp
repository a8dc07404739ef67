/*
 * Builds errors that hold their causes and searches through them. The search alternates between
 * two functions: is() tests its own object, then hands each stored cause to isError(), which
 * rethrows it to reach the Error inside and calls is() on that. Text is composed at construction,
 * so reading it later walks no chain.
 */
#include "velmora/util/Error.hpp"

#include <utility>

namespace velmora {

namespace {

std::shared_ptr<const char> freshIdentity() {
  // The address serves as the identity, so two errors with equal text still differ.
  return std::make_shared<const char>('\0');
}

}  // namespace

Error::Error(std::string text) : text_(std::move(text)), identity_(freshIdentity()) {}

Error::Error(std::string text, std::exception_ptr cause)
    : text_(std::move(text)), identity_(freshIdentity()) {
  if (cause) causes_.push_back(std::move(cause));
}

Error::Error(std::string text, std::vector<std::exception_ptr> causes)
    : text_(std::move(text)), identity_(freshIdentity()) {
  for (auto& cause : causes) {
    // Nulls are dropped here, which lets join() pass its list on unfiltered.
    if (cause) causes_.push_back(std::move(cause));
  }
}

Error Error::wrap(std::string_view prefix, std::exception_ptr cause) {
  std::string text(prefix);
  text += ": ";
  text += errorText(cause);
  return Error(std::move(text), std::move(cause));
}

Error Error::wrap(std::string_view prefix) {
  // Outside a catch block current_exception() is null, giving "prefix: " with no cause.
  return wrap(prefix, std::current_exception());
}

Error Error::wrap(std::string_view prefix, const Error& cause) {
  return wrap(prefix, std::make_exception_ptr(cause));
}

Error Error::join(std::vector<std::exception_ptr> errors) {
  std::string text;
  // A flag, not the index, decides the separator: null, A, B gives "A\nB" without a leading
  // newline.
  bool first = true;
  for (const auto& error : errors) {
    if (!error) continue;
    if (!first) text += '\n';
    text += errorText(error);
    first = false;
  }
  return Error(std::move(text), std::move(errors));
}

bool Error::matches(const Error& target) const {
  return identity_ == target.identity_;
}

bool Error::is(const Error& target) const {
  if (matches(target)) return true;
  for (const auto& cause : causes_) {
    if (isError(cause, target)) return true;
  }
  return false;
}

bool isError(const std::exception_ptr& error, const Error& target) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const Error& e) {
    return e.is(target);
  } catch (...) {
    return false;
  }
}

std::string errorText(const std::exception_ptr& error) {
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace velmora
