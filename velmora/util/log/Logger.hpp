#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "velmora/util/Format.hpp"

namespace velmora::util::log {

// The one interface through which the WhatsApp client writes its log lines.
// The client never decides where lines go: whoever builds a client or a store
// hands it a Logger and each part derives its own with Sub(module).
//
// Formats use the client's %-verbs and are filled in here, so an
// implementation only receives finished lines (write()). Implementations must
// accept calls from several threads at once.
class Logger {
 public:
  enum class Level { Debug, Info, Warn, Error };

  virtual ~Logger() = default;

  template <class... A>
  void Warnf(std::string_view fmt, const A&... args) {
    emit(Level::Warn, fmt, args...);
  }
  template <class... A>
  void Errorf(std::string_view fmt, const A&... args) {
    emit(Level::Error, fmt, args...);
  }
  template <class... A>
  void Infof(std::string_view fmt, const A&... args) {
    emit(Level::Info, fmt, args...);
  }
  template <class... A>
  void Debugf(std::string_view fmt, const A&... args) {
    emit(Level::Debug, fmt, args...);
  }

  // A logger for a part of the client, derived from this one.
  virtual std::shared_ptr<Logger> Sub(std::string_view module) = 0;

  // Receives one finished line.
  virtual void write(Level level, std::string line) = 0;
  // Lets an implementation skip formatting lines it would drop.
  virtual bool enabled(Level) const { return true; }

 private:
  template <class... A>
  void emit(Level level, std::string_view fmt, const A&... args) {
    if (enabled(level)) write(level, format(fmt, args...));
  }
};

using LoggerPtr = std::shared_ptr<Logger>;

// The logger that drops everything; Sub() returns the same logger.
const LoggerPtr& Noop();

}  // namespace velmora::util::log
