// The service's one wrapper around the bridge's C interface: starts and
// stops it, runs calls, and carries events to whichever session receives
// them now.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "vozudede/WhatsAppBridge.h"

namespace parlorix::velmoraservice {

using EventHandler = std::function<void(std::string)>;

// The C entry points, replaceable for tests.
struct BridgeFunctions {
  char* (*start)(const char*, wa_event_callback, void*) = &WA_Start;
  char* (*call)(const char*, const char*) = &WA_Call;
  void (*stop)() = &WA_Stop;
  void (*release)(char*) = &WA_Free;
};

class VelmoraLibrary {
 public:
  explicit VelmoraLibrary(BridgeFunctions functions = {}) : functions_(functions) {}
  // The process's instance, made on first use.
  static VelmoraLibrary& shared();

  // The reply envelope. While running, a start only moves the events to
  // `events` and answers {"result":{"alreadyRunning":true}}.
  std::string start(const std::string& options, EventHandler events);
  // Any number at once; not serialised with start or stop.
  std::string call(const std::string& method, const std::string& arguments);
  // Stops the bridge when this instance started it; returns once no event
  // can be delivered any more.
  void stop();
  bool isRunning();

  static std::string errorEnvelope(const std::string& code, const std::string& message);
  static std::string successEnvelope(const std::string& key, bool value);

 private:
  struct EventSink {
    std::mutex lock;
    EventHandler handler;
  };
  static void deliverEvent(void* context, const char* json);
  std::string take(char* text);

  BridgeFunctions functions_;
  std::mutex lock_;
  std::unique_ptr<EventSink> sink_;
};

// Invalid UTF-8 sequences replaced by U+FFFD.
std::string repairedUTF8(const std::string& bytes);

}  // namespace parlorix::velmoraservice
