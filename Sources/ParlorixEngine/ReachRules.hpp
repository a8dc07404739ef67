// The person's rules and what they let a session reach: each chat's reach
// for a session, chat and person names as agents and cards show them, the
// references agents name accounts by, the arguments that name accounts,
// times and positions, and the files an agent may not send.
//
// Owns the account references given so far and the rules' revision (the
// count of writes of the person's rules): use those, and `accountRef(s)`,
// on the engine's strand. Everything else touches only the store and what
// is fixed at construction, and runs on any thread: the read tools decide
// reach beside the strand, inside their store snapshot. Store failures are
// thrown unchanged unless said.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ParlorixCore/Privacy.hpp"
#include "ParlorixEngine/Handles.hpp"
#include "ParlorixRecords/RecordCoding.hpp"
#include "ParlorixStore/Store.hpp"

namespace parlorix {

class Arguments;
class OpenedFile;

class ReachRules {
 public:
  // `protectedDirectories` are the folders of the engine's own data; saved
  // media in `downloadsDirectory` may be sent on although it lies there.
  ReachRules(std::shared_ptr<Store> store, std::filesystem::path downloadsDirectory,
             std::vector<std::filesystem::path> protectedDirectories);

  const std::vector<std::filesystem::path>& protectedDirectories() const {
    return protectedDirectories_;
  }

  // ---- The rules' revision (strand) ----
  // Called by every write of the person's defaults or of a chat's or
  // person's rule.
  void rulesChanged() { ++rulesRevision_; }
  std::uint64_t rulesRevision() const { return rulesRevision_; }

  // ---- Reach ----

  // One chat as a session sees it: never hidden; "ask" already allowed for
  // the session reads as readable.
  struct VisibleChat {
    ChatKey key;
    Store::ChatRow row;  // `Store::chatAlone`: no counts, no newest message
    Reach reach;
  };

  // The chat's reach for the session, the one rule every read tool applies;
  // none when the session may not see it. An "ask" chat the session was
  // allowed, or is limited to, is readable.
  std::optional<Reach> reachFor(const ChatKey& key, const Store::ChatRow& row,
                                const HandleRecord& record, const PrivacyDefaults& defaults) const;
  // An account's chat rules and hidden people, as the store keeps them
  // between reads, for a tool that decides the reach of many chats; the
  // same decision as above.
  using AccountRules = Store::RuleSet;
  std::shared_ptr<const AccountRules> accountRules(const Account& account) const;
  std::optional<Reach> reachFor(const Account& account, const std::string& jid, bool archived,
                                const HandleRecord& record, const PrivacyDefaults& defaults,
                                const AccountRules& rules) const;
  // The chats of the account that its rules, its hidden people or the
  // session's lists name; any other chat's reach depends on its archive
  // mark alone, as `unnamedReach` gives it.
  std::set<std::string, std::less<>> namedChats(const Account& account, const AccountRules& rules,
                                                const HandleRecord& record) const;
  // The same chats in the same order, each with its own rule and whether
  // its person is hidden, without copying a name: a search meets every
  // named chat of each account at each call. `jid` lives as long as the
  // rules and the record.
  struct NamedChat {
    const std::string& jid;
    std::optional<Reach> own;
    bool personHidden = false;
  };
  void forEachNamedChat(const Account& account, const AccountRules& rules,
                        const HandleRecord& record,
                        const std::function<void(const NamedChat&)>& visit) const;
  // `reachFor` of a chat as `forEachNamedChat` gives it.
  std::optional<Reach> reachFor(const Account& account, const NamedChat& chat, bool archived,
                                const HandleRecord& record, const PrivacyDefaults& defaults) const;
  std::optional<Reach> unnamedReach(const Account& account, bool archived,
                                    const HandleRecord& record,
                                    const PrivacyDefaults& defaults) const;
  // The chat a reference names, if the session may see it; E_CHAT_UNKNOWN
  // otherwise, the same for a chat that does not exist.
  VisibleChat visibleChat(const std::string& reference, const HandleRecord& record,
                          const PrivacyDefaults& defaults) const;
  // The chat's reach for agents now: hidden for a hidden person, else the
  // chat's own rule, else the default (hidden for an archived chat while the
  // defaults hide those).
  Reach currentReach(const ChatKey& key, const std::optional<Store::ChatRow>& row,
                     const PrivacyDefaults& defaults) const;
  // Whether the session may see the chat of that reach at all ("ask"
  // counts).
  static bool visibleTo(const HandleRecord& record, const ChatKey& key, Reach reach);

  // ---- Names ----

