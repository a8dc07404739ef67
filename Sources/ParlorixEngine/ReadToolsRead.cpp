#include <cstdint>

#include "ParlorixCore/Arguments.hpp"
#include "ParlorixCore/WhatsAppID.hpp"
#include "ParlorixEngine/ReadTools.hpp"

namespace parlorix {

namespace asio = boost::asio;
using hublet::JSON;
using hublet::JSONObject;

// Reads again with the session's record as it is now: its use was recorded
// when the call began, and `stillHolds` saw the session still open.
asio::awaitable<Envelope> ReadTools::readAgain(Arguments arguments, const ReadScope& scope) {
  Caller who{scope.who.digest, sessions_.handles().at(scope.who.digest)};
  co_return co_await read(std::move(arguments), std::move(who));
}

asio::awaitable<Envelope> ReadTools::read(Arguments arguments, Caller who) {
  // What the tool reads from the store, beside the strand: the chat, and its
  // page once the chat is readable.
  struct ChatRead {
    PrivacyDefaults defaults;
    std::optional<VisibleChat> chat;
    std::optional<Rendered> rendered;
    std::size_t rows = 0;
    bool more = false;
    std::int64_t limit = 0;
    std::int64_t start = 0;
    std::string name;
  };

  auto scope = scopes_.readScope(std::move(who));
  auto reference = arguments.requireString("chat");

  // The page of a readable chat is read in the same hop as the chat; a chat
  // set to ask asks first, on the strand, and its page is read after. The
  // arguments are this frame's, which waits for each hop.
  auto page = [this, &arguments](ChatRead& read) {
    const auto& chat = *read.chat;
    read.limit = arguments.integer("limit").value_or(30);
    read.start = ReachRules::offset(arguments);
    const auto limit = read.limit;
    Store::PageQuery query;
    query.since = ReachRules::date(arguments, "since");
    query.before = ReachRules::date(arguments, "before");
    query.limit = limit + 1;
    query.offset = read.start;
    auto rows = store_->chatPage(chat.key.account, chat.key.jid, query);
    read.more = static_cast<std::int64_t>(rows.rows().size()) > limit;
    if (read.more) rows.truncate(static_cast<std::size_t>(limit));
    read.rows = rows.rows().size();
    read.rendered.emplace();
    render(rows, chat.key.account, read.defaults, false, *read.rendered);
    read.name = reach_.chatName(chat.key, chat.row, read.defaults);
  };
  // Each hop's reads share one snapshot, and one drop of the reader's cache
  // after the live writes. The reference and the scope are this frame's too,
  // and the strand leaves them alone while the frame waits: a copy of the
  // session's record at every call bought nothing.
  auto find = [this, &reference, &scope, page]() -> ChatRead {
    ChatRead read;
    store_->readTogether([&] {
      read.defaults = store_->privacyDefaults();
      read.chat = reach_.visibleChat(reference, scope.who.record, read.defaults);
      if (read.chat->reach == Reach::readable) page(read);
    });
    return read;
  };
  auto read = co_await context_.blocking(std::move(find));
  if (!scopes_.stillHolds(scope)) co_return co_await readAgain(std::move(arguments), scope);
  if (!read.rendered) {
    co_await ensureReadable(*read.chat, reference, scope.who, std::nullopt);
    auto rest = [page, store = store_, read = std::move(read)]() mutable -> ChatRead {
      store->readTogether([&] { page(read); });
      return std::move(read);
    };
    read = co_await context_.blocking(std::move(rest));
    if (!scopes_.stillHolds(scope)) co_return co_await readAgain(std::move(arguments), scope);
  }

  const auto& chat = *read.chat;
  auto& rendered = *read.rendered;
  JSONObject data;
  data.set("chat", JSON(JSONObject{
                       {"ref", reference},
                       {"group", chat.row.isGroup || WhatsAppID::isGroup(chat.key.jid)},
                   }));
  data.set("messages", rendered.takeMessages());
  if (read.more) data.set("nextCursor", std::to_string(read.limit + read.start));

  JSONObject content;
  content.set("name", std::move(read.name));
  if (!rendered.names.isEmpty()) content.set("names", JSON(std::move(rendered.names)));
  if (rendered.contentCount > 0) content.set("messages", rendered.takeContent());

  std::string summary = read.rows == 0 ? "No messages stored for " + reference + "."
                                       : std::to_string(read.rows) + " messages from " + reference +
                                             ", newest first.";
  std::vector<std::string> warnings;
  if (rendered.redacted) warnings.emplace_back("W_REDACTED: one-time codes were hidden");
  co_return Envelope(std::move(summary), JSON(std::move(data)), JSON(std::move(content)), {},
                     std::move(warnings));
}

}  // namespace parlorix
