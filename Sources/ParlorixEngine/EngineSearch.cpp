/*
 * Finds stored messages by text or other criteria, in one chat or across accounts. The work first
 * settles which chats the session may search, as a list or as a decision the store asks for chat
 * by chat. It then queries each account, drops rows the session may not be shown, merges what is
 * left newest first and cuts it to the limit. Rendering comes last, and the chats left out are
 * only counted in a warning.
 */
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <set>
#include <unordered_map>
#include <utility>

#include "ParlorixCore/Arguments.hpp"
#include "ParlorixCore/Redactor.hpp"
#include "ParlorixEngine/AgentText.hpp"
#include "ParlorixEngine/Engine.hpp"
#include "ParlorixEngine/HiddenSender.hpp"

namespace parlorix {

namespace asio = boost::asio;
using hublet::JSON;
using hublet::JSONObject;

namespace {

// The chats of one account that a search looks through: listed, or, when
// every chat no rule or list names is searched, decided chat by chat as the
// store meets them.
struct Searched {
  std::string account{};
  std::vector<std::string> chats{};
  // When true, the store is given searches() to call for each chat; when false, the `chats` list
  // is the whole filter.
  bool decided = false;
  // Chats some rule or list names, each decided on its own: whether searched.
  std::unordered_map<std::string, bool> named{};
  // Every other chat is decided alike by whether it is archived.
  bool unnamed[2] = {false, false};
  std::int64_t count = 0;  // chats searched

  // A named chat's own answer wins, even when it is false and the group of its archived state is
  // searched.
  bool searches(const std::string& jid, bool archived) const {
    if (auto found = named.find(jid); found != named.end()) return found->second;
    return unnamed[archived ? 1 : 0];
  }
};

// Keeps the account with its row, because rows of several accounts are sorted together and
// rendering needs to know whose they are.
struct Found {
  std::string account;
  Store::MessageRow row;
};

// Whether the text, as an agent would be shown it, holds the folded query:
// a code that is hidden cannot be found.
bool shows(const std::optional<std::string>& text, const std::string& query) {
  // The query must already be folded, since only the text is folded here. Missing text, or text
  // that does not fold, matches nothing.
  if (!text) return false;
  auto folded = Store::fold(Redactor::hideCodes(*text).text);
  return folded && folded->find(query) != std::string::npos;
}

}  // namespace

asio::awaitable<Envelope> Engine::search(Arguments arguments, Caller who) {
  auto scope = readScope(std::move(who));
  // The arguments are copied in, so the work does not lean on the coroutine's own parameters.
  auto work = [this, arguments](const ReadScope& scope) -> std::optional<Envelope> {
    const auto& who = scope.who;
    auto defaults = store_->privacyDefaults();

    auto text = arguments.string("text");
    // Text of blanks alone counts as none given, so it does not satisfy the check for a criterion
    // below.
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

    std::vector<Searched> searched;
    std::int64_t notSearched = 0;
    if (auto reference = arguments.string("chat")) {
      auto chat = visibleChat(*reference, who, defaults);
      // A chat asked for by name fails loudly when it is not readable, while a search across
      // accounts skips such chats and counts them.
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
      entry.count = 1;
      searched.push_back(std::move(entry));
    } else {
      auto named = account(arguments, defaults, scope.linked);
      auto accounts = named ? std::vector<std::string>{*named} : knownAccounts(scope.linked);
      // A chat's reach depends on nothing of its own but whether it is
      // archived, unless a rule, a hidden person or the session's lists name
      // it: those few are decided one by one and the rest counted, rather
      // than every chat read and decided at each call.
      HandleRecord unnamedRecord;
      if (who.record.limitedTo) unnamedRecord.limitedTo.emplace();
      const AccountRules noRules;
      for (const auto& id : accounts) {
        Searched entry;
        entry.account = id;
        auto rules = accountRules(id);
        // A set, because one chat may be named by a rule and by a list and must be subtracted only
        // once from the totals below.
        std::set<std::string> names;
        for (const auto& [jid, rule] : rules.chats)
          names.insert(jid);
        names.insert(rules.hiddenPeople.begin(), rules.hiddenPeople.end());
        for (const auto& key : who.record.allowedChats) {
          if (key.account == id) names.insert(key.jid);
        }
        if (who.record.limitedTo) {
          for (const auto& key : *who.record.limitedTo) {
            if (key.account == id) names.insert(key.jid);
          }
        }
        std::int64_t namedChats[2] = {0, 0};
        for (const auto& [jid, archived] :
             store_->chatsArchived(id, std::vector<std::string>(names.begin(), names.end()))) {
          ++namedChats[archived ? 1 : 0];
          // No reach at all leaves the chat out of both counts, so the warning about chats not
          // searched does not hint at it.
          auto reach = reachFor(id, jid, archived, who.record, defaults, rules);
          bool readable = reach == Reach::readable;
          entry.named.emplace(jid, readable);
          if (readable) {
            entry.chats.push_back(jid);
            ++entry.count;
          } else if (reach) {
            ++notSearched;
          }
        }
        auto tally = store_->chatTally(id);
        // Index 0 is for open chats and 1 for archived. With 50 chats, 10 of them archived, and 3
        // open and 1 archived named, 50 - 10 - 3 = 37 and 10 - 1 = 9 remain.
        const std::int64_t unnamedChats[2] = {tally.chats - tally.archived - namedChats[0],
                                              tally.archived - namedChats[1]};
        for (int archived : {0, 1}) {
          auto reach = reachFor(id, std::string(), archived != 0, unnamedRecord, defaults, noRules);
          if (!reach || unnamedChats[archived] == 0) continue;
          if (*reach == Reach::readable) {
            entry.unnamed[archived] = true;
            // If neither group is readable this stays false, and the readable named chats already
            // listed are enough.
            entry.decided = true;
            entry.count += unnamedChats[archived];
          } else {
            notSearched += unnamedChats[archived];
          }
        }
        searched.push_back(std::move(entry));
      }
    }

    auto from = arguments.string("from");
    std::optional<std::vector<std::string>> kinds;
    if (auto type = arguments.string("type")) kinds = std::vector<std::string>{*type};
    auto since = date(arguments, "since");
    auto before = date(arguments, "before");

    std::vector<Found> found;
    for (const auto& entry : searched) {
      // Skipped before the query, so the store is not handed an empty chat list as a filter.
      if (entry.count == 0) continue;
      Store::MessageQuery filter;
      if (from && *from != "me") {
        // A person reference belongs to one account, so the others give no rows. An unknown and a
        // hidden person end the same way, with no error that would tell them apart.
        auto person = store_->resolvePersonRef(*from);
        if (!person || person->account != entry.account ||
            store_->personRule(entry.account, person->jid) == PersonReach::hidden) {
          continue;
        }
        filter.sender = person->jid;
      } else if (from) {
        filter.fromMe = true;
      }
      auto hidden = store_->hiddenPeople(entry.account);
      if (!entry.decided) filter.chats = entry.chats;
      filter.text = text;
      filter.kinds = kinds;
      filter.unreadOnly = unreadOnly;
      filter.since = since;
      filter.before = before;
      // More than the limit is fetched because the loop below drops rows: a limit of 20 asks for
      // up to 60 from each account.
      filter.limit = 3 * limit;
      auto rows = entry.decided ? store_->messages(entry.account, filter,
                                                   [&entry](const std::string& jid, bool archived) {
                                                     return entry.searches(jid, archived);
                                                   })
                                : store_->messages(entry.account, filter);
      for (auto& row : rows) {
        if (sentByHidden(hidden, row)) continue;
        // The row's own text is tried first; the media's text is fetched only when that does not
        // match.
        if (query && !shows(row.text, *query)) {
          // Only a reading the agent would be shown may match: none of a
          // deleted message, none that failed.
          if (row.isDeleted) continue;
          auto media = store_->mediaText(entry.account, row.chat, row.id);
          if (!media || !media->done || !shows(media->text, *query)) continue;
        }
        found.push_back(Found{entry.account, std::move(row)});
      }
    }
    // Stable, so messages with equal times keep the order of the accounts and of the store.
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
      return a.row.timestamp > b.row.timestamp;
    });
    // Cut only after all accounts are merged, so one account's older messages cannot push out
    // another's newer ones.
    if (static_cast<std::int64_t>(found.size()) > limit)
      found.resize(static_cast<std::size_t>(limit));

