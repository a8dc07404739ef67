// How the helper replaces its power-on wakes with the set the application
// wants, and lists the ones it owns.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "ParlorixWakeKit/PowerEvents.hpp"

namespace parlorix::WakeSchedule {

// The power-event type of every wake the helper schedules, cancels or owns.
inline constexpr std::string_view wakeType = "wake";

// Why a replacement was refused; what() is the text the application is sent.
class Refusal : public std::exception {
 public:
  enum class Kind { tooMany, notInTheFuture, tooFarAhead, systemRefused };

  static Refusal tooMany(std::size_t asked) { return Refusal(Kind::tooMany, asked); }
  static Refusal notInTheFuture() { return Refusal(Kind::notInTheFuture, 0); }
  static Refusal tooFarAhead() { return Refusal(Kind::tooFarAhead, 0); }
  static Refusal systemRefused() { return Refusal(Kind::systemRefused, 0); }

  Kind kind() const { return kind_; }
  // The distinct whole seconds asked for, for tooMany.
  std::size_t asked() const { return asked_; }
  const std::string& description() const { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

  friend bool operator==(const Refusal& a, const Refusal& b) {
    return a.kind_ == b.kind_ && a.asked_ == b.asked_;
  }

 private:
  Refusal(Kind kind, std::size_t asked);
  Kind kind_;
  std::size_t asked_;
  std::string text_;
};

// Rounded down, towards the past, to a whole second.
double wholeSecond(double time);

// The times of the events of the helper's own owner and the wake type, as the
// source reports them, ascending.
std::vector<double> current(PowerEvents& events);

// Makes the helper's own wakes the wanted set and returns it (whole seconds,
// ascending, distinct). Throws Refusal: tooMany, notInTheFuture or
// tooFarAhead before the source is touched; systemRefused after trying every
// change, when one of them failed (the others stay in effect).
std::vector<double> replace(const std::vector<double>& wanted, double now, PowerEvents& events);

}  // namespace parlorix::WakeSchedule
