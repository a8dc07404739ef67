/*
 * Gives an agent session the words of a voice message or the text in a photo. The chat must be
 * visible and readable for the session before the message is looked up, and the message must be
 * shown before its media text is requested. The recognised text passes through code hiding on its
 * way into the envelope.
 */
#include "ParlorixCore/Arguments.hpp"
#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixCore/Redactor.hpp"
#include "ParlorixEngine/MediaTexts.hpp"
#include "ParlorixEngine/ReadTools.hpp"

namespace parlorix {

namespace asio = boost::asio;
using hublet::JSON;
using hublet::JSONObject;

asio::awaitable<Envelope> ReadTools::transcribe(Arguments arguments, Caller who) {
  auto scope = scopes_.readScope(std::move(who));
  const Caller& session = scope.who;
  std::string reference = arguments.requireString("chat");
  auto lookup = co_await visibleChatBeside(scope, reference);
  // Copied out here because `lookup.chat` is moved away by the next call and must not be read
  // after it.
  const ChatKey key = lookup.chat.key;
  co_await ensureReadable(std::move(lookup.chat), reference, session, std::nullopt);

  std::string id = arguments.requireString("message");
  // A hidden person's message looks like one that does not exist.
  auto message = co_await shownMessage(key, id);
  if (!message) {
    throw ParlorixError(ErrorCode::messageUnknown,
                        "No message " + Envelope::oneLine(id) + " in " + reference + ".");
  }

  Store::MediaTextRow row = co_await media_.mediaTextOnStrand(key.account, key.jid, id, true);
  // A finished row without text fails just like an unfinished one; `detail`, when there is one,
  // becomes the error's wording.
  if (!row.done || !row.text) {
    throw ParlorixError(ErrorCode::unavailable,
                        row.detail.value_or("This message could not be read."));
  }

  // Any kind other than a transcript is reported as "imageText" and summarised as a photo.
  const bool transcript = row.kind == Store::MediaTextKind::transcript;
  auto hidden = Redactor::hideCodes(*row.text);
  JSONObject data;
  data.set("chat", reference);
  data.set("id", id);
  data.set("kind", transcript ? "transcript" : "imageText");
  if (row.language) data.set("language", *row.language);

  std::string summary =
      transcript ? "Transcribed a voice message in " : "Read the text in a photo in ";
  summary += reference;
  summary += ", on this computer.";
  std::vector<std::string> warnings;
  if (hidden.changed) warnings.emplace_back("W_REDACTED: one-time codes were hidden");
  // The recognised text travels only in the content object, never in the summary or the data.
  co_return Envelope(std::move(summary), JSON(std::move(data)),
                     JSON(JSONObject{{"text", std::move(hidden.text)}}), {}, std::move(warnings));
}

}  // namespace parlorix
