/*
 * Answers a read call with one page of a chat's stored messages. The chat is resolved and must
 * pass the reach check before the store is queried; the rows are then rendered and split into
 * data, with the chat's reference and the cursor, and content, with names and message bodies.
 */
#include <cstdint>

#include "ParlorixCore/Arguments.hpp"
#include "ParlorixCore/WhatsAppID.hpp"
#include "ParlorixEngine/Engine.hpp"

namespace parlorix {

namespace asio = boost::asio;
using hublet::JSON;
using hublet::JSONObject;

asio::awaitable<Envelope> Engine::read(Arguments arguments) {
  auto who = caller(arguments);
  auto defaults = store_->privacyDefaults();
  auto reference = arguments.requireString("chat");
  auto chat = visibleChat(reference, who, defaults);
  co_await ensureReadable(chat, reference, who, std::nullopt);

  // Read after the reach check: a chat set to ask asks first.
  auto limit = arguments.integer("limit").value_or(30);
  auto start = offset(arguments);
  Store::MessageQuery query;
  query.chat = chat.key.jid;
  query.since = date(arguments, "since");
  query.before = date(arguments, "before");
  // One row beyond the page shows whether more follow. With a limit of 30, a 31st row sets the
  // cursor and is then dropped.
  query.limit = limit + 1;
  query.offset = start;
  auto rows = store_->messages(chat.key.account, query);
  bool more = static_cast<std::int64_t>(rows.size()) > limit;
  if (more) rows.resize(static_cast<std::size_t>(limit));

  // Rendered after the cut, so the extra row adds no name and no redaction warning.
  auto rendered = render(rows, chat.key.account, chat.key.jid, defaults, false);

  JSONObject data;
  data.set("chat", JSON(JSONObject{
                       {"ref", reference},
                       {"group", chat.row.isGroup || WhatsAppID::isGroup(chat.key.jid)},
                   }));
  data.set("messages", JSON(std::move(rendered.messages)));
  // The next page starts where this one ends: offset 60 with limit 30 gives "90".
  if (more) data.set("nextCursor", std::to_string(limit + start));

  JSONObject content;
  content.set("name", chatName(chat.key, chat.row, defaults));
  if (!rendered.names.isEmpty()) content.set("names", JSON(std::move(rendered.names)));
  if (!rendered.content.empty()) content.set("messages", JSON(std::move(rendered.content)));

  std::string summary = rows.empty() ? "No messages stored for " + reference + "."
                                     : std::to_string(rows.size()) + " messages from " + reference +
                                           ", newest first.";
  std::vector<std::string> warnings;
  if (rendered.redacted) warnings.emplace_back("W_REDACTED: one-time codes were hidden");
  co_return Envelope(std::move(summary), JSON(std::move(data)), JSON(std::move(content)), {},
                     std::move(warnings));
}

}  // namespace parlorix
