#pragma once

#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// The WhatsApp client's error value. It carries its full text (what()) and the
// errors it wraps, so that a caller can ask whether a given sentinel error is
// anywhere in the chain (is()) or find an error of a given type (as<T>()).
//
// Identity: an Error made by a constructor gets a fresh identity that every
// copy shares, so a sentinel declared once (`inline const Error ErrX{"..."}`)
// and thrown by copy (`throw ErrX;`) is still recognised by `is(ErrX)`.
// Derived error types may override matches() to compare by value instead.
//
// Causes are held as std::exception_ptr, which keeps the dynamic type of what
// was thrown (a derived Error or any std::exception), so wrapping never slices.
class Error : public std::exception {
 public:
  // A leaf error (a sentinel or an error that wraps nothing).
  explicit Error(std::string text);
  // An error with its own full text that wraps one or more causes, the form of
  // a format with one or several wrapped errors ("%w: %w").
  Error(std::string text, std::exception_ptr cause);
  Error(std::string text, std::vector<std::exception_ptr> causes);

  // "<prefix>: <cause's text>" wrapping cause; the usual wrapping form.
  static Error wrap(std::string_view prefix, std::exception_ptr cause);
  // The same for the exception being handled (call inside a catch block).
  static Error wrap(std::string_view prefix);
  // Wraps an Error value directly, keeping its dynamic type only as Error.
  static Error wrap(std::string_view prefix, const Error& cause);
  // Joins several errors: texts separated by newlines, all of them causes.
  static Error join(std::vector<std::exception_ptr> errors);

  const char* what() const noexcept override { return text_.c_str(); }
  const std::string& text() const noexcept { return text_; }
  const std::vector<std::exception_ptr>& causes() const noexcept { return causes_; }

  // Whether this error or any error it wraps (depth first) matches target.
  bool is(const Error& target) const;

  // The first error of type T in the chain (this one included), or null. The
  // pointer lives as long as this error.
  template <class T>
  const T* as() const {
    if (auto self = dynamic_cast<const T*>(this)) return self;
    for (const auto& cause : causes_) {
      if (auto found = asIn<T>(cause)) return found;
    }
    return nullptr;
  }

  // Whether this very error (not its causes) counts as target. By default the
  // two must share one identity.
  virtual bool matches(const Error& target) const;

  ~Error() override = default;
  Error(const Error&) = default;
  Error& operator=(const Error&) = default;

 protected:
  template <class T>
  static const T* asIn(const std::exception_ptr& error) {
    if (!error) return nullptr;
    try {
      std::rethrow_exception(error);
    } catch (const Error& e) {
      return e.template as<T>();
    } catch (...) {
      return nullptr;
    }
  }

 private:
  std::string text_;
  std::vector<std::exception_ptr> causes_;
  std::shared_ptr<const char> identity_;
};

// Whether error (a velmora::Error or anything else) is or wraps target. A null
// error is nothing.
bool isError(const std::exception_ptr& error, const Error& target);

// The first error of type T in error's chain, or null.
template <class T>
const T* asError(const std::exception_ptr& error) {
  if (!error) return nullptr;
  try {
    std::rethrow_exception(error);
  } catch (const T& e) {
    return &e;
  } catch (const Error& e) {
    return e.template as<T>();
  } catch (...) {
    return nullptr;
  }
}

// The text of any thrown value: what() of an exception, "unknown error" for
// other thrown values, the empty text for a null pointer.
std::string errorText(const std::exception_ptr& error);

}  // namespace velmora
