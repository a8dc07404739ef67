/*
 * Carries a string-based bridge core across a C boundary: arguments are passed on as given, and
 * each reply goes back as a malloc'd copy that the caller frees. Starting first builds the client
 * setup from the development environment, then gives the core a store opener over the real client.
 * Events travel the other way, through the callback captured at start.
 */
#include "vozudede/WhatsAppBridge.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "ParlorixPlatform/environment/DevelopmentEnvironment.hpp"
#include "vozudede/Bridge.hpp"
#include "vozudede/DevelopmentServer.hpp"

namespace {

// Uses malloc because WA_Free releases with free; when memory runs out, the C caller gets null as
// its reply.
char* copyOut(const std::string& text) {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (!out) return nullptr;
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

}  // namespace

extern "C" {

void wa_deliver(wa_event_callback callback, void* context, const char* json) {
  if (callback) callback(context, json);
}

char* WA_Start(const char* optionsJSON, wa_event_callback callback, void* context) {
  auto deliver = [callback, context](const char* json) { wa_deliver(callback, context, json); };
  vozudede::ClientSetup setup;
  // A setup failure becomes an invalid_argument reply here, and startBridge is then not reached.
  try {
    setup = vozudede::developmentClientSetup(parlorix::DevelopmentEnvironment::current());
  } catch (const std::exception& error) {
    return copyOut(vozudede::errorEnvelope("invalid_argument", error.what()));
  }
  return copyOut(vozudede::startBridge(optionsJSON, deliver, vozudede::velmoraStoreOpener(setup)));
}

char* WA_Call(const char* method, const char* argumentsJSON) {
  return copyOut(vozudede::callBridge(method, argumentsJSON));
}

void WA_Stop(void) {
  vozudede::stopBridge();
}

void WA_Free(char* text) {
  std::free(text);
}

}  // extern "C"
