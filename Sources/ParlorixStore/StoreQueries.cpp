// What the engine reads of the WhatsApp mirror.
#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <unordered_map>
#include <variant>

#include "ParlorixStore/ConnectionPool.hpp"
#include "ParlorixStore/MessageKeys.hpp"
#include "ParlorixStore/NewestCandidates.hpp"
#include "ParlorixStore/Store.hpp"
#include "ParlorixStore/StoreRows.hpp"

namespace parlorix {

namespace {

// The chat list: counts and the newest messages per chat in one statement.
// The newest message is found through the (chat, timestamp) index;
// the unread count is the one the triggers keep in rx_unread, since counting
// walked every unread message of the chat at every read (a muted group holds
// thousands, and live messages arrive unread); push names come from their
// own table.
#define PARLORIX_CHAT_LIST_COLUMNS                                                          \
  "SELECT c.jid, c.name, c.isGroup, c.archived, c.lastMessageAt, "                          \
  "COALESCE((SELECT u.unread FROM rx_unread u WHERE u.account = c.account "                 \
  "AND u.chat = c.jid), 0) AS unreadCount, "                                                \
  "l.kind, l.text, l.isDeleted, l.fromMe, "                                                 \
  "(SELECT p.pushName FROM wa_chat_push p WHERE p.account = c.account AND p.chat = c.jid) " \
  "AS pushName "                                                                            \
  "FROM wa_chat c "                                                                         \
  "LEFT JOIN wa_message l ON l.rowid = (SELECT n.rowid FROM wa_message n "                  \
  "WHERE n.chatKey = (SELECT k.key FROM wa_chat_key k WHERE k.account = c.account "         \
  "AND k.jid = c.jid) ORDER BY n.timestamp DESC LIMIT 1) "
const char* const chatListSQL = PARLORIX_CHAT_LIST_COLUMNS
    "WHERE c.account = ?1 ORDER BY c.lastMessageAt IS NULL, c.lastMessageAt DESC";
// One chat by its key, found through the key rather than by walking the list.
const char* const oneChatSQL = PARLORIX_CHAT_LIST_COLUMNS "WHERE c.account = ?1 AND c.jid = ?2";
#undef PARLORIX_CHAT_LIST_COLUMNS

std::vector<Store::ChatRow> chatList(Connection& db, const Account& account,
                                     const std::optional<std::string>& jid) {
  auto select = db.prepare(jid ? oneChatSQL : chatListSQL);
  select.bind(1, account);
  if (jid) select.bind(2, *jid);
  return rows::readChats(select);
}

// The rows whose own folded text may hold the searched text, or whose media
// text holds it: those the index finds and those not yet indexed, of every
// account as the index keeps them (no account), and the media matches with
// their account; at most the limit. Binds the trigram query, the media
// matches' values and the limit.
const std::string trigramCandidates =
    "SELECT rowid, NULL FROM wa_message_trigrams WHERE wa_message_trigrams MATCH ? "
    "UNION ALL SELECT message, NULL FROM wa_message_trigrams_queue UNION ALL " +
    TextCandidates::mediaMatches() + " LIMIT ?";

// The candidates' message rows, as `rows::withSenders` of
// `rows::selectMessages` or `rows::selectChatMessages` gives them, for the
// conditions, order and limit in `rest`, which may name whether a row is
// among the account's media matches (`candidate.media`). Each candidate is
// read by its row id from the two lists, with no list made of them first,
// and only its row id and time are sorted: a row's columns are read once
// it is taken, as a search sorts every candidate it finds (sorting whole
// rows, texts and media records too, cost a fifth of each statement).
// Binds the chat's JID (for one chat), the media matches and the other
// candidates, then what `rest` binds.
std::string candidatesStatement(bool oneChat, const std::string& rest) {
  return "SELECT m.*, " + (oneChat ? std::string("?") : messagekeys::chatJidOf("m.chatKey")) +
         " AS chat, " + messagekeys::senderJidOf("m.senderKey") +
         " AS sender FROM (SELECT wa_message.rowid AS found "
         "FROM (SELECT value AS row, 1 AS media FROM json_each(?) UNION ALL "
         "SELECT value, 0 FROM json_each(?)) candidate CROSS JOIN wa_message "
         "ON wa_message.rowid = candidate.row" +
         rest + ") taken CROSS JOIN wa_message m ON m.rowid = taken.found";
}

// Below this many candidates the trigram index leads the search; with more,
// walking newest first meets the rows wanted soon.
std::int64_t fewCandidates(std::int64_t wanted) {
  return std::clamp<std::int64_t>(20 * wanted, 1000, 20'000);
}

// What the trigram index is asked for the folded text: every trigram of it,
// and, cheaper, the trigrams that cover it side by side (each character in
// one); every text holding it holds both. The message index keeps no
// positions, so neither is a phrase: the rows found are candidates, and the
// text condition decides. The media index keeps them, so it is asked for the
// text as a phrase (its trigrams side by side), which holds fewer texts that
// the condition then turns down. The cover intersects only a third of the
// lists; all of them are asked only when many texts hold the cover. None
// when the text is shorter than one trigram, which the index cannot look
// up, or so long that asking would cost more than walking the messages (an
// agent's text has no length limit of its own).
struct TrigramQueries {
  std::string every;
  std::string cover;
  std::string phrase;
  std::string rarest;  // the one trigram of the text likely held by the fewest texts
};

// How often a byte of a folded text is met in chat texts, roughly (per
// thousand characters of English; a space between most words): a trigram's
// product of these guesses how few texts hold it. Bytes beyond ASCII are of
// texts in other scripts, which hold each rarely beside the rest.
double byteFrequency(unsigned char c) {
  static constexpr double letters[26] = {82, 15, 28, 43, 127, 22, 20, 61, 70, 2,  8, 40, 24,
                                         67, 75, 19, 1,  60,  63, 91, 28, 10, 24, 2, 20, 1};
  if (c >= 'a' && c <= 'z') return letters[c - 'a'];
  if (c == ' ') return 180;
  if (c >= 0x80) return 3;
  return 6;  // digits and punctuation
}

std::optional<TrigramQueries> trigramQueries(const std::string& folded) {
  constexpr std::size_t longest = 256;
  std::vector<std::size_t> starts;  // of each character
  for (std::size_t at = 0; at < folded.size(); ++at) {
    if ((static_cast<unsigned char>(folded[at]) & 0xC0) != 0x80) starts.push_back(at);
  }
  if (starts.size() < 3 || starts.size() > longest) return std::nullopt;
  auto quoted = [&](std::size_t begin, std::size_t end) {
    std::string out = "\"";
    for (char c : std::string_view(folded).substr(begin, end - begin)) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
    return out;
  };
  auto end = [&](std::size_t first) {
    return first + 3 < starts.size() ? starts[first + 3] : folded.size();
  };
  auto trigram = [&](std::size_t first) { return quoted(starts[first], end(first)); };
  auto add = [](std::string& query, const std::string& term) {
    if (!query.empty()) query += ' ';
    query += term;
  };
  TrigramQueries queries;
  std::set<std::string> seen;
  double fewest = 0;
  for (std::size_t first = 0; first + 3 <= starts.size(); ++first) {
    auto term = trigram(first);
    if (!seen.insert(term).second) continue;
    add(queries.every, term);
    double guess = 1;
    for (std::size_t at = starts[first]; at < end(first); ++at)
      guess *= byteFrequency(static_cast<unsigned char>(folded[at]));
    if (queries.rarest.empty() || guess < fewest) {
      queries.rarest = term;
      fewest = guess;
    }
  }
  std::size_t first = 0;
  for (; first + 3 <= starts.size(); first += 3)
    add(queries.cover, trigram(first));
  if (first < starts.size()) add(queries.cover, trigram(starts.size() - 3));
  queries.phrase = quoted(0, folded.size());
  return queries;
}

// A walk newest first meets the newest rows (by time, which is nearly the
// storing order) before the others. Among the newest stored rows (the
// window), once past the first few rows it meets, it reads only the
// candidates of every trigram of the text, the queued ones and the messages
// whose media text holds the text: `NewestCandidates` says from the index
// entry alone which rows to read, so SQLite tests it before it reads the
// row (a condition holding no subquery), and then how to decide the row
// read. A row whose media text holds the text matches; any other row found
// is decided by its own text, its media text already known not to hold it.
// The first rows and the rows older than the window are decided by the
// whole text condition, so the rows found are the same wherever the window
// ends and however many rows are read first. Binds the candidates, the
// candidates again, the folded text, and the whole text condition's values.
std::string newestCandidates(const std::string& textCondition) {
  return " AND parlorix_candidate(?, rowid) AND CASE parlorix_candidate(?, rowid) WHEN " +
         std::to_string(NewestCandidates::byMedia) + " THEN 1 WHEN " +
         std::to_string(NewestCandidates::byOwnText) + " THEN parlorix_holds(text, ?) ELSE " +
         textCondition + " END";
}

// The first row of the window: a walk that needs `few` candidates walks
// about a hundred times as many rows of a text found that often.
std::int64_t newestWindow(Connection& db, std::int64_t few) {
  auto newest = db.prepare("SELECT MAX(rowid) FROM wa_message");
  std::int64_t last = newest.step() ? newest.int64(0) : 0;
  return std::max<std::int64_t>(0, last - 100 * few);
}

// The rows a search of few candidates reads, as JSON arrays of row ids (the
// statement takes each as one value), each row once: the account's media
// matches, and the other candidates (the index's and the queue's rows, of
// every account). A row of the second has no media text that holds the
// text, so its own text decides it.
struct CandidateRows {
  std::string media;
  std::string others;
};

std::string jsonArray(const std::vector<std::int64_t>& rows) {
  std::string out = "[";
  for (auto row : rows) {
    if (out.size() > 1) out += ',';
    out += std::to_string(row);
  }
  return out + "]";
}

// Ascending, each row once.
void ascendingOnce(std::vector<std::int64_t>& rows) {
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
}

// The account's candidates, when fewer than `few` match the FTS query (every
// account's media matches counted). Worked out for every account at once
// and kept for the snapshot: the searches of one tool call, one per
// account, ask the same.
std::optional<CandidateRows> candidateRows(Connection& db, const std::string& match,
                                           const Account& account, const std::string& pattern,
                                           std::int64_t few) {
  // Under the key alone the candidates of an account without media matches
  // (no answer when many); under the key and an account that account's
  // other candidates, and its media matches under a further line.
  const auto key =
      "trigramCandidates\n" + match + "\n" + pattern + "\n" + std::to_string(few) + "\n";
  const std::string mediaLine = "\nmedia";
  auto& answers = db.snapshotAnswers();
  if (db.inReadSnapshot()) {
    if (auto own = answers.find(key + account.text()); own != answers.end())
      return CandidateRows{*answers.at(key + account.text() + mediaLine), *own->second};
    if (auto shared = answers.find(key); shared != answers.end()) {
      if (!shared->second) return std::nullopt;
      return CandidateRows{"[]", *shared->second};
    }
  }
  auto select = db.prepare(trigramCandidates);
  select.with(match, match, pattern, few);
  std::vector<std::int64_t> shared;
  std::map<std::string, std::vector<std::int64_t>> media;  // by account
  std::int64_t count = 0;
  bool many = false;
  while (select.step()) {
    if (++count >= few) {
      many = true;
      break;
    }
    auto of = select.optionalText(1);
    (of ? media[*of] : shared).push_back(select.int64(0));
  }
  if (many) {
    if (db.inReadSnapshot()) answers.insert_or_assign(key, std::nullopt);
    return std::nullopt;
  }
  ascendingOnce(shared);
  auto split = [&](std::vector<std::int64_t>& own) {
    ascendingOnce(own);
    std::vector<std::int64_t> others;
    std::set_difference(shared.begin(), shared.end(), own.begin(), own.end(),
                        std::back_inserter(others));
    return CandidateRows{jsonArray(own), jsonArray(others)};
  };
  CandidateRows none{"[]", jsonArray(shared)};
  std::optional<CandidateRows> result;
  for (auto& [of, rows] : media) {
    auto rowsOf = split(rows);
    if (db.inReadSnapshot()) {
      answers.insert_or_assign(key + of, rowsOf.others);
      answers.insert_or_assign(key + of + mediaLine, rowsOf.media);
    }
    if (of == account.text()) result = std::move(rowsOf);
  }
  if (db.inReadSnapshot()) answers.insert_or_assign(key, none.others);
  return result ? std::move(result) : std::move(none);
}

// The candidates when they are few: those of the trigram guessed rarest,
// else, when many texts hold it, those of the cover, else those of every
// trigram. Each trigram asked costs about as much however few texts hold it
// (the index is asked once per segment), so a rare text is best found by
// one. That one is a probe, given up on at a quarter of the candidates the
// others may take: a wrong guess then costs one trigram and a few hundred
// rows of it.
std::optional<CandidateRows> fewCandidateRows(Connection& db, const TrigramQueries& queries,
                                              const Account& account, const std::string& pattern,
                                              std::int64_t wanted) {
  auto few = fewCandidates(wanted);
  if (queries.rarest == queries.every)  // the text's only trigram
    return candidateRows(db, queries.every, account, pattern, few);
  auto rows = candidateRows(db, queries.rarest, account, pattern, few / 4);
  if (!rows) rows = candidateRows(db, queries.cover, account, pattern, few);
  if (!rows && queries.cover != queries.every)
    rows = candidateRows(db, queries.every, account, pattern, few);
  return rows;
}

// The rows of `select` in chats that `searched` keeps (by their archive
// marks, read here) or `known` keeps (by their JIDs), after `query.offset`
// of them and up to `query.limit`. A message whose chat is not stored is in
// no chat that could be searched.
std::vector<Store::MessageRow> keptRows(Connection& db, const Account& account, Statement& select,
                                        const Store::MessageQuery& query,
                                        const Store::SearchedChat* searched,
                                        const Store::SearchedKnownChat* known) {
  std::vector<Store::MessageRow> result;
  if (query.limit == 0) return result;  // a negative limit bounds nothing, as in SQL
  std::optional<Statement> archived;
  if (!known)
    archived.emplace(db.prepare("SELECT archived FROM wa_chat WHERE account = ? AND jid = ?"));
  std::unordered_map<std::string, bool> kept;
  auto keeps = [&](const std::string& jid) {
    if (auto found = kept.find(jid); found != kept.end()) return found->second;
    bool keep = false;
    if (known) {
      keep = (*known)(jid);
    } else {
      archived->reset();
      archived->with(account, jid);
      keep = archived->step() && (*searched)(jid, archived->int64(0) != 0);
    }
    kept.emplace(jid, keep);
    return keep;
  };
  std::int64_t skipped = 0;
  if (!select.step()) return result;
  rows::MessageColumns columns(select);
  do {
    auto row = columns.read(select);
    if (!keeps(row.chat)) continue;
    if (skipped < query.offset) {
      ++skipped;
      continue;
    }
    result.push_back(std::move(row));
  } while ((query.limit < 0 || static_cast<std::int64_t>(result.size()) < query.limit) &&
           select.step());
  return result;
}

}  // namespace

std::vector<Store::ChatRow> Store::chats(const Account& account) const {
  return writer_->read([&](Connection& db) { return chatList(db, account, std::nullopt); });
}

std::optional<Store::ChatRow> Store::chat(const Account& account, const std::string& jid) const {
  auto rows = writer_->read([&](Connection& db) { return chatList(db, account, jid); });
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

std::optional<bool> Store::chatArchived(const Account& account, const std::string& jid) const {
  return writer_->read([&](Connection& db) -> std::optional<bool> {
    auto select = db.prepare("SELECT archived FROM wa_chat WHERE account = ? AND jid = ?");
    select.with(account, jid);
    if (!select.step()) return std::nullopt;
    return select.int64(0) != 0;
  });
}

std::map<std::string, Store::ChatRow> Store::chats(const Account& account,
                                                   const std::vector<std::string>& jids) const {
  std::map<std::string, ChatRow> result;
  if (jids.empty()) return result;
  writer_->read([&](Connection& db) {
    auto select = db.prepare(oneChatSQL);
    for (const auto& jid : jids) {
      select.reset();
      select.with(account, jid);
      for (auto& row : rows::readChats(select))
        result.insert_or_assign(row.jid, std::move(row));
    }
  });
  return result;
}

std::map<std::string, bool> Store::chatsArchived(const Account& account,
                                                 const std::vector<std::string>& jids) const {
  std::map<std::string, bool> result;
  if (jids.empty()) return result;
  writer_->read([&](Connection& db) {
    auto select = db.prepare("SELECT archived FROM wa_chat WHERE account = ? AND jid = ?");
    for (const auto& jid : jids) {
      select.reset();
      select.with(account, jid);
      if (select.step()) result.insert_or_assign(jid, select.int64(0) != 0);
    }
  });
  return result;
}

Store::ChatTally Store::chatTally(const Account& account) const {
  return writer_->read([&](Connection& db) {
    auto count = db.prepare(
        "SELECT COUNT(*), COUNT(*) FILTER (WHERE archived != 0) FROM wa_chat WHERE account = ?");
    count.with(account);
    ChatTally tally;
    if (count.step()) tally = ChatTally{count.int64(0), count.int64(1)};
    return tally;
  });
}

bool Store::chatExists(const Account& account, const std::string& chat) const {
  return writer_->read([&](Connection& db) {
    return db.prepare("SELECT 1 FROM wa_chat WHERE account = ? AND jid = ?")
        .with(account, chat)
        .step();
  });
}

std::vector<Store::MessageRow> Store::messages(const Account& account,
                                               const MessageQuery& query) const {
  return messagesDecided(account, query, nullptr, nullptr);
}

std::vector<Store::MessageRow> Store::messages(const Account& account, const MessageQuery& query,
                                               const SearchedChat& searched) const {
  return messagesDecided(account, query, searched ? &searched : nullptr, nullptr);
}

std::vector<Store::MessageRow> Store::messages(const Account& account, const MessageQuery& query,
                                               const SearchedKnownChat& searched) const {
  return messagesDecided(account, query, nullptr, searched ? &searched : nullptr);
}

std::vector<Store::MessageRow> Store::messagesDecided(const Account& account,
                                                      const MessageQuery& query,
                                                      const SearchedChat* searched,
                                                      const SearchedKnownChat* known) const {
  if (query.chats && query.chats->empty()) return {};
  const bool decided = searched || known;

  // How the statement may reach the rows: as SQLite chooses, walking the
  // account's messages by time (the chat list only a filter), or through
  // the candidates of the trigram index (nothing else an index). The
  // conditions after the chat ones and their values are the same for all
  // three. A chat's number names its account as well: the account's number
  // beside it would let SQLite walk the account's time index for one chat's
  // rows. Walking by time, a list of chats is a filter of the account's walk.
  enum class Way { free, byTime, byCandidates };
  using Value = std::variant<std::string, std::int64_t, double, Pointer>;
  auto where = [&](Way way, std::vector<Value>& bound) {
    std::string plus = way == Way::byCandidates ? "+" : "";
    if (query.chat) {
      bound.emplace_back(account.text());
      bound.emplace_back(*query.chat);
      return plus + "chatKey = " + messagekeys::chatKeyOf("?", "?");
    }
    std::string head;
    if (!query.chats || way == Way::byTime) {
      head = plus + "accountKey = " + messagekeys::accountKeyOf("?");
      bound.emplace_back(account.text());
    }
    if (query.chats) {
      if (!head.empty()) head += " AND ";
      head +=
          (way == Way::free ? "" : "+") +
          std::string("chatKey IN (SELECT key FROM wa_chat_key WHERE account = ? AND jid IN (") +
          placeholders(query.chats->size()) + "))";
      bound.emplace_back(account.text());
      for (const auto& jid : *query.chats)
        bound.emplace_back(jid);
    }
    return head;
  };

  // The text condition and its values, then each condition after it with
  // theirs, in statement order.
  std::string textCondition;
  std::vector<Value> textValues;
  std::string conditions;
  std::vector<Value> values;
  auto add = [&](auto value) { values.emplace_back(std::move(value)); };
  std::optional<TrigramQueries> trigrams;
  std::string folded;
  std::string pattern;
  // The patterns are expressions rather than bare parameters: SQLite makes a
  // statement again at every binding of a bare LIKE pattern (it might plan
  // an index range on its prefix, which no index of these texts offers).
  if (query.text && !query.text->empty()) {
    folded = fold(query.text).value_or("");
    pattern = rows::containsPattern(folded);
    textCondition =
        "(parlorix_holds(text, ?) OR EXISTS (SELECT 1 FROM rx_media_text t "
        "WHERE t.account = ? AND t.chat = " +
        messagekeys::chatJidOf("wa_message.chatKey") +
        " AND t.messageId = wa_message.id AND t.foldedText LIKE +? ESCAPE '\\'))";
    textValues = {folded, account.text(), pattern};
    trigrams = trigramQueries(folded);
  }
  if (query.sender) {
    conditions += " AND (senderKey = " + messagekeys::senderKeyOf("?", "?") + " OR rawSender = ?)";
    add(account.text());
    add(*query.sender);
    add(*query.sender);
  }
  if (query.fromMe) {
    conditions += " AND fromMe = ?";
    add(static_cast<std::int64_t>(*query.fromMe ? 1 : 0));
  }
  if (query.kinds && !query.kinds->empty()) {
    conditions += " AND kind IN (" + placeholders(query.kinds->size()) + ")";
    for (const auto& kind : *query.kinds)
      add(std::string(kind.name()));
  }
  if (query.unreadOnly) conditions += " AND fromMe = 0 AND isRead = 0";
  if (query.since) {
    conditions += " AND timestamp >= ?";
    add(rows::unixSeconds(*query.since));
  }
  if (query.before) {
    conditions += " AND timestamp < ?";
    add(rows::unixSeconds(*query.before));
  }
  return writer_->read([&](Connection& db) {
    // The text condition above decides what matches; the trigram index only
    // narrows where it is looked for. A text found in few rows is looked up
    // through the index; one found in many is met soon enough walking the
    // messages newest first (one chat on its own index, many chats or the
    // chats decided row by row on the account's).
    // One chat's rows all name the chat asked for.
    std::vector<Value> bound;
    if (query.chat) bound.emplace_back(*query.chat);
    std::optional<CandidateRows> candidates;
    std::optional<NewestCandidates> newest;  // outlives the statement that asks it
    const auto wanted = query.limit + query.offset;
    if (trigrams) candidates = fewCandidateRows(db, *trigrams, account, pattern, wanted);
    const auto way = candidates ? Way::byCandidates
                     : trigrams && ((query.chats && query.chats->size() > 1) || decided)
                         ? Way::byTime
                         : Way::free;
    if (candidates) {
      bound.emplace_back(std::move(candidates->media));
      bound.emplace_back(std::move(candidates->others));
    }
    std::string sql = where(way, bound);
    if (trigrams && !candidates) {
      // A negative limit wants every row, so no page is filled early.
      const auto few = fewCandidates(wanted);
      newest.emplace(TextCandidates::of(db, trigrams->every, trigrams->phrase, pattern),
                     account.text(), newestWindow(db, few), wanted > 0 ? 4 * wanted : 0, 20 * few);
      sql += newestCandidates(textCondition);
      bound.emplace_back(newest->parameter());
      bound.emplace_back(newest->parameter());
      bound.emplace_back(folded);
      bound.insert(bound.end(), textValues.begin(), textValues.end());
    } else if (candidates) {
      // The candidates' media matches are known, so no row's media text is
      // looked up.
      sql += " AND (candidate.media OR parlorix_holds(text, ?))";
      bound.emplace_back(folded);
    } else if (!textCondition.empty()) {
      sql += " AND " + textCondition;
      bound.insert(bound.end(), textValues.begin(), textValues.end());
    }
    sql += conditions;
    bound.insert(bound.end(), values.begin(), values.end());
    // Without a list the chats are decided row by row, so the statement
    // runs unbounded and stops once the page is filled.
    const auto rest = " WHERE " + sql + "\nORDER BY timestamp DESC, wa_message.rowid DESC";
    const std::string limit = " LIMIT ? OFFSET ?";
    // The candidates' sorted row ids keep their order only with a limit:
    // SQLite drops a subquery's ORDER BY that has none beside a join.
    auto select = db.prepare(
        candidates
            ? candidatesStatement(query.chat.has_value(), rest + (decided ? " LIMIT -1" : limit))
            : rows::withSenders((query.chat ? rows::selectChatMessages : rows::selectMessages) +
                                rest + (decided ? "" : limit)));
    int index = 0;
    for (const auto& value : bound) {
      std::visit([&](const auto& v) { select.bind(++index, v); }, value);
    }
    if (!decided) {
      select.bind(++index, query.limit);
      select.bind(++index, query.offset);
      return rows::readMessages(select);
    }
    return keptRows(db, account, select, query, searched, known);
  });
}

std::optional<Store::MessageRow> Store::message(const Account& account, const std::string& chat,
                                                const std::string& id) const {
  auto found = writer_->read([&](Connection& db) {
    auto select = db.prepare(rows::withSenders(rows::selectChatMessages + " WHERE chatKey = " +
                                               messagekeys::chatKeyOf("?", "?") + " AND id = ?"));
    select.with(chat, account, chat, id);
    return rows::readMessages(select);
  });
  if (found.empty()) return std::nullopt;
  return std::move(found.front());
}

std::map<std::string, std::vector<Store::ReactionRow>> Store::reactions(
    const Account& account, const std::string& chat,
    const std::vector<std::string>& messageIDs) const {
  if (messageIDs.empty()) return {};
  return writer_->read(
      [&](Connection& db) { return readReactions(db, account, chat, messageIDs); });
}

std::map<std::string, std::vector<Store::ReactionRow>> Store::readReactions(
    Connection& db, const Account& account, const std::string& chat,
    const std::vector<std::string>& messageIDs) {
  auto select = db.prepare(
      "SELECT messageId, sender, emoji FROM wa_reaction WHERE account = ? AND chat = ? "
      "AND messageId IN (" +
      placeholders(messageIDs.size()) + ") ORDER BY timestamp ASC");
  int index = 0;
  select.bind(++index, account);
  select.bind(++index, chat);
  for (const auto& id : messageIDs)
    select.bind(++index, id);
  std::map<std::string, std::vector<ReactionRow>> result;
  while (select.step()) {
    ReactionRow row{select.text(0), select.text(1), select.text(2)};
    result[row.messageId].push_back(std::move(row));
  }
  return result;
}

}  // namespace parlorix
