// A page of one chat's messages as the read tool shows it, and the chat's
// own row.
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ParlorixStore/MessageKeys.hpp"
#include "ParlorixStore/Store.hpp"
#include "ParlorixStore/StoreRows.hpp"

namespace parlorix {

namespace {

// About what a page of 50 short messages holds, taken at once.
constexpr std::size_t firstTextBlock = 8192;

// Only the columns showing a row needs, in the order `chatPage` reads
// them: not the folded text nor the raw chat, the media's keys only as
// whether there are any, and the sender by number (their JIDs are kept).
std::string pageSQL(bool since, bool before) {
  std::string sql =
      "SELECT id, senderKey, rawSender, pushName, fromMe, timestamp, kind, text, quotedId, "
      "mimeType, fileName, "
      "fileSize, seconds, width, height, mediaRaw IS NOT NULL, isEdited, isDeleted, isRead, "
      "status FROM wa_message WHERE chatKey = " +
      messagekeys::chatKeyOf("?1", "?2");
  if (since) sql += " AND timestamp >= ?3";
  if (before) sql += " AND timestamp < ?4";
  return sql + " ORDER BY timestamp DESC, rowid DESC LIMIT ?5 OFFSET ?6";
}

// The statement for the query's bounds, made once for each of the four.
const std::string& pageSQL(const Store::PageQuery& query) {
  static const std::string forms[] = {pageSQL(false, false), pageSQL(false, true),
                                      pageSQL(true, false), pageSQL(true, true)};
  return forms[(query.since ? 2 : 0) + (query.before ? 1 : 0)];
}

const std::string chatAloneSQL = std::string("SELECT ") + rows::chatAloneColumns +
                                 " FROM wa_chat c WHERE c.account = ?1 AND c.jid = ?2";
// The same row found by the chat's reference, its account after it.
const std::string referencedChatSQL =
    std::string("SELECT ") + rows::chatAloneColumns +
    ", c.account FROM rx_chat_ref r JOIN wa_chat c ON c.account = r.account AND c.jid = r.jid "
    "WHERE r.id = ?1";

}  // namespace

std::optional<Store::ChatRow> Store::chatAlone(const Account& account,
                                               const std::string& jid) const {
  auto rows = writer_->read([&](Connection& db) {
    auto select = db.prepare(chatAloneSQL);
    select.with(account, jid);
    return rows::readChats(select);
  });
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

std::optional<Store::ReferencedChat> Store::referencedChat(std::string_view reference) const {
  auto number = refNumber(reference, 'c');
  if (!number) return std::nullopt;
  return writer_->read([&](Connection& db) -> std::optional<ReferencedChat> {
    auto select = db.prepare(referencedChatSQL);
    select.with(*number);
    if (!select.step()) return std::nullopt;
    auto row = rows::readChat(select);
    RefTarget target{Account(select.text(11)), row.jid};
    return ReferencedChat{std::move(target), std::move(row)};
  });
}

Store::MessageView Store::MessageRow::view() const {
  auto optional = [](const std::optional<std::string>& text) -> std::optional<std::string_view> {
    if (!text) return std::nullopt;
    return std::string_view(*text);
  };
  MessageView view;
  view.chat = chat;
  view.id = id;
  view.sender = sender;
  view.rawSender = optional(rawSender);
  view.pushName = optional(pushName);
  view.fromMe = fromMe;
  view.timestamp = timestamp;
  view.kind = kind;
  view.text = optional(text);
  view.quotedId = optional(quotedId);
  view.mimeType = optional(mimeType);
  view.fileName = optional(fileName);
  view.fileSize = fileSize;
  view.seconds = seconds;
  view.width = width;
  view.height = height;
  view.hasMediaRaw = mediaRaw.has_value();
  view.isEdited = isEdited;
  view.isDeleted = isDeleted;
  view.isRead = isRead;
  view.status = optional(status);
  return view;
}

Store::MessagePage::MessagePage()
    : texts_(std::make_unique<std::pmr::monotonic_buffer_resource>(firstTextBlock)) {}

std::string_view Store::MessagePage::keep(std::string_view text) {
  if (text.empty()) return {};
  auto* copy = static_cast<char*>(texts_->allocate(text.size(), 1));
  text.copy(copy, text.size());
  return {copy, text.size()};
}

Store::MessagePage Store::chatPage(const Account& account, const std::string& chat,
                                   const PageQuery& query) const {
  MessagePage page;
  if (query.limit == 0) return page;
  const auto& sql = pageSQL(query);
  if (query.limit > 0)
    page.rows_.reserve(static_cast<std::size_t>(std::min<std::int64_t>(query.limit, 256)));
  writer_->read([&](Connection& db) {
    auto select = db.prepare(sql);
    select.bind(1, account);
    select.bind(2, chat);
    if (query.since) select.bind(3, rows::unixSeconds(*query.since));
    if (query.before) select.bind(4, rows::unixSeconds(*query.before));
    select.bind(5, query.limit);
    select.bind(6, query.offset);
    const auto chatText = page.keep(chat);
    std::vector<std::int64_t> senders;
    auto optional = [&](int column) -> std::optional<std::string_view> {
      if (select.isNull(column)) return std::nullopt;
      return page.keep(select.textView(column));
    };
    while (select.step()) {
      auto& row = page.rows_.emplace_back();
      row.chat = chatText;
      row.id = page.keep(select.textView(0));
      senders.push_back(select.int64(1));
      row.rawSender = optional(2);
      row.pushName = optional(3);
      row.fromMe = select.int64(4) != 0;
      row.timestamp = select.real(5);
      row.kind = MessageKind::fromText(select.textView(6));
      row.text = optional(7);
      row.quotedId = optional(8);
      row.mimeType = optional(9);
      row.fileName = optional(10);
      row.fileSize = select.optionalInt64(11);
      row.seconds = select.optionalInt64(12);
      row.width = select.optionalInt64(13);
      row.height = select.optionalInt64(14);
      row.hasMediaRaw = select.int64(15) != 0;
      row.isEdited = select.int64(16) != 0;
      row.isDeleted = select.int64(17) != 0;
      row.isRead = select.int64(18) != 0;
      row.status = optional(19);
    }
    nameSenders(db, senders, page);
  });
  return page;
}

void Store::nameSenders(Connection& db, const std::vector<std::int64_t>& senders,
                        MessagePage& page) const {
  // The rows whose sender's number is not kept yet, named after a read of
  // each such number outside the lock.
  std::vector<std::size_t> unnamed;
  {
    std::lock_guard lock(senderJIDsMutex_);
    for (std::size_t i = 0; i < senders.size(); ++i) {
      if (auto found = senderJIDs_.find(senders[i]); found != senderJIDs_.end()) {
        page.rows_[i].sender = page.keep(found->second);
      } else {
        unnamed.push_back(i);
      }
    }
  }
  if (unnamed.empty()) return;
  // A number without its row (none the store writes) names no one, as the
  // statement of all messages gives it, and is not kept.
  std::unordered_map<std::int64_t, std::optional<std::string>> read;
  auto select = db.prepare("SELECT jid FROM wa_sender_key WHERE key = ?");
  for (auto i : unnamed) {
    auto [at, added] = read.try_emplace(senders[i]);
    if (added) {
      select.reset();
      select.with(senders[i]);
      if (select.step()) at->second = select.text(0);
    }
    if (at->second) page.rows_[i].sender = page.keep(*at->second);
  }
  std::lock_guard lock(senderJIDsMutex_);
  if (senderJIDs_.size() + read.size() > keptSenderJIDs) senderJIDs_.clear();
  for (auto& [sender, jid] : read) {
    if (jid) senderJIDs_.try_emplace(sender, std::move(*jid));
  }
}

}  // namespace parlorix
