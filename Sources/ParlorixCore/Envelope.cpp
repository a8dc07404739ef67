#include "ParlorixCore/Envelope.hpp"

#include <algorithm>
#include <iterator>

namespace parlorix {

namespace {

constexpr std::string_view kOpenAngles = "<<<";
constexpr std::string_view kCloseAngles = ">>>";
constexpr std::string_view kOpenQuotes = "\u2039\u2039\u2039";
constexpr std::string_view kCloseQuotes = "\u203A\u203A\u203A";

std::string replaceAll(std::string_view text, std::string_view what, std::string_view with) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, from)) {
    out.append(text, from, at - from);
    out += with;
    from = at + what.size();
  }
  out.append(text, from);
  return out;
}

std::string neutralised(std::string_view line) {
  return replaceAll(replaceAll(line, kOpenAngles, kOpenQuotes), kCloseAngles, kCloseQuotes);
}

// The length of a scalar of category Cc, Zl or Zp at the start of the text,
// or 0.
std::size_t breakingScalarLength(std::string_view text, std::size_t at) {
  auto byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x20 || byte == 0x7F) return 1;
  if (byte == 0xC2 && at + 1 < text.size()) {
    auto next = static_cast<unsigned char>(text[at + 1]);
    if (next >= 0x80 && next <= 0x9F) return 2;  // U+0080 to U+009F
  }
  if (byte == 0xE2 && at + 2 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0x80) {
    auto last = static_cast<unsigned char>(text[at + 2]);
    if (last == 0xA8 || last == 0xA9) return 3;  // U+2028, U+2029
  }
  return 0;
}

void appendChat(std::vector<std::string>& lines, const hublet::JSON& chat) {
  lines.emplace_back(Envelope::chatOpen);
  const std::string* text = chat.stringValue();
  lines.push_back(Envelope::fenced(text ? *text : chat.stringified(0)));
  lines.emplace_back(Envelope::chatClose);
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace

Event::Event(std::string kind, hublet::JSONObject fields, std::optional<hublet::JSON> chat)
    : kind(std::move(kind)), fields(std::move(fields)), chat(std::move(chat)) {}

hublet::JSON Event::json() const {
  hublet::JSONObject object;
  object.set("kind", kind);
  for (auto& [key, value] : fields.pairs())
    object.set(std::move(key), std::move(value));
  if (chat) object.set("chat", *chat);
  return object;
}

Envelope::Envelope(std::string summary, std::optional<hublet::JSON> data,
                   std::optional<hublet::JSON> chat, std::vector<Event> events,
                   std::vector<std::string> warnings)
    : ok(true),
      summary(std::move(summary)),
      data(std::move(data)),
      chat(std::move(chat)),
      events(std::move(events)),
      warnings(std::move(warnings)) {}

Envelope::Envelope(ParlorixError failure, std::vector<Event> events)
    : ok(false), summary(failure.message()), events(std::move(events)), error(std::move(failure)) {}

namespace {

// Moves the events that fit out of the front of `queued` into the envelope's
// and counts the rest as dropped.
template <class Queue>
void take(Envelope& envelope, Queue& queued, std::int64_t limit) {
  auto& events = envelope.events;
  std::int64_t room = std::max<std::int64_t>(limit - static_cast<std::int64_t>(events.size()), 0);
  auto count = static_cast<std::int64_t>(queued.size());
  std::int64_t taken = std::min(count, room);
  auto end = queued.begin() + static_cast<std::ptrdiff_t>(taken);
  std::move(queued.begin(), end, std::back_inserter(events));
  envelope.eventsDropped += count - taken;
  queued.erase(queued.begin(), end);
}

}  // namespace

void Envelope::attach(std::vector<Event> newEvents, std::int64_t limit) {
  take(*this, newEvents, limit);
}

void Envelope::takeFrom(std::deque<Event>& queued, std::int64_t limit) {
  take(*this, queued, limit);
}

std::vector<std::string> Envelope::allWarnings() const {
  std::vector<std::string> all = warnings;
  if (eventsDropped >= 1) {
    all.push_back(std::string(rawValue(WarningCode::eventsDropped)) + ": " +
                  std::to_string(eventsDropped) + " more events; call parlorix_events");
  }
  return all;
}

namespace {

// The envelope's JSON, copying or moving its data and chat as the envelope
// is passed.
template <class Self>
hublet::JSON envelopeJSON(Self&& envelope) {
  // Written first: the data and chat may be moved below. It stays the last
  // member.
  std::string text = envelope.text();
  hublet::JSONObject object;
  object.set("ok", envelope.ok);
  if (envelope.error) {
    object.set("code", std::string(rawValue(envelope.error->code())));
    object.set("error", envelope.error->message());
    object.set("hint", envelope.error->hint());
  } else {
    object.set("summary", envelope.summary);
  }
  if (envelope.data) object.set("data", *std::forward<Self>(envelope).data);
  if (envelope.chat) object.set("chat", *std::forward<Self>(envelope).chat);
  if (!envelope.events.empty()) {
    hublet::JSON::Array array;
    for (const auto& event : envelope.events)
      array.push_back(event.json());
    object.set("events", std::move(array));
  }
  auto shownWarnings = envelope.allWarnings();
  if (!shownWarnings.empty()) {
    hublet::JSON::Array array(shownWarnings.begin(), shownWarnings.end());
    object.set("warnings", std::move(array));
  }
  object.set("text", std::move(text));
  return object;
}

}  // namespace

hublet::JSON Envelope::json() const& {
  return envelopeJSON(*this);
}

hublet::JSON Envelope::json() && {
  return envelopeJSON(std::move(*this));
}

std::string Envelope::text() const {
  std::vector<std::string> lines;
  if (error) {
    lines.push_back(std::string(rawValue(error->code())) + ": " + error->message());
    lines.push_back("Hint: " + error->hint());
  } else {
    lines.push_back(oneLine(summary));
  }
  if (data && !data->isNull()) lines.push_back(data->stringified(0));
  if (chat && !chat->isNull()) appendChat(lines, *chat);
  for (const auto& event : events) {
    hublet::JSONObject shown;
    shown.set("kind", event.kind);
    for (auto& [key, value] : event.fields.pairs())
      shown.set(std::move(key), std::move(value));
    lines.push_back("Event: " + hublet::JSON(std::move(shown)).stringified(0));
    if (event.chat) appendChat(lines, *event.chat);
  }
  for (const auto& warning : allWarnings())
    lines.push_back("Warning: " + warning);
  return joined(lines);
}

std::string Envelope::oneLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool inRun = false;
  for (std::size_t at = 0; at < text.size();) {
    if (std::size_t length = breakingScalarLength(text, at)) {
      if (!inRun) out += ' ';
      inRun = true;
      at += length;
    } else {
      out += text[at];
      inRun = false;
      ++at;
    }
  }
  return out;
}

std::string Envelope::fenced(std::string_view text) {
  std::string out(text);
  for (std::string_view line : {chatOpen, chatClose}) {
    if (out.find(line) != std::string::npos) out = replaceAll(out, line, neutralised(line));
  }
  return neutralised(out);
}

}  // namespace parlorix
