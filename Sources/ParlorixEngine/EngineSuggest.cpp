/*
 * Keeps an agent's suggested reply as the chat's draft in the store, sending nothing. The draft is
 * written only after the chat is resolved, its readability check has passed and the trimmed text
 * fits; the other two methods read it back and clear it under the same account and JID.
 */
#include "ParlorixCore/Arguments.hpp"
#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixEngine/AgentText.hpp"
#include "ParlorixEngine/Engine.hpp"

namespace parlorix {

namespace asio = boost::asio;

namespace {

// The longest suggestion, in user-perceived characters after trimming.
constexpr std::size_t suggestionLength = 4000;

}  // namespace

asio::awaitable<Envelope> Engine::suggest(Arguments arguments, Caller session) {
  const PrivacyDefaults defaults = store_->privacyDefaults();
  std::string reference = arguments.requireString("chat");
  VisibleChat chat = visibleChat(reference, session, defaults);
  // Copied first, because the chat is moved into the check below and the key is still needed to
  // store the draft.
  const ChatKey key = chat.key;
  // Only a session that may read the chat may put words into it.
  co_await ensureReadable(std::move(chat), reference, session, std::nullopt);

  std::string text = AgentText::trimmed(arguments.requireString("text"));
  if (text.empty()) throw ParlorixError(ErrorCode::invalidArguments, "text is empty.");
  // Exactly 4000 characters pass; 4001 throw before any draft is written.
  if (AgentText::length(text) > suggestionLength) {
    throw ParlorixError(
        ErrorCode::invalidArguments,
        "A suggestion is at most " + std::to_string(suggestionLength) + " characters.");
  }

  store_->setDraft(key.account, key.jid, text, session.record.label(), session.record.id);
  changed();

  hublet::JSONObject data;
  data.set("chat", reference);
  data.set("suggested", true);
  co_return Envelope(
      "Suggested a reply in " + reference + ". Nothing was sent; the person decides.",
      hublet::JSON(std::move(data)));
}

std::optional<Store::DraftRow> Engine::suggestion(const ChatKey& key) const {
  try {
    return store_->draft(key.account, key.jid);
  } catch (const std::exception&) {
    // A failed read looks the same as no draft.
    return std::nullopt;
  }
}

void Engine::dismissSuggestion(const ChatKey& key) {
  try {
    store_->setDraft(key.account, key.jid, std::nullopt, std::nullopt, std::nullopt);
  } catch (const std::exception&) {
  }
  // Reached even when the store threw a std::exception above.
  changed();
}

}  // namespace parlorix