  // A person's display name for agents: the contact's name, its business
  // name, the name WhatsApp sent along (`given`), the contact's push name,
  // the newest stored push name, then, when numbers are shown, the number;
  // else "Unknown". `contact` is the person's contact row (null: they have none).
  std::string personName(const Account& account, std::string_view jid,
                         std::optional<std::string_view> given, const Store::ContactRow* contact,
                         const PrivacyDefaults& defaults) const;
  // The chat's display name for agents and approval cards.
  std::string chatName(const ChatKey& key, const std::optional<Store::ChatRow>& row,
                       const PrivacyDefaults& defaults) const;
  // The same name, with the chat's contact row given by `contact` (for a tool
  // that has read the account's contacts at once).
  std::string chatName(const ChatKey& key, const std::optional<Store::ChatRow>& row,
                       const PrivacyDefaults& defaults,
                       const std::function<std::optional<Store::ContactRow>()>& contact) const;
  // The same name from the chat's entry in `Store::chatNames`, without a
  // read: as the other forms give it in the snapshot the entry is of.
  std::string chatName(const ChatKey& key, const Store::ChatNames::Chat& chat,
                       const PrivacyDefaults& defaults) const;
  // The chat's name as the person's own cards and outbox show it: by number
  // when nothing else names it; the JID when the store cannot name it.
  // Never throws.
  std::string ownCardName(const ChatKey& key, const std::optional<Store::ChatRow>& row) const;
  // The chat's display name for an approval card of an act; its JID when the
  // store cannot name it. Never throws.
  std::string cardName(const ChatKey& key, const PrivacyDefaults& defaults) const;

  // ---- Account references ----

  // "a" and the account's number, given out on first use (strand).
  std::string accountRef(const Account& account);
  // The references of the accounts in their order, from one read of the
  // stored numbers (and one write when some are new), as accountRef on each
  // in turn would give them (strand).
  std::vector<std::string> accountRefs(const std::vector<Account>& accounts);
  // The reference of an account's number.
  static std::string accountReference(std::int64_t number);
  // The numbers given to accounts so far, as stored.
  std::map<std::string, std::int64_t> storedAccountRefs() const;
  // The references of the accounts in their order, from the numbers in
  // `given`; none when one of them has no number there yet.
  static std::optional<std::vector<std::string>> givenRefs(
      const std::map<std::string, std::int64_t>& given, const std::vector<Account>& accounts);

  // ---- Arguments ----

  // The account the "account" argument names among the `linked` accounts
  // (its reference, or its number while the person shows numbers); none when
  // absent or empty; E_ACCOUNT_UNKNOWN for any other.
  std::optional<Account> account(const Arguments& arguments, const PrivacyDefaults& defaults,
                                 const std::set<Account>& linked) const;
  // The `linked` accounts and those with stored chats, ascending. A failing
  // store counts as no stored accounts.
  std::vector<Account> knownAccounts(const std::set<Account>& linked) const;
  // The date a named argument gives (ISO 8601 with seconds and a zone, or a
  // bare date at midnight UTC); none when absent; E_INVALID_ARGUMENTS when
  // it is not a date.
  static std::optional<Date> date(const Arguments& arguments, std::string_view name);
  // The position the "cursor" argument gives, 0 when absent;
  // E_INVALID_ARGUMENTS for anything but a decimal of 0 or more.
  static std::int64_t offset(const Arguments& arguments);
  // The instant in UTC to the second with a Z, as agents see times.
  static std::string isoTime(Date date);
  static std::string isoTime(double secondsSince1970);
  // The same text in place, for a writer that copies it on: a page writes
  // one for every message it shows.
  struct TimeText {
    char text[32];
    std::size_t size = 0;
    std::string_view view() const { return {text, size}; }
  };
  static TimeText isoTimeText(Date date);
  static TimeText isoTimeText(double secondsSince1970);

  // ---- Files an agent may not send ----

  // Refuses (E_FILE) a file that lies in the engine's own data, judged after
  // links, "." and ".." are resolved; saved media in the downloads folder may
  // be sent on.
  void checkNotProtected(const std::string& path) const;
  // The same for a file already open, judged by what the descriptor is, not
  // by a name: it must be a regular file that still has a name, that name
  // must pass the check above, and a file with more than one name must not
  // be one of the files inside the protected folders (by device and inode).
  // `path` is the name the agent's file was described by, for messages.
  void checkNotProtected(const OpenedFile& file, const std::string& path) const;
  // A byte count as the person reads it: "999 bytes", "1.5 MB".
  static std::string size(std::int64_t bytes);

 private:
  std::shared_ptr<Store> store_;
  std::filesystem::path downloadsDirectory_;
  std::vector<std::filesystem::path> protectedDirectories_;
  // The references given so far, as `accountRefs` last wrote or read them.
  // Once given, a reference never changes.
  std::map<std::string, std::int64_t> givenAccountRefs_;
  // Goes up with every write of the person's rules (`rulesChanged`).
  std::uint64_t rulesRevision_ = 0;
};

}  // namespace parlorix
