#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "velmora/util/Error.hpp"

namespace velmora::util {

// One argument of format(), already reduced to what the verbs need.
struct FormatArg {
  enum class Kind { Text, Signed, Unsigned, Float, Bool, Bytes, Nil };
  Kind kind = Kind::Nil;
  std::string text;  // Text and Bytes
  std::int64_t signedValue = 0;
  std::uint64_t unsignedValue = 0;
  double floatValue = 0;
  bool boolValue = false;
};

// Builds the text of a printf-style format whose verbs follow the Go
// conventions the client's texts are written in: %s %v %d %w (the value as
// text), %q (a quoted string), %x and %X (hex of bytes, text or integers),
// %t, %f, %+v and %#v (written like %v), %% and %[n] indexes. Missing
// arguments print as "%!v(MISSING)", extra ones are ignored.
std::string formatArgs(std::string_view format, std::span<const FormatArg> args);

// A Go-style duration text: "1h0m0s", "1.5s", "2ms", "0s".
std::string durationString(std::chrono::nanoseconds duration);

// The double-quoted form of a text with Go escapes (%q).
std::string quote(std::string_view text);

template <class T>
concept HasStringMethod = requires(const T& value) {
  { value.String() } -> std::convertible_to<std::string>;
};

template <class T>
FormatArg toFormatArg(const T& value) {
  using V = std::remove_cvref_t<T>;
  FormatArg arg;
  if constexpr (std::is_same_v<V, bool>) {
    arg.kind = FormatArg::Kind::Bool;
    arg.boolValue = value;
  } else if constexpr (std::is_same_v<V, char>) {
    arg.kind = FormatArg::Kind::Text;
    arg.text = std::string(1, value);
  } else if constexpr (std::is_integral_v<V> && std::is_signed_v<V>) {
    arg.kind = FormatArg::Kind::Signed;
    arg.signedValue = value;
  } else if constexpr (std::is_integral_v<V>) {
    arg.kind = FormatArg::Kind::Unsigned;
    arg.unsignedValue = value;
  } else if constexpr (std::is_floating_point_v<V>) {
    arg.kind = FormatArg::Kind::Float;
    arg.floatValue = value;
  } else if constexpr (std::is_enum_v<V>) {
    return toFormatArg(static_cast<std::underlying_type_t<V>>(value));
  } else if constexpr (std::is_convertible_v<const V&, std::string_view>) {
    arg.kind = FormatArg::Kind::Text;
    arg.text = std::string(std::string_view(value));
  } else if constexpr (std::is_same_v<V, std::vector<std::uint8_t>> ||
                       std::is_same_v<V, std::span<const std::uint8_t>>) {
    arg.kind = FormatArg::Kind::Bytes;
    arg.text.assign(value.begin(), value.end());
  } else if constexpr (std::is_same_v<V, std::exception_ptr>) {
    if (value) {
      arg.kind = FormatArg::Kind::Text;
      arg.text = errorText(value);
    }
  } else if constexpr (std::is_base_of_v<std::exception, V>) {
    arg.kind = FormatArg::Kind::Text;
    arg.text = value.what();
  } else if constexpr (HasStringMethod<V>) {
    arg.kind = FormatArg::Kind::Text;
    arg.text = value.String();
  } else if constexpr (requires {
                         value.count();
                         typename V::period;
                       }) {
    arg.kind = FormatArg::Kind::Text;
    arg.text = durationString(std::chrono::duration_cast<std::chrono::nanoseconds>(value));
  } else if constexpr (requires {
                         value.has_value();
                         *value;
                       }) {
    if (value.has_value()) return toFormatArg(*value);
  } else if constexpr (requires {
                         value.get();
                         *value;
                       }) {
    if (value) return toFormatArg(*value);
  } else {
    static_assert(sizeof(V) == 0, "no text form for this argument type");
  }
  return arg;
}

template <class... A>
std::string format(std::string_view fmt, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return formatArgs(fmt, {});
  } else {
    const FormatArg list[] = {toFormatArg(args)...};
    return formatArgs(fmt, list);
  }
}

// fmt.Errorf: the formatted text with every exception_ptr or Error argument
// of the format as a cause, so is() finds each wrapped error.
template <class... A>
Error errorf(std::string_view fmt, const A&... args) {
  std::vector<std::exception_ptr> causes;
  auto collect = [&causes](const auto& arg) {
    using V = std::remove_cvref_t<decltype(arg)>;
    if constexpr (std::is_same_v<V, std::exception_ptr>) {
      if (arg) causes.push_back(arg);
    } else if constexpr (std::is_base_of_v<Error, V>) {
      causes.push_back(std::make_exception_ptr(arg));
    }
  };
  (collect(args), ...);
  return Error(format(fmt, args...), std::move(causes));
}

}  // namespace velmora::util
