/*
 * Drives the bridge through its table of C functions and turns what comes back into C++ strings. A
 * start registers a sink whose address comes back with each event, and the sink's existence
 * doubles as the running flag. One lock orders start, stop and isRunning; a second, inside the
 * sink, guards just the handler.
 */
#include "XPCVelmoraServiceKit/VelmoraLibrary.hpp"

#include "HubletJSON/JSON.hpp"
#include "ParlorixRecords/Wire.hpp"

namespace parlorix::velmoraservice {

namespace {

// An unparseable reply or a non-object such as [1] also counts as an error, so start keeps no sink
// for it.
bool isErrorReply(const std::string& reply) {
  try {
    auto value = hublet::JSON::parse(reply);
    const auto* object = value.objectValue();
    return !object || object->has("error");
  } catch (...) {
    return true;
  }
}

}  // namespace

std::string repairedUTF8(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size(), i = 0;
  while (i < n) {
    unsigned char c = s[i];
    std::size_t length = c < 0x80         ? 1
                         : (c >> 5) == 6  ? 2
                         : (c >> 4) == 14 ? 3
                         : (c >> 3) == 30 ? 4
                                          : 0;
    bool valid = length != 0 && i + length <= n;
    for (std::size_t k = 1; valid && k < length; ++k)
      valid = (s[i + k] & 0xC0) == 0x80;
    if (valid && length > 1) {
      // For C3 A9 the mask 0x1F leaves 3, and (3 << 6) | 0x29 gives 0xE9. C0 80 decodes to 0,
      // below the two-byte minimum 0x80, so this overlong form is rejected.
      std::uint32_t cp = c & (0x7F >> length);
      for (std::size_t k = 1; k < length; ++k)
        cp = (cp << 6) | (s[i + k] & 0x3F);
      static const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
      valid = cp >= least[length] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    }
    if (valid) {
      out.append(bytes, i, length);
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      // Moves on by one byte, not by the claimed length, so a valid character after a broken lead
      // byte survives. C0 80 yields two replacements.
      ++i;
    }
  }
  return out;
}

VelmoraLibrary& VelmoraLibrary::shared() {
  static VelmoraLibrary library;
  return library;
}

std::string VelmoraLibrary::errorEnvelope(const std::string& code, const std::string& message) {
  return encodeJSON(Wire::Reply{.error = Wire::Failure{code, message}});
}

std::string VelmoraLibrary::successEnvelope(const std::string& key, bool value) {
  return encodeJSON(Wire::Reply{.result = hublet::JSON::object({{key, value}})});
}

std::string VelmoraLibrary::take(char* text) {
  if (!text) return errorEnvelope("no_reply", "The WhatsApp library returned nothing.");
  std::string copy(text);
  // The text belongs to the bridge's allocator, so it is copied first and then given back.
  functions_.release(text);
  return copy;
}

void VelmoraLibrary::deliverEvent(void* context, const char* json) {
  if (!context || !json) return;
  std::string bytes(json);
  auto* sink = static_cast<EventSink*>(context);
  EventHandler handler;
  {
    // Held just for the copy: the handler runs unlocked and cannot hold up a start that swaps it.
    std::lock_guard guard(sink->lock);
    handler = sink->handler;
  }
  if (handler) handler(std::move(bytes));
}

std::string VelmoraLibrary::start(const std::string& options, EventHandler events) {
  std::lock_guard guard(lock_);
  if (sink_) {
    std::lock_guard sinkGuard(sink_->lock);
    sink_->handler = std::move(events);
    return successEnvelope("alreadyRunning", true);
  }
  auto sink = std::make_unique<EventSink>();
  sink->handler = std::move(events);
  std::string text = repairedUTF8(options);
  std::string reply = take(functions_.start(text.c_str(), &deliverEvent, sink.get()));
  // Moving the unique_ptr leaves the sink's address, which the bridge was given, unchanged. On an
  // error the sink is freed on return, and a later start tries again.
  if (!isErrorReply(reply)) sink_ = std::move(sink);
  return reply;
}

std::string VelmoraLibrary::call(const std::string& method, const std::string& arguments) {
  std::string text = repairedUTF8(arguments);
  return take(functions_.call(method.c_str(), text.c_str()));
}

void VelmoraLibrary::stop() {
  std::lock_guard guard(lock_);
  if (!sink_) return;
  // The bridge stops before the sink is freed, because its callbacks use that address until then.
  functions_.stop();
  sink_.reset();
}

bool VelmoraLibrary::isRunning() {
  std::lock_guard guard(lock_);
  return sink_ != nullptr;
}

}  // namespace parlorix::velmoraservice
