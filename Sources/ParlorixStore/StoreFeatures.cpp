// Media texts, the outbox of scheduled messages and the agents' drafts.
#include <stdexcept>

#include "ParlorixStore/ConnectionPool.hpp"
#include "ParlorixStore/MessageKeys.hpp"
#include "ParlorixStore/Store.hpp"
#include "ParlorixStore/StoreRows.hpp"

namespace parlorix {

namespace {

// Keeps three small tables beside the messages: texts read out of media, an outbox of messages to
// be sent later, and one draft per chat. Every statement runs on a connection lent by writer_,
// inside a write or a read block. An outbox row starts as 'scheduled', is claimed as 'sending' and
// ends in a finished state that carries finishedAt. Each state change names the state it expects
// in its WHERE clause, so of two competing callers only one changes the row, and the changed-row
// count tells which. Finished rows stay until a purge removes them by age.
constexpr const char* interruptedDetail =
    "Parlorix stopped while sending it; it may or may not have gone.";

}  // namespace

// Stores one reading per message. Whether failure is set alone decides the state: with it the row
// is 'failed' and failure becomes the detail, without it the row is 'done'. The check of the
// message and the insert share one write block. An empty text is stored as given, but its fold is
// NULL.
void Store::saveMediaText(const Account& account, const std::string& chat,
                          const std::string& messageId, MediaTextKind kind,
                          const std::optional<std::string>& text,
                          const std::optional<std::string>& language,
                          const std::optional<std::string>& failure) {
  double createdAt = rows::unixSeconds(now());
  writer_->write([&](Connection& db) {
    auto select = db.prepare("SELECT isDeleted FROM wa_message WHERE chatKey = " +
                             messagekeys::chatKeyOf("?", "?") + " AND id = ?");
    // chatKeyOf takes the first two parameters, account and chat; the message id fills the third.
    select.with(account, chat, messageId);
    // A revoked message or one never stored gets no text: nothing may bring
    // back what was deleted for everyone.
    if (!select.step() || select.int64(0) != 0) return;
    db.prepare(
          "INSERT INTO rx_media_text (account, chat, messageId, kind, state, text, "
          "foldedText, language, detail, createdAt)\nVALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
          // Replaces the earlier reading in place: a replacing insert would
          // drop the old row without its trigger, leaving its text indexed.
          "ON CONFLICT (account, chat, messageId) DO UPDATE SET kind = excluded.kind, "
          "state = excluded.state, text = excluded.text, foldedText = excluded.foldedText, "
          "language = excluded.language, detail = excluded.detail, "
          "createdAt = excluded.createdAt")
        .with(account, chat, messageId, rawValueOf(kind), failure ? "failed" : "done", text,
              fold(text), language, failure, createdAt)
        .run();
  });
}

// Needs at least one id, which mediaTexts ensures before calling. Ids without a stored reading are
// simply missing from the map, so callers must look entries up rather than expect one per id.
std::map<std::string, Store::MediaTextRow> Store::readMediaTexts(
    Connection& db, const Account& account, const std::string& chat,
    const std::vector<std::string>& ids) {
  auto select =
      db.prepare("SELECT * FROM rx_media_text WHERE account = ? AND chat = ? AND messageId IN (" +
                 placeholders(ids.size()) + ")");
  // The parameters are numbered from 1 in the order of the SQL: account is 1, chat is 2, and the
  // ids follow from 3.
  int index = 0;
  select.bind(++index, account);
  select.bind(++index, chat);
  for (const auto& id : ids)
    select.bind(++index, id);
  std::map<std::string, Store::MediaTextRow> result;
  if (!select.step()) return result;
  int messageId = select.columnIndex("messageId"), kind = select.columnIndex("kind"),
      state = select.columnIndex("state"), text = select.columnIndex("text"),
      language = select.columnIndex("language"), detail = select.columnIndex("detail");
  // The first row was already fetched by the step above, so the loop handles it before stepping
  // again; a plain while loop would skip it. The column positions are looked up once, ahead of the
  // loop, and hold for every row.
  do {
    Store::MediaTextRow row;
    row.messageId = select.text(messageId);
    // Any kind other than "imageText" is read as a transcript, and below any state other than
    // "done" counts as not done. A new kind or state must be added here too.
    row.kind = select.text(kind) == "imageText" ? Store::MediaTextKind::imageText
                                                : Store::MediaTextKind::transcript;
    row.done = select.text(state) == "done";
    row.text = select.optionalText(text);
    row.language = select.optionalText(language);
    row.detail = select.optionalText(detail);
    result.insert_or_assign(row.messageId, row);
  } while (select.step());
  return result;
}

std::map<std::string, Store::MediaTextRow> Store::mediaTexts(
    const Account& account, const std::string& chat,
    const std::vector<std::string>& messageIDs) const {
  if (messageIDs.empty()) return {};
  return writer_->read(
      [&](Connection& db) { return readMediaTexts(db, account, chat, messageIDs); });
}

std::optional<Store::MediaTextRow> Store::mediaText(const Account& account, const std::string& chat,
                                                    const std::string& messageId) const {
  auto found = mediaTexts(account, chat, {messageId});
  auto entry = found.find(messageId);
  if (entry == found.end()) return std::nullopt;
  return entry->second;
}

// The row starts as 'scheduled' with no finishedAt. The record's bytes are copied unchanged into a
// string for binding, and without sendBy that column is NULL.
void Store::addScheduled(const std::string& id, const Account& account, const std::string& chat,
                         const Bytes& record, Date sendAt, std::optional<Date> sendBy) {
  double createdAt = rows::unixSeconds(now());
  std::optional<double> latest;
  if (sendBy) latest = rows::unixSeconds(*sendBy);
  std::string text(record.begin(), record.end());
  writer_->write([&](Connection& db) {
    db.prepare(
          "INSERT INTO rx_outbox (id, account, chat, record, sendAt, sendBy, state, createdAt)"
          "\nVALUES (?, ?, ?, ?, ?, ?, 'scheduled', ?)")
        .with(id, account, chat, text, rows::unixSeconds(sendAt), latest, createdAt)
        .run();
  });
}

// The id matches exactly; an unknown one gives nullopt.
std::optional<Store::OutboxRow> Store::scheduled(const std::string& id) const {
  auto found = writer_->read([&](Connection& db) {
    auto select = db.prepare("SELECT * FROM rx_outbox WHERE id = ?");
    select.with(id);
    return rows::readOutbox(select);
  });
  if (found.empty()) return std::nullopt;
  return std::move(found.front());
}

// No states means no rows, without a query. Rows due at the same time come in the order they were
// created.
std::vector<Store::OutboxRow> Store::scheduled(const std::vector<ScheduledState>& states) const {
  if (states.empty()) return {};
  return writer_->read([&](Connection& db) {
    auto select = db.prepare("SELECT * FROM rx_outbox WHERE state IN (" +
                             placeholders(states.size()) + ") ORDER BY sendAt, createdAt");
    int index = 0;
    for (auto state : states)
      select.bind(++index, rawValueOf(state));
    return rows::readOutbox(select);
  });
}

// The caller's time decides, not the store's clock. A message due exactly at that time is
// included, and sendBy plays no part, so a row past its latest time is still returned.
std::vector<Store::OutboxRow> Store::dueScheduled(Date now) const {
  return writer_->read([&](Connection& db) {
    auto select = db.prepare(
        "SELECT * FROM rx_outbox WHERE state = 'scheduled' AND sendAt <= ? ORDER BY sendAt");
    select.with(rows::unixSeconds(now));
    return rows::readOutbox(select);
  });
}

std::optional<Date> Store::nextScheduledTime() const {
  auto earliest = writer_->read([&](Connection& db) {
    auto select = db.prepare("SELECT MIN(sendAt) FROM rx_outbox WHERE state = 'scheduled'");
    // MIN without GROUP BY gives one row even when nothing is scheduled; its value is then NULL,
    // which becomes nullopt.
    select.step();
    return select.optionalReal(0);
  });
  return rows::dateFromUnix(earliest);
}

// Must succeed before a message is sent. If two callers try the same id, the first moves it to
// 'sending' and gets true; the second matches no 'scheduled' row and gets false.
bool Store::claimScheduled(const std::string& id) {
  return writer_->write([&](Connection& db) {
    db.prepare("UPDATE rx_outbox SET state = 'sending' WHERE id = ? AND state = 'scheduled'")
        .with(id)
        .run();
    return db.changes() == 1;
  });
}

// Undoes a claim. sendAt is untouched, so a message whose time has passed is due again at once. A
// row no longer 'sending' stays as it is.
void Store::releaseScheduled(const std::string& id) {
  writer_->write([&](Connection& db) {
    db.prepare("UPDATE rx_outbox SET state = 'scheduled' WHERE id = ? AND state = 'sending'")
        .with(id)
        .run();
  });
}

bool Store::finishScheduled(const std::string& id, ScheduledState state,
                            const std::optional<std::string>& detail,
                            const std::optional<std::string>& sentId, ScheduledState from) {
  // Checked before anything is written, so a refused state leaves the row unchanged.
  if (!isFinished(state)) {
    throw std::invalid_argument(
        "a scheduled message can only be finished as sent, missed, "
        "failed, uncertain or cancelled");
  }
  double finishedAt = rows::unixSeconds(now());
  // The guard keeps the outcome of whoever got there first: a send that
  // ends after the person cancelled does not turn the row into "sent", and
  // a finished row is never finished again.
  return writer_->write([&](Connection& db) {
    db.prepare(
          "UPDATE rx_outbox SET state = ?, detail = ?, sentId = ?, finishedAt = ? "
          "WHERE id = ? AND state = ?")
        .with(rawValueOf(state), detail, sentId, finishedAt, id, rawValueOf(from))
        .run();
    return db.changes() == 1;
  });
}

// Works only until the message is claimed: once it is 'sending' this returns false and changes
// nothing.
bool Store::cancelScheduled(const std::string& id, const std::optional<std::string>& detail) {
  double finishedAt = rows::unixSeconds(now());
  return writer_->write([&](Connection& db) {
    db.prepare(
          "UPDATE rx_outbox SET state = 'cancelled', detail = ?, finishedAt = ? "
          "WHERE id = ? AND state = 'scheduled'")
        .with(detail, finishedAt, id)
        .run();
    return db.changes() == 1;
  });
}

// Moves only a message still waiting; false means it was claimed, finished or never existed.
bool Store::rescheduleScheduled(const std::string& id, Date sendAt) {
  return writer_->write([&](Connection& db) {
    db.prepare("UPDATE rx_outbox SET sendAt = ? WHERE id = ? AND state = 'scheduled'")
        .with(rows::unixSeconds(sendAt), id)
        .run();
    return db.changes() == 1;
  });
}

// Takes every 'sending' row, whoever claimed it, so it must run before any new send begins. The
// rows become 'uncertain' rather than 'scheduled' again, because a message that did go out would
// otherwise be sent twice.
std::int64_t Store::markInterruptedSends() {
  double finishedAt = rows::unixSeconds(now());
  return writer_->write([&](Connection& db) {
    db.prepare(
          "UPDATE rx_outbox SET state = 'uncertain', detail = ?,\n    finishedAt = ? "
          "WHERE state = 'sending'")
        .with(interruptedDetail, finishedAt)
        .run();
    return db.changes();
  });
}

// Returns the ids of the deleted rows. With the clock at 1000 and an age of 300 the cutoff is 700:
// a row finished at 699 goes, one finished at 700 stays. Waiting and sending rows have no
// finishedAt and are kept.
std::vector<std::string> Store::purgeFinishedScheduled(double olderThanSeconds) {
  double cutoff = rows::unixSeconds(now()) - olderThanSeconds;
  return writer_->write([&](Connection& db) {
    std::vector<std::string> ids;
    // The ids are collected before the delete, with the same condition and cutoff in the same
    // write block, so the list matches what is removed.
    auto select =
        db.prepare("SELECT id FROM rx_outbox WHERE finishedAt IS NOT NULL AND finishedAt < ?");
    select.with(cutoff);
    while (select.step())
      ids.push_back(select.text(0));
    db.prepare("DELETE FROM rx_outbox WHERE finishedAt IS NOT NULL AND finishedAt < ?")
        .with(cutoff)
        .run();
    return ids;
  });
}

// No text deletes the draft; an empty text is still stored as one. Agent, handle and time are
// those of this call, with nothing merged from an earlier draft.
void Store::setDraft(const Account& account, const std::string& jid,
                     const std::optional<std::string>& text,
                     const std::optional<std::string>& agent,
                     const std::optional<std::string>& handle) {
  double createdAt = rows::unixSeconds(now());
  writer_->write([&](Connection& db) {
    if (!text) {
      db.prepare("DELETE FROM rx_draft WHERE account = ? AND jid = ?").with(account, jid).run();
      return;
    }
    db.prepare(
          "INSERT OR REPLACE INTO rx_draft (account, jid, text, agent, handle, createdAt) "
          "VALUES (?, ?, ?, ?, ?, ?)")
        .with(account, jid, *text, agent, handle, createdAt)
        .run();
  });
}

std::optional<Store::DraftRow> Store::draft(const Account& account, const std::string& jid) const {
  return writer_->read([&](Connection& db) -> std::optional<DraftRow> {
    auto select = db.prepare("SELECT * FROM rx_draft WHERE account = ? AND jid = ?");
    select.with(account, jid);
    if (!select.step()) return std::nullopt;
    return DraftRow{select.text(select.columnIndex("text")),
                    select.optionalText(select.columnIndex("agent")),
                    select.optionalText(select.columnIndex("handle")),
                    rows::dateFromUnix(select.real(select.columnIndex("createdAt")))};
  });
}

}  // namespace parlorix
