/*
 * Lets an agent propose a reply that waits as the chat's draft until the person deals with it.
 * Proposing requires permission to read the chat and a text of fitting length, and stores the
 * session's label and id beside the words. Reading and dismissing work on that same draft and
 * swallow store errors, while a proposal that can't be stored fails for the agent.
 */
#include "ParlorixCore/Arguments.hpp"
#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixEngine/Acts.hpp"
#include "ParlorixEngine/AgentText.hpp"
#include "ParlorixEngine/Publisher.hpp"

namespace parlorix {

namespace asio = boost::asio;

namespace {

// The longest suggestion, in user-perceived characters after trimming.
constexpr std::size_t suggestionLength = 4000;

}  // namespace

asio::awaitable<Envelope> Acts::suggest(Arguments arguments, Caller session) {
  const auto& store = context_.store();
  const PrivacyDefaults defaults = store->privacyDefaults();
  std::string reference = arguments.requireString("chat");
  VisibleChat chat = reach_.visibleChat(reference, session.record, defaults);
  // Copied out first, because chat is moved away in the next call.
  const ChatKey key = chat.key;
  // Only a session that may read the chat may put words into it.
  co_await reads_.ensureReadable(std::move(chat), reference, session, std::nullopt);

  std::string text = AgentText::trimmed(arguments.requireString("text"));
  if (text.empty()) throw ParlorixError(ErrorCode::invalidArguments, "text is empty.");
  // Measured after trimming, so white space at the ends doesn't count: 4000 characters pass and
  // 4001 are refused.
  if (AgentText::length(text) > suggestionLength) {
    throw ParlorixError(
        ErrorCode::invalidArguments,
        "A suggestion is at most " + std::to_string(suggestionLength) + " characters.");
  }

  store->setDraft(key.account, key.jid, text, session.record.label(), session.record.id);
  publisher_.changed();

  hublet::JSONObject data;
  data.set("chat", reference);
  data.set("suggested", true);
  co_return Envelope(
      "Suggested a reply in " + reference + ". Nothing was sent; the person decides.",
      hublet::JSON(std::move(data)));
}

// A store error looks the same as having no suggestion.
std::optional<Store::DraftRow> Acts::suggestion(const ChatKey& key) const {
  try {
    return context_.store()->draft(key.account, key.jid);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Empty values for text, label and id clear the draft. The change is published even if the store
// failed.
void Acts::dismissSuggestion(const ChatKey& key) {
  try {
    context_.store()->setDraft(key.account, key.jid, std::nullopt, std::nullopt, std::nullopt);
  } catch (const std::exception&) {
  }
  publisher_.changed();
}

}  // namespace parlorix
