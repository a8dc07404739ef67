// Contacts, session handle records and the activity log.
#include "ParlorixStore/Bookkeeper.hpp"
#include "ParlorixStore/ConnectionPool.hpp"
#include "ParlorixStore/Store.hpp"
#include "ParlorixStore/StoreRows.hpp"

namespace parlorix {

namespace {

using rows::nonEmpty;

// Looks the columns up by name, since the callers select all of them and their order in the table
// should not matter. No row means an empty result before any lookup.
std::vector<Store::ContactRow> readContacts(Statement& select) {
  std::vector<Store::ContactRow> result;
  if (!select.step()) return result;
  int jid = select.columnIndex("jid"), phone = select.columnIndex("phone"),
      name = select.columnIndex("name"), pushName = select.columnIndex("pushName"),
      businessName = select.columnIndex("businessName");
  // The first row has already been stepped to, so it is read before the next step; a plain while
  // loop would lose it.
  do {
    result.push_back(Store::ContactRow{select.text(jid), select.optionalText(phone),
                                       select.optionalText(name), select.optionalText(pushName),
                                       select.optionalText(businessName)});
  } while (select.step());
  return result;
}

}  // namespace

// Puts the given contacts in place of all those the account had, so an empty list clears them. The
// delete and the inserts share one write, and readers never see the account half filled.
void Store::replaceContacts(const Account& account, const std::vector<Wire::Contact>& contacts) {
  writer_->write([&](Connection& db) {
    db.prepare("DELETE FROM rx_contact WHERE account = ?").with(account).run();
    for (const auto& contact : contacts) {
      auto name = nonEmpty(contact.fullName);
      // The first name steps in only where there is no full name.
      if (!name) name = nonEmpty(contact.firstName);
      auto businessName = nonEmpty(contact.businessName);
      auto pushName = nonEmpty(contact.pushName);
      // The folded name comes from the first of name, business name and push name that is present.
      // With no full name, first name "Ann" and business name "Shop", both name and folded name
      // come from "Ann".
      db.prepare(
            "INSERT OR REPLACE INTO rx_contact (account, jid, phone, name, pushName, "
            "businessName, foldedName) VALUES (?, ?, ?, ?, ?, ?, ?)")
          .with(account, contact.jid, nonEmpty(contact.phone), name, pushName, businessName,
                fold(name           ? name
                     : businessName ? businessName
                                    : pushName))
          .run();
    }
  });
}

// Reads the table at every call, unlike contactList, and returns rows the caller owns.
std::vector<Store::ContactRow> Store::contacts(const Account& account) const {
  return writer_->read([&](Connection& db) {
    auto select = db.prepare(
        "SELECT * FROM rx_contact WHERE account = ? ORDER BY COALESCE(name, pushName, jid)");
    select.with(account);
    return readContacts(select);
  });
}

std::optional<Store::ContactRow> Store::contact(const Account& account,
                                                const std::string& jid) const {
  auto found = writer_->read([&](Connection& db) {
    auto select = db.prepare("SELECT * FROM rx_contact WHERE account = ? AND jid = ?");
    select.with(account, jid);
    return readContacts(select);
  });
  if (found.empty()) return std::nullopt;
  return std::move(found.front());
}

// None means that no push name is stored for this sender.
std::optional<std::string> Store::lastPushName(const Account& account,
                                               const std::string& sender) const {
  return writer_->read([&](Connection& db) -> std::optional<std::string> {
    auto select =
        db.prepare("SELECT pushName FROM wa_sender_push WHERE account = ? AND sender = ?");
    select.with(account, sender);
    if (!select.step()) return std::nullopt;
    return select.text(0);
  });
}

// What is queued goes out first: an older entry for the same digest, written later by the
// bookkeeping thread, would otherwise replace this text. The flush is a write of its own and so
// comes before this one, not inside it.
void Store::saveHandleText(const std::string& digest, const std::string& id,
                           const std::string& text) {
  flushBookkeeping();
  writer_->write([&](Connection& db) { bookkeeping::replaceHandle(db, digest, id, text); });
}

// Without the flush, a record still queued for this digest would be written after the delete and
// bring the row back.
void Store::deleteHandle(const std::string& digest) {
  flushBookkeeping();
  writer_->write([&](Connection& db) { bookkeeping::deleteHandleRow(db, digest); });
}

// Flushes so that handles still waiting in the queue are in the table before it is read. The rows
// come in no set order.
std::vector<std::pair<std::string, std::string>> Store::handleTexts() const {
  flushBookkeeping();
  return writer_->read([&](Connection& db) {
    auto select = db.prepare("SELECT digest, record FROM rx_handle");
    std::vector<std::pair<std::string, std::string>> result;
    while (select.step())
      result.emplace_back(select.text(0), select.text(1));
    return result;
  });
}

// Writes the row before returning, and a refused write throws to the caller, where a queued row
// would just be left out.
void Store::logActivity(const std::optional<std::string>& handle,
                        const std::optional<std::string>& agent, const std::string& tool,
                        const std::optional<std::string>& chat, const std::string& outcome,
                        const std::optional<std::string>& detail) {
  // The time is taken before the flush, so a long queue does not make the call look later than it
  // was.
  bookkeeping::ActivityEntry row{
      rows::unixSeconds(now()), handle, agent, tool, chat, outcome, detail};
  // Rows queued earlier get the lower ids this way, which activity relies on for its order.
  flushBookkeeping();
  writer_->write([&](Connection& db) { bookkeeping::insertActivity(db, row); });
}

// Gives the newest rows first, by id and not by time, so a clock set back does not shuffle them.
// SQLite reads a negative limit as no limit.
std::vector<Store::ActivityRow> Store::activity(std::int64_t limit,
                                                const std::optional<std::string>& handle) const {
  std::string sql = "SELECT * FROM rx_activity";
  if (handle) sql += " WHERE handle = ?";
  sql += " ORDER BY id DESC LIMIT ?";
  flushBookkeeping();
  return writer_->read([&](Connection& db) {
    auto select = db.prepare(sql);
    int index = 0;
    // The parameters shift with the filter: with a handle it is the first and the limit the
    // second, without one the limit is the first.
    if (handle) select.bind(++index, *handle);
    select.bind(++index, limit);
    std::vector<ActivityRow> result;
    if (!select.step()) return result;
    int id = select.columnIndex("id"), at = select.columnIndex("at"),
        handleColumn = select.columnIndex("handle"), agent = select.columnIndex("agent"),
        tool = select.columnIndex("tool"), chat = select.columnIndex("chat"),
        outcome = select.columnIndex("outcome"), detail = select.columnIndex("detail");
    do {
      result.push_back(ActivityRow{select.int64(id), rows::dateFromUnix(select.real(at)),
                                   select.optionalText(handleColumn), select.optionalText(agent),
                                   select.text(tool), select.optionalText(chat),
                                   select.text(outcome), select.optionalText(detail)});
    } while (select.step());
    return result;
  });
}

// Activity may be logged without a handle; those rows are left out, as they have no text to
// return.
std::vector<std::string> Store::activityHandleIDs() const {
  flushBookkeeping();
  return writer_->read([&](Connection& db) {
    auto select = db.prepare("SELECT DISTINCT handle FROM rx_activity WHERE handle IS NOT NULL");
    std::vector<std::string> result;
    while (select.step())
      result.push_back(select.text(0));
    return result;
  });
}

// For 30 days the cutoff lies 2,592,000 seconds back. A row exactly at the cutoff stays, and 0
// days removes everything logged before this moment.
void Store::pruneActivity(std::int64_t olderThanDays) {
  double cutoff = rows::unixSeconds(now()) - static_cast<double>(olderThanDays) * 86400.0;
  // Queued rows must be in the table for the delete to reach them, which matters when the cutoff
  // is close to now.
  flushBookkeeping();
  writer_->write([&](Connection& db) {
    db.prepare("DELETE FROM rx_activity WHERE at < ?").with(cutoff).run();
  });
}

}  // namespace parlorix
