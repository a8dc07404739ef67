#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>

#include "ParlorixCore/Arguments.hpp"
#include "ParlorixCore/Redactor.hpp"
#include "ParlorixEngine/AgentText.hpp"
#include "ParlorixEngine/HiddenSender.hpp"
#include "ParlorixEngine/ReadTools.hpp"

namespace parlorix {

namespace asio = boost::asio;
using hublet::JSON;
using hublet::JSONObject;

namespace {

struct Found {
  Account account;
  Store::MessageRow row;
};

// Whether the text, as an agent would be shown it, holds the folded query:
// a code that is hidden cannot be found.
bool shows(const std::optional<std::string>& text, const std::string& query) {
  if (!text) return false;
  auto folded = Store::fold(Redactor::hideCodes(*text).text);
  return folded && folded->find(query) != std::string::npos;
}

}  // namespace

asio::awaitable<Envelope> ReadTools::search(Arguments arguments, Caller who) {
  auto scope = scopes_.readScope(std::move(who));
  auto work = [this, arguments](const ReadScope& scope) -> std::optional<Envelope> {
    const auto& who = scope.who;
    auto defaults = store_->privacyDefaults();

    auto text = arguments.string("text");
    if (text && AgentText::trimmed(*text).empty()) text.reset();
    std::optional<std::string> query;
    if (text) query = Store::fold(*text);
    bool unreadOnly = arguments.boolean("unread_only").value_or(false);
    if (!text && !unreadOnly) {
      bool criterion = false;
      for (auto name : {"chat", "from", "type", "since", "before"})
        criterion = criterion || arguments.string(name).has_value();
      if (!criterion) {
        throw ParlorixError(ErrorCode::invalidArguments,
                            "Give text to find, or at least one of chat, from, type, since, before "
                            "or unread_only.");
      }
    }
    auto limit = arguments.integer("limit").value_or(20);

    // The chats of one account that a search looks through: those listed, or,
    // when chats no rule or list names are searched, every chat the reach rule
    // decides searched as the store meets it.
    struct Searched {
      Account account{};
      std::vector<std::string> chats{};
      bool decided = false;
      bool any = false;  // whether any chat may be searched
      // The account's rules and chats, when read for deciding.
      std::shared_ptr<const AccountRules> rules{};
      std::shared_ptr<const ChatIndex> index{};
    };
    std::vector<Searched> searched;
    std::int64_t notSearched = 0;
    if (auto reference = arguments.string("chat")) {
      auto chat = reach_.visibleChat(*reference, who.record, defaults);
      if (chat.reach != Reach::readable) {
        throw ParlorixError(ErrorCode::notReadable,
                            *reference + " cannot be searched by this session.",
                            chat.reach == Reach::ask ? "Read it first with parlorix_read (the "
                                                       "person is asked), or use "
                                                       "parlorix_request_access."
                                                     : "Work with the chats you can read.");
      }
      Searched entry;
      entry.account = chat.key.account;
      entry.chats = {chat.key.jid};
      entry.any = true;
      searched.push_back(std::move(entry));
    } else {
      auto named = reach_.account(arguments, defaults, scope.linked);
      auto accounts = named ? std::vector<Account>{*named} : reach_.knownAccounts(scope.linked);
      // A chat that no rule, hidden person or list of the session names is
      // decided by its archive mark alone. When such chats are searched, the
      // store decides each chat as it meets its messages; else the few named
      // chats searched are listed. Chats not searched are counted from the
      // named ones and, when such a kind of chat is not searched, from a
      // count of the stored chats, rather than every chat read at each call.
      auto counted = [](std::optional<Reach> reach) { return reach && *reach != Reach::readable; };
      for (const auto& id : accounts) {
        Searched entry;
        entry.account = id;
        auto rules = reach_.accountRules(id);
        std::optional<Reach> unnamed[2];
        for (int archived : {0, 1})
          unnamed[archived] = reach_.unnamedReach(id, archived != 0, who.record, defaults);
        entry.decided = unnamed[0] == Reach::readable || unnamed[1] == Reach::readable;
        const bool tallied = counted(unnamed[0]) || counted(unnamed[1]);

        std::int64_t namedChats[2] = {0, 0};
        // The marks come from the account's kept chat set, which is of this
        // snapshot: the same rows a read of each named chat would give.
        auto index = chatIndex(id);
        reach_.forEachNamedChat(id, *rules, who.record, [&](const ReachRules::NamedChat& chat) {
          // When every chat the store meets is decided and nothing is taken
          // out of a count, only a named chat that is counted matters: one
          // that is not, archived or not, is passed over without looking it
          // up.
          auto reachWhen = [&](bool archived) {
            return reach_.reachFor(id, chat, archived, who.record, defaults);
          };
          if (entry.decided && !tallied && !counted(reachWhen(false)) && !counted(reachWhen(true)))
            return;
          auto stored = index->archived.find(chat.jid);
          if (stored == index->archived.end()) return;
          const bool archived = stored->second;
          auto reach = reachWhen(archived);
          if (entry.decided && !tallied && !counted(reach)) return;
          ++namedChats[archived ? 1 : 0];
          if (reach == Reach::readable) {
            entry.chats.push_back(chat.jid);
          } else if (reach) {
            ++notSearched;
          }
        });
        if (tallied) {
          const auto chats = static_cast<std::int64_t>(index->source->chats.size());
          const std::int64_t unnamedChats[2] = {chats - index->archivedChats - namedChats[0],
                                                index->archivedChats - namedChats[1]};
          for (int archived : {0, 1}) {
            if (counted(unnamed[archived])) notSearched += unnamedChats[archived];
          }
        }
        entry.any = entry.decided || !entry.chats.empty();
        entry.rules = std::move(rules);
        entry.index = std::move(index);
        searched.push_back(std::move(entry));
      }
    }

    auto from = arguments.string("from");
    std::optional<std::vector<MessageKind>> kinds;
    if (auto type = arguments.string("type")) kinds = std::vector{MessageKind::fromText(*type)};
    auto since = ReachRules::date(arguments, "since");
    auto before = ReachRules::date(arguments, "before");

    // Each account's rows, newest first as the store gives them, read a page
    // at a time as the merge below takes them: a page of the limit, then
    // pages twice as long while rows are left out here (a hidden sender's,
    // or a text found only in a hidden code, a deleted message or a reading
    // not shown), so that no row found is lost to the store's limit. The
    // pages are of one snapshot, so they follow on.
    struct Run {
      const Account& account;
      const std::set<std::string>& hidden;
      Store::MessageQuery filter;
      std::function<std::vector<Store::MessageRow>(const Store::MessageQuery&)> read;
      std::vector<Store::MessageRow> rows{};
      std::size_t at = 0;
      bool done = false;  // the store gave every row it has
    };
    std::vector<Run> runs;
    // By account, as kept between calls.
    std::map<Account, std::shared_ptr<const AccountRules>> rulesOf;
    for (const auto& entry : searched) {
      if (!entry.any) continue;
      Store::MessageQuery filter;
      if (from && *from != "me") {
        auto person = store_->resolvePersonRef(*from);
        if (!person || person->account != entry.account ||
            store_->personRule(entry.account, person->jid) == PersonReach::hidden) {
          continue;
        }
        filter.sender = person->jid;
      } else if (from) {
        filter.fromMe = true;
      }
      const auto& hidden =
          (rulesOf[entry.account] = entry.rules ? entry.rules : reach_.accountRules(entry.account))
              ->hiddenPeople;
      if (!entry.decided) filter.chats = entry.chats;
      filter.text = text;
      filter.kinds = kinds;
      filter.unreadOnly = unreadOnly;
      filter.since = since;
      filter.before = before;
      filter.limit = limit;
      // A chat's archive mark as the named chats' above: from the kept chat
      // set of this snapshot, which holds every stored chat.
      auto searches = [&](const std::string& jid) {
        auto stored = entry.index->archived.find(jid);
        return stored != entry.index->archived.end() &&
               reach_.reachFor(entry.account, jid, stored->second, who.record, defaults,
                               *entry.rules) == Reach::readable;
      };
      auto read = [this, account = entry.account, decided = entry.decided,
                   searches](const Store::MessageQuery& page) {
        return decided ? store_->messages(account, page, Store::SearchedKnownChat(searches))
                       : store_->messages(account, page);
      };
      runs.push_back(Run{entry.account, hidden, std::move(filter), std::move(read)});
    }
    auto kept = [&](const Run& run, const Store::MessageRow& row) {
      if (sentByHidden(run.hidden, row)) return false;
      if (query && !shows(row.text, *query)) {
        // Only a reading the agent would be shown may match: none of a
        // deleted message, none that failed.
        // The reading as rendering reads it, kept between reads.
        if (row.isDeleted) return false;
        auto media = store_->keptMediaTexts(run.account, row.chat, {row.id});
        auto reading = media.find(row.id);
        if (reading == media.end() || !reading->second.done ||
            !shows(reading->second.text, *query)) {
          return false;
        }
      }
      return true;
    };
    // Whether the run has a row at `at`, reading its next page when needed.
    auto has = [&](Run& run) {
      if (run.at == run.rows.size() && !run.done) {
        auto page = run.read(run.filter);
        run.done = static_cast<std::int64_t>(page.size()) < run.filter.limit;
        std::move(page.begin(), page.end(), std::back_inserter(run.rows));
        run.filter.offset += run.filter.limit;
        run.filter.limit *= 2;
      }
      return run.at < run.rows.size();
    };
    auto advance = [&](Run& run) {
      while (has(run) && !kept(run, run.rows[run.at]))
        ++run.at;
    };
    if (limit > 0) {
      for (auto& run : runs)
        advance(run);
    }
    // Newest first across the accounts, an account's rows before a later
    // account's at equal times: the order of a stable sort of every kept
    // row, taken row by row so that only rows that may be shown are checked.
    std::vector<Found> found;
    while (static_cast<std::int64_t>(found.size()) < limit) {
      Run* next = nullptr;
      for (auto& run : runs) {
        if (run.at < run.rows.size() &&
            (!next || run.rows[run.at].timestamp > next->rows[next->at].timestamp)) {
          next = &run;
        }
      }
      if (!next) break;
      found.push_back(Found{next->account, std::move(next->rows[next->at++])});
      // Past the last row wanted, no page is read for a row not taken.
      if (static_cast<std::int64_t>(found.size()) < limit) advance(*next);
    }

    // Rendered in runs of one account, so the newest-first order holds across
    // accounts; the first occurrence of a person names them.
    Rendered rendered;
    for (std::size_t at = 0; at < found.size();) {
      std::size_t end = at;
      std::vector<Store::MessageRow> run;
      while (end < found.size() && found[end].account == found[at].account)
        run.push_back(std::move(found[end++].row));
      const auto& account = found[at].account;
      render(std::move(run), account, defaults, true, rulesOf.at(account)->hiddenPeople, rendered);
      at = end;
    }

    const auto count = rendered.messageCount;
    JSONObject data;
    data.set("messages", rendered.takeMessages());
    JSONObject chat;
    if (!rendered.names.isEmpty()) chat.set("names", JSON(std::move(rendered.names)));
    if (rendered.contentCount > 0) chat.set("messages", rendered.takeContent());
    std::optional<JSON> chatContent;
    if (!chat.isEmpty()) chatContent = JSON(std::move(chat));

    std::vector<std::string> warnings;
    if (notSearched > 0) {
      warnings.push_back("W_NOT_SEARCHED: " + std::to_string(notSearched) +
                         " chats you cannot read were not searched");
    }
    if (rendered.redacted) warnings.emplace_back("W_REDACTED: one-time codes were hidden");
    std::string summary = count == 0 ? "No messages found."
                                     : std::to_string(count) + " messages found, newest first.";
    return Envelope(std::move(summary), JSON(std::move(data)), std::move(chatContent), {},
                    std::move(warnings));
  };
  auto result = co_await scopes_.readBeside(std::move(scope), std::move(work));
  co_return std::move(*result);
}

}  // namespace parlorix