    // Rendered in runs of one account, so the newest-first order holds across
    // accounts; the first occurrence of a person names them.
    JSON::Array messages;
    JSON::Array content;
    JSONObject names;
    bool redacted = false;
    // render takes one account at a time. Rows from accounts A, A, B, A make three runs, and their
    // output is appended in that order.
    for (std::size_t at = 0; at < found.size();) {
      std::size_t end = at;
      std::vector<Store::MessageRow> run;
      while (end < found.size() && found[end].account == found[at].account)
        run.push_back(std::move(found[end++].row));
      auto rendered = render(run, found[at].account, std::nullopt, defaults, true);
      std::move(rendered.messages.begin(), rendered.messages.end(), std::back_inserter(messages));
      std::move(rendered.content.begin(), rendered.content.end(), std::back_inserter(content));
      for (auto& [reference, name] : rendered.names.pairs()) {
        if (!names.has(reference)) names.set(reference, std::move(name));
      }
      redacted = redacted || rendered.redacted;
      at = end;
    }

    // Counted now, because the array is moved away on the next lines and the summary still needs
    // the number.
    const auto count = messages.size();
    JSONObject data;
    data.set("messages", JSON(std::move(messages)));
    JSONObject chat;
    if (!names.isEmpty()) chat.set("names", JSON(std::move(names)));
    if (!content.empty()) chat.set("messages", JSON(std::move(content)));
    // Stays empty when rendering gave neither names nor bodies, so the envelope carries no empty
    // content object.
    std::optional<JSON> chatContent;
    if (!chat.isEmpty()) chatContent = JSON(std::move(chat));

    std::vector<std::string> warnings;
    if (notSearched > 0) {
      warnings.push_back("W_NOT_SEARCHED: " + std::to_string(notSearched) +
                         " chats you cannot read were not searched");
    }
    if (redacted) warnings.emplace_back("W_REDACTED: one-time codes were hidden");
    std::string summary = count == 0 ? "No messages found."
                                     : std::to_string(count) + " messages found, newest first.";
    return Envelope(std::move(summary), JSON(std::move(data)), std::move(chatContent), {},
                    std::move(warnings));
  };
  auto result = co_await readBeside(std::move(scope), std::move(work));
  co_return std::move(*result);
}

}  // namespace parlorix
