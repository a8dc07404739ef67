// References that agents see, the person's rules and the settings.
#include <algorithm>
#include <charconv>

#include "ParlorixStore/ConnectionPool.hpp"
#include "ParlorixStore/KeptLists.hpp"
#include "ParlorixStore/Store.hpp"

namespace parlorix {

namespace {

// The decimal number after a reference's letter: digits with at most one
// sign, nothing else; leading zeros are fine, a value beyond 64 bits is not.
std::optional<std::int64_t> referenceNumber(std::string_view digits) {
  // For "-7" the magnitude is "7" while digits keeps its minus for the parse; for "+7" both become
  // "7".
  std::string_view magnitude = digits;
  if (!digits.empty() && digits.front() == '+') {
    // std::from_chars reads a minus but refuses a plus, so the plus has to go first. With "+-5"
    // the magnitude is then "-5", and the digit check below turns it down.
    digits.remove_prefix(1);
    magnitude = digits;
  } else if (!digits.empty() && digits.front() == '-') {
    magnitude.remove_prefix(1);
  }
  // An empty text and a lone sign both end here.
  if (magnitude.empty()) return std::nullopt;
  for (char c : magnitude) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // A number such as 9223372036854775808 passes the digit check and fails here, out of range.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// The stricter of the LID's stored rule and the phone's; a value this build
// cannot read is kept as it was found.
std::string stricter(const std::string& first, const std::optional<std::string>& second,
                     bool isPerson) {
  if (!second) return first;
  // For a person one "hidden" on either side decides. Otherwise the first text stays, whatever it
  // says.
  if (isPerson) return (first == "hidden" || *second == "hidden") ? "hidden" : first;
  auto a = fromRawValue<Reach>(first);
  auto b = fromRawValue<Reach>(*second);
  if (!a || !b) return first;
  // This leans on the order of Reach, where the lesser value is the stricter one; on a tie the
  // first is returned.
  return *b < *a ? *second : first;
}

// Gives the stored text and not a parsed value, so that refileCatalogue can carry over a rule it
// cannot read. The table name is joined into the statement because SQLite binds values, not names;
// it has to come from the code, never from input.
std::optional<std::string> readReach(Connection& db, std::string_view table, const Account& account,
                                     const std::string& jid) {
  auto select =
      db.prepare("SELECT reach FROM " + std::string(table) + " WHERE account = ? AND jid = ?");
  select.with(account, jid);
  if (!select.step()) return std::nullopt;
  return select.text(0);
}

std::string lookupOf(std::string_view table) {
  return "SELECT id FROM " + std::string(table) + " WHERE account = ? AND jid = ?";
}

}  // namespace

// A batch of one key. refs answers with one number per key, so front() is there.
std::int64_t Store::ref(std::string_view table, const Account& account, const std::string& jid) {
  return refs(table, {{&account, jid}}).front();
}

// The views borrow from keys, which must outlive them. The loop has to bind by reference: the
// address of a copied account would dangle after its turn.
Store::KeyViews Store::viewsOf(const Keys& keys) {
  KeyViews views;
  views.reserve(keys.size());
  for (const auto& [account, jid] : keys)
    views.push_back({&account, jid});
  return views;
}

// Here the account, and the texts behind jids, must stay alive until the views have been used.
Store::KeyViews Store::viewsOf(const Account& account, const std::vector<std::string_view>& jids) {
  KeyViews views;
  views.reserve(jids.size());
  for (auto jid : jids)
    views.push_back({&account, jid});
  return views;
}

// Returns the number of each key in the order of keys, giving a new one to a key that has none.
// Three steps fill known: the numbers kept in memory, then a read of the table, then a write for
// what is still missing. Asking for a reference can therefore write to the database.
std::vector<std::int64_t> Store::refs(std::string_view table, const KeyViews& keys) {
  if (keys.empty()) return {};
  std::vector<std::optional<std::int64_t>> known(keys.size());
  // Nearly every ask is for a reference given before: a read answers it
  // without taking the writer (the tools ask once per listed chat and
  // person).
  bool missing = writer_->read([&](Connection& db) {
    auto counts = knownRefs(db, table, keys, known);
    if (std::all_of(known.begin(), known.end(), [](const auto& id) { return id.has_value(); }))
      return false;
    // Holds just the numbers found by this read, so that keepRefs is not handed those that came
    // from memory.
    std::vector<std::optional<std::int64_t>> read(keys.size());
    auto select = db.prepare(lookupOf(table));
    bool any = false;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (known[i]) continue;
      select.reset();
      select.with(*keys[i].account, keys[i].jid);
      if (select.step()) {
        known[i] = read[i] = select.int64(0);
      } else {
        any = true;
      }
    }
    keepRefs(table, keys, read, counts);
    return any;
  });
  // Numbers given in the write are not passed to keepRefs; a later read picks them up from the
  // table.
  if (missing) {
    writer_->write([&](Connection& db) {
      // Look first: SQLite spends an AUTOINCREMENT number even on an insert
      // that OR IGNORE skips, which would leave gaps after every repeated
      // ask. The write transaction keeps the look and the insert together.
      auto select = db.prepare(lookupOf(table));
      for (std::size_t i = 0; i < keys.size(); ++i) {
        if (known[i]) continue;
        const auto& account = *keys[i].account;
        const auto jid = keys[i].jid;
        // SQLite takes new parameters only on a statement that has been reset, and this one may
        // still stand on the previous key's row.
        select.reset();
        select.with(account, jid);
        // The row may exist by now though the read missed it: another thread can have added it in
        // between, or the same key stands twice in keys. For keys A, A the first turn inserts the
        // row and the second finds it, so both get the same number.
        if (!select.step()) {
          db.prepare("INSERT OR IGNORE INTO " + std::string(table) +
                     " (account, jid) VALUES (?, ?)")
              .with(account, jid)
              .run();
          // Runs the lookup again to learn the new row's id, so that the line after this block
          // reads the number the same way in both cases.
          select.reset();
          select.with(account, jid);
          select.step();
        }
        known[i] = select.int64(0);
      }
    });
  }
  std::vector<std::int64_t> result;
  result.reserve(keys.size());
  // No entry is empty here: the read reports missing if it left even one unfilled, and the write
  // then fills them. A write that throws never gets this far.
  for (const auto& id : known)
    result.push_back(*id);
  return result;
}

namespace {

// Puts the letter before each number and keeps the order, so 'c' with 12 and 7 gives "c12" and
// "c7".
std::vector<std::string> references(char letter, const std::vector<std::int64_t>& ids) {
  std::vector<std::string> result;
  result.reserve(ids.size());
  for (auto id : ids)
    result.push_back(letter + std::to_string(id));
  return result;
}

}  // namespace

// Chats and people are numbered in tables of their own, so "c5" and "p5" have nothing to do with
// each other.
std::vector<std::string> Store::chatRefs(const Keys& keys) {
  return references('c', refs("rx_chat_ref", viewsOf(keys)));
}

std::vector<std::string> Store::personRefs(const Keys& keys) {
  return references('p', refs("rx_person_ref", viewsOf(keys)));
}

std::vector<std::string> Store::chatRefs(const Account& account,
                                         const std::vector<std::string_view>& jids) {
  return references('c', refs("rx_chat_ref", viewsOf(account, jids)));
}

std::vector<std::string> Store::personRefs(const Account& account,
                                           const std::vector<std::string_view>& jids) {
  return references('p', refs("rx_person_ref", viewsOf(account, jids)));
}

std::string Store::chatRef(const Account& account, const std::string& jid) {
  std::string reference = "c";
  reference += std::to_string(ref("rx_chat_ref", account, jid));
  return reference;
}

std::string Store::personRef(const Account& account, const std::string& jid) {
  std::string reference = "p";
  reference += std::to_string(ref("rx_person_ref", account, jid));
  return reference;
}

// The letter must match exactly: with prefix 'c', "c12" gives 12, while "p12", "C12" and a bare
// "c" give none. Because of the number's loose form, "c012" and "c+12" also mean 12.
std::optional<std::int64_t> Store::refNumber(std::string_view reference, char prefix) {
  if (reference.empty() || reference.front() != prefix) return std::nullopt;
  return referenceNumber(reference.substr(1));
}

// The way back from a reference to its account and JID. It only reads: a malformed reference and a
// number without a row both give none, and no row is made.
std::optional<Store::RefTarget> Store::resolve(std::string_view reference, char prefix,
                                               std::string_view table) const {
  auto number = refNumber(reference, prefix);
  if (!number) return std::nullopt;
  return writer_->read([&](Connection& db) -> std::optional<RefTarget> {
    auto select = db.prepare("SELECT account, jid FROM " + std::string(table) + " WHERE id = ?");
    select.with(*number);
    if (!select.step()) return std::nullopt;
    return RefTarget{Account(select.text(0)), select.text(1)};
  });
}

std::optional<Store::RefTarget> Store::resolveChatRef(std::string_view reference) const {
  return resolve(reference, 'c', "rx_chat_ref");
}

std::optional<Store::RefTarget> Store::resolvePersonRef(std::string_view reference) const {
  return resolve(reference, 'p', "rx_person_ref");
}

// None has two meanings here: no rule is stored, or the stored text is not a Reach this build
// knows.
std::optional<Reach> Store::chatRule(const Account& account, const std::string& jid) const {
  auto text =
      writer_->read([&](Connection& db) { return readReach(db, "rx_chat_rule", account, jid); });
  if (!text) return std::nullopt;
  return fromRawValue<Reach>(*text);
}

// Passing no reach deletes the row, which is how a chat goes back to having no rule of its own.
void Store::setChatRule(const Account& account, const std::string& jid,
                        std::optional<Reach> reach) {
  writer_->write([&](Connection& db) {
    if (!reach) {
      db.prepare("DELETE FROM rx_chat_rule WHERE account = ? AND jid = ?").with(account, jid).run();
    } else {
      db.prepare("INSERT OR REPLACE INTO rx_chat_rule (account, jid, reach) VALUES (?, ?, ?)")
          .with(account, jid, rawValueOf(*reach))
          .run();
    }
  });
}

std::map<std::string, Reach> Store::chatRules(const Account& account) const {
  return writer_->read([&](Connection& db) {
    auto select = db.prepare("SELECT jid, reach FROM rx_chat_rule WHERE account = ?");
    select.with(account);
    std::map<std::string, Reach> rules;
    while (select.step()) {
      // Unreadable rules are left out, so the map agrees with what chatRule answers for the same
      // chat.
      if (auto reach = fromRawValue<Reach>(select.text(1))) rules[select.text(0)] = *reach;
    }
    return rules;
  });
}

std::optional<PersonReach> Store::personRule(const Account& account, const std::string& jid) const {
  auto text =
      writer_->read([&](Connection& db) { return readReach(db, "rx_person_rule", account, jid); });
  if (!text) return std::nullopt;
  return fromRawValue<PersonReach>(*text);
}

// As with chats, no reach means the row is removed.
void Store::setPersonRule(const Account& account, const std::string& jid,
                          std::optional<PersonReach> reach) {
  writer_->write([&](Connection& db) {
    if (!reach) {
      db.prepare("DELETE FROM rx_person_rule WHERE account = ? AND jid = ?")
          .with(account, jid)
          .run();
    } else {
      db.prepare("INSERT OR REPLACE INTO rx_person_rule (account, jid, reach) VALUES (?, ?, ?)")
          .with(account, jid, rawValueOf(*reach))
          .run();
    }
  });
}

// The comparison is made on the stored text, so a rule with a value this build cannot read does
// not count as hidden.
std::set<std::string> Store::hiddenPeople(const Account& account) const {
  return writer_->read([&](Connection& db) {
    auto select = db.prepare("SELECT jid FROM rx_person_rule WHERE account = ? AND reach = ?");
    select.with(account, rawValueOf(PersonReach::hidden));
    std::set<std::string> jids;
    while (select.step())
      jids.insert(select.text(0));
    return jids;
  });
}

namespace {

// Works on a connection already in use, so that privacyDefaults can read the text in the same read
// as its version.
std::optional<std::string> readSetting(Connection& db, const std::string& key) {
  auto select = db.prepare("SELECT value FROM rx_setting WHERE key = ?");
  select.with(key);
  if (!select.step()) return std::nullopt;
  return select.text(0);
}

}  // namespace

std::optional<std::string> Store::settingText(const std::string& key) const {
  return writer_->read([&](Connection& db) { return readSetting(db, key); });
}

void Store::setSettingText(const std::string& key, const std::string& text) {
  writer_->write([&](Connection& db) {
    db.prepare("INSERT OR REPLACE INTO rx_setting (key, value) VALUES (?, ?)")
        .with(key, text)
        .run();
  });
  // Counted after the write has returned: a thread that sees the new count through an acquire load
  // can find the new text, and a write that throws leaves the count alone.
  settingsWritten_.fetch_add(1, std::memory_order_release);
}

// Keeps the decoded defaults together with the version of rx_setting they were read at, and
// decodes again only when that version differs.
PrivacyDefaults Store::privacyDefaults() const {
  // Every tool call asks; the settings seldom change.
  return writer_->read([&](Connection& db) {
    // Version and text come from one read, so the defaults are never filed under a count that
    // belongs to another text.
    const auto now = keptlists::version(db, "rx_setting", Account());
    {
      // The lock covers the look alone, not the read and decoding below. Two threads may therefore
      // decode the same text at once, which costs time but gives equal results.
      std::lock_guard lock(privacyMutex_);
      if (keptPrivacy_ && keptPrivacy_->first == now) return keptPrivacy_->second;
    }
    auto text = readSetting(db, "privacy");
    // A missing text and one that cannot be decoded both give the standard defaults. They are kept
    // like others, so a bad text is not decoded at every call.
    auto defaults =
        text ? decodedSetting<PrivacyDefaults>(*text).value_or(PrivacyDefaults::standard())
             : PrivacyDefaults::standard();
    // If a reader at count 5 ends after one at count 6, the kept pair stays at 6.
    std::lock_guard lock(privacyMutex_);
    // A reader of an older snapshot leaves a newer count's defaults alone.
    if (!keptPrivacy_ || keptPrivacy_->first <= now) keptPrivacy_.emplace(now, defaults);
    return defaults;
  });
}

void Store::setPrivacyDefaults(const PrivacyDefaults& defaults) {
  setSetting("privacy", defaults);
}

// Moves what is filed under a LID to the phone's JID. It opens no transaction itself: the caller
// must hold one, or a failure midway would leave the tables partly moved.
void Store::refileCatalogue(Connection& db, const Account& account, const std::string& lid,
                            const std::string& phone) {
  // Where the phone JID has a row of its own, the LID's row stays as it is.
  for (const char* table : {"rx_chat_ref", "rx_person_ref", "rx_contact", "rx_draft"}) {
    // Only the jid changes and the id stays, so a moved "c5" that an agent already holds now leads
    // to the phone's JID.
    db.prepare(std::string("UPDATE OR IGNORE ") + table +
               " SET jid = ? WHERE account = ? AND jid = ?")
        .with(phone, account, lid)
        .run();
  }
  // These tables name the chat in a column called chat, hence a loop of their own.
  for (const char* table : {"rx_media_text", "rx_outbox"}) {
    db.prepare(std::string("UPDATE OR IGNORE ") + table +
               " SET chat = ? WHERE account = ? AND chat = ?")
        .with(phone, account, lid)
        .run();
  }
  // Rules are merged and not just moved: where both JIDs have one, an ignored update would leave
  // the LID's stricter rule without effect on the phone's JID.
  for (const char* table : {"rx_chat_rule", "rx_person_rule"}) {
    auto lidRule = readReach(db, table, account, lid);
    // With no rule on the LID, the phone's own rule stands untouched.
    if (!lidRule) continue;
    auto phoneRule = readReach(db, table, account, phone);
    bool isPerson = std::string_view(table) == "rx_person_rule";
    // Replaces the phone's row if there is one. A person "hidden" under the LID is thus hidden
    // under the phone's JID too.
    db.prepare(std::string("INSERT OR REPLACE INTO ") + table +
               " (account, jid, reach) VALUES (?, ?, ?)")
        .with(account, phone, stricter(*lidRule, phoneRule, isPerson))
        .run();
    // The LID's rule goes only after its value has been written under the phone's JID.
    db.prepare(std::string("DELETE FROM ") + table + " WHERE account = ? AND jid = ?")
        .with(account, lid)
        .run();
  }
}

}  // namespace parlorix
