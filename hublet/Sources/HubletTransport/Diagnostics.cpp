/*
 * Reads the process environment into a map and writes labelled debug lines to standard error when
 * enabled. The label and the switch sit in one shared record, guarded by a mutex.
 */
#include "HubletTransport/Diagnostics.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

extern char** environ;

namespace hublet {

Environment processEnvironment() {
  Environment environment;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string text(*entry);
    auto equals = text.find('=');
    // Only the first '=' separates, so a value may contain more of them; an entry without one is
    // skipped.
    if (equals == std::string::npos) continue;
    environment.emplace(text.substr(0, equals), text.substr(equals + 1));
  }
  return environment;
}

namespace {

struct Record {
  std::string label = "hublet";
  // Applies until configure() replaces the record.
  bool enabled = std::getenv("HUBLET_DEBUG") != nullptr;
};

std::mutex& lock() {
  static std::mutex mutex;
  return mutex;
}

Record& record() {
  static Record value;
  return value;
}

}  // namespace

void Diagnostics::configure(const Product& product, const Environment& environment) {
  // Presence alone counts: a variable set to "0" enables output too.
  bool enabled = environment.contains(product.environmentVariable("DEBUG")) ||
                 environment.contains("HUBLET_DEBUG");
  std::lock_guard guard(lock());
  record() = Record{product.diagnosticsLabel(), enabled};
}

bool Diagnostics::isEnabled() {
  std::lock_guard guard(lock());
  return record().enabled;
}

void Diagnostics::say(const std::function<std::string()>& message) {
  Record copy;
  {
    // Works on a copy, so the message function and the write run without the lock.
    std::lock_guard guard(lock());
    copy = record();
  }
  // When disabled, the message is never built.
  if (!copy.enabled) return;
  std::string line = "[" + copy.label + "] " + message() + "\n";
  // A closed or full standard error loses the line; nothing else.
  ssize_t written;
  do {
    written = ::write(STDERR_FILENO, line.data(), line.size());
  } while (written < 0 && errno == EINTR);
}

}  // namespace hublet
