#include "ParlorixEngine/ReachRules.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <system_error>

#include "ParlorixCore/Arguments.hpp"
#include "ParlorixCore/Envelope.hpp"
#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixCore/WhatsAppID.hpp"
#include "ParlorixEngine/DateText.hpp"
#include "ParlorixEngine/OpenedFile.hpp"

namespace parlorix {

namespace ch = std::chrono;
namespace fs = std::filesystem;

ReachRules::ReachRules(std::shared_ptr<Store> store, fs::path downloadsDirectory,
                       std::vector<fs::path> protectedDirectories)
    : store_(std::move(store)),
      downloadsDirectory_(std::move(downloadsDirectory)),
      protectedDirectories_(std::move(protectedDirectories)) {}

// Built by appending: GCC 12 warns falsely about "a" + std::to_string(n).
std::string ReachRules::accountReference(std::int64_t number) {
  std::string reference = "a";
  reference += std::to_string(number);
  return reference;
}

namespace {

bool holds(const std::vector<ChatKey>& keys, const ChatKey& key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// The same test on a chat not held as a key: the chat list decides the
// reach of every chat and makes keys only for those it keeps.
bool holds(const std::vector<ChatKey>& keys, const Account& account, const std::string& jid) {
  return std::any_of(keys.begin(), keys.end(),
                     [&](const ChatKey& key) { return key.jid == jid && key.account == account; });
}

}  // namespace

std::string ReachRules::accountRef(const Account& account) {
  return accountRefs({account}).front();
}

std::map<std::string, std::int64_t> ReachRules::storedAccountRefs() const {
  return store_->setting<std::map<std::string, std::int64_t>>("accountRefs")
      .value_or(std::map<std::string, std::int64_t>{});
}

std::optional<std::vector<std::string>> ReachRules::givenRefs(
    const std::map<std::string, std::int64_t>& given, const std::vector<Account>& accounts) {
  std::vector<std::string> refs;
  refs.reserve(accounts.size());
  for (const auto& account : accounts) {
    auto found = given.find(account.text());
    if (found == given.end()) return std::nullopt;
    refs.push_back(accountReference(found->second));
  }
  return refs;
}

std::vector<std::string> ReachRules::accountRefs(const std::vector<Account>& accounts) {
  if (accounts.empty()) return {};
  // The status and a chat list of several accounts ask at every call: the
  // store is read (and written) only for an account without a reference
  // yet, not on the strand each time.
  if (auto known = givenRefs(givenAccountRefs_, accounts)) return std::move(*known);
  auto refs = storedAccountRefs();
  std::int64_t greatest = 0;
  for (const auto& [known, number] : refs)
    greatest = std::max(greatest, number);
  bool issued = false;
  std::vector<std::string> given;
  given.reserve(accounts.size());
  for (const auto& account : accounts) {
    auto found = refs.find(account.text());
    if (found == refs.end()) {
      found = refs.emplace(account.text(), ++greatest).first;
      issued = true;
    }
    given.push_back(accountReference(found->second));
  }
  if (issued) store_->setSetting("accountRefs", refs);
  givenAccountRefs_ = std::move(refs);
  return given;
}

namespace {

// The reach decision from the chat's own rule and whether its person is
// hidden.
std::optional<Reach> decideReach(const Account& account, const std::string& jid, bool archived,
                                 const HandleRecord& record, const PrivacyDefaults& defaults,
                                 std::optional<Reach> own, bool personHidden) {
  if (record.limitedTo && !holds(*record.limitedTo, account, jid)) return std::nullopt;
  if (personHidden && WhatsAppID::isPerson(jid)) return std::nullopt;
  Reach reach;
  if (own) {
    reach = *own;
  } else {
    reach = defaults.hideArchived && archived ? Reach::hidden : defaults.chatReach;
  }
  if (reach == Reach::hidden) return std::nullopt;
  if (reach == Reach::ask && (holds(record.allowedChats, account, jid) ||
                              (record.limitedTo && holds(*record.limitedTo, account, jid)))) {
    reach = Reach::readable;
  }
  return reach;
}

}  // namespace

std::optional<Reach> ReachRules::reachFor(const ChatKey& key, const Store::ChatRow& row,
                                          const HandleRecord& record,
                                          const PrivacyDefaults& defaults) const {
  if (record.limitedTo && !holds(*record.limitedTo, key)) return std::nullopt;
  bool personHidden = WhatsAppID::isPerson(key.jid) &&
                      store_->personRule(key.account, key.jid) == PersonReach::hidden;
  if (personHidden) return std::nullopt;
  return decideReach(key.account, key.jid, row.archived, record, defaults,
                     store_->chatRule(key.account, key.jid), false);
}

std::shared_ptr<const ReachRules::AccountRules> ReachRules::accountRules(
    const Account& account) const {
  return store_->ruleSet(account);
}

std::optional<Reach> ReachRules::reachFor(const Account& account, const NamedChat& chat,
                                          bool archived, const HandleRecord& record,
                                          const PrivacyDefaults& defaults) const {
  return decideReach(account, chat.jid, archived, record, defaults, chat.own, chat.personHidden);
}

std::optional<Reach> ReachRules::reachFor(const Account& account, const std::string& jid,
                                          bool archived, const HandleRecord& record,
                                          const PrivacyDefaults& defaults,
                                          const AccountRules& rules) const {
  std::optional<Reach> own;
  if (auto found = rules.chats.find(jid); found != rules.chats.end()) own = found->second;
  return decideReach(account, jid, archived, record, defaults, own,
                     rules.hiddenPeople.contains(jid));
}

std::set<std::string, std::less<>> ReachRules::namedChats(const Account& account,
                                                          const AccountRules& rules,
                                                          const HandleRecord& record) const {
  std::set<std::string, std::less<>> names;
  forEachNamedChat(account, rules, record,
                   [&](const NamedChat& chat) { names.emplace_hint(names.end(), chat.jid); });
  return names;
}

void ReachRules::forEachNamedChat(const Account& account, const AccountRules& rules,
                                  const HandleRecord& record,
                                  const std::function<void(const NamedChat&)>& visit) const {
  // The rules' chats and hidden people are each sorted; the session's lists
  // name few chats and are sorted here. The three are merged, each name
  // once.
  std::vector<const std::string*> listed;
  auto list = [&](const std::vector<ChatKey>& keys) {
    for (const auto& key : keys) {
      if (key.account == account) listed.push_back(&key.jid);
    }
  };
  list(record.allowedChats);
  if (record.limitedTo) list(*record.limitedTo);
  auto byName = [](const std::string* a, const std::string* b) { return *a < *b; };
  std::sort(listed.begin(), listed.end(), byName);
  auto same = [](const std::string* a, const std::string* b) { return *a == *b; };
  listed.erase(std::unique(listed.begin(), listed.end(), same), listed.end());

  auto chat = rules.chats.begin();
  auto person = rules.hiddenPeople.begin();
  auto extra = listed.begin();
  for (;;) {
    const std::string* least = nullptr;
    if (chat != rules.chats.end()) least = &chat->first;
    if (person != rules.hiddenPeople.end() && (!least || *person < *least)) least = &*person;
    if (extra != listed.end() && (!least || **extra < *least)) least = *extra;
    if (!least) break;
    NamedChat named{*least, std::nullopt, false};
    if (chat != rules.chats.end() && chat->first == *least) named.own = (chat++)->second;
    if (person != rules.hiddenPeople.end() && *person == *least) {
      named.personHidden = true;
      ++person;
    }
    if (extra != listed.end() && **extra == *least) ++extra;
    visit(named);
  }
}

std::optional<Reach> ReachRules::unnamedReach(const Account& account, bool archived,
                                              const HandleRecord& record,
                                              const PrivacyDefaults& defaults) const {
  // A chat no list names lies outside a limited session's chats and has
  // none of its grants.
  HandleRecord unnamed;
  if (record.limitedTo) unnamed.limitedTo.emplace();
  return reachFor(account, std::string(), archived, unnamed, defaults, AccountRules{});
}

ReachRules::VisibleChat ReachRules::visibleChat(const std::string& reference,
                                                const HandleRecord& record,
                                                const PrivacyDefaults& defaults) const {
  auto unknown = [&] {
    return ParlorixError(ErrorCode::chatUnknown, "No chat " + Envelope::oneLine(reference) + ".");
  };
  // The reference and the chat's row in one read: a chat it names that
  // is not stored is as unknown as a reference that names none.
  auto found = store_->referencedChat(reference);
  if (!found) throw unknown();
  auto& [target, row] = *found;
  // Decided from the account's kept rules, which the read that follows
  // uses as well: the same rows as a read of the chat's own rules.
  auto reach = reachFor(target.account, target.jid, row.archived, record, defaults,
                        *accountRules(target.account));
  if (!reach) throw unknown();
  return VisibleChat{ChatKey(std::move(target.account), std::move(target.jid)), std::move(row),
                     *reach};
}

namespace {

// A person's name from what names them; `seen` gives the newest stored push
// name, read only when the earlier sources name no one.
template <class Given, class Seen>
std::string namePerson(std::string_view jid, const std::optional<Given>& given,
                       const Store::ContactRow* contact, const PrivacyDefaults& defaults,
                       Seen&& seen) {
  // An empty stored name still counts: it is what the person saved.
  if (contact && contact->name) return *contact->name;
  if (contact && contact->businessName) return *contact->businessName;
  if (given) return std::string(*given);
  if (contact && contact->pushName) return *contact->pushName;
  if (auto pushed = seen()) return *pushed;
  if (defaults.showPhoneNumbers) {
    if (auto phone = WhatsAppID::phone(jid)) return *phone;
    if (contact && contact->phone) return *contact->phone;
  }
  return "Unknown";
}

// A chat's name from its own name, the push name received in it, its
// contact (`contactOf`, read only for a person) and `seen`.
template <class ContactOf, class Seen>
std::string nameChat(const ChatKey& key, const std::optional<std::string>& own,
                     const std::optional<std::string>& pushName, const PrivacyDefaults& defaults,
                     ContactOf&& contactOf, Seen&& seen) {
  if (WhatsAppID::isGroup(key.jid) && own && !own->empty()) return *own;
  if (WhatsAppID::isPerson(key.jid)) {
    const auto contact = contactOf();
    auto name = namePerson(key.jid, pushName, contact ? &*contact : nullptr, defaults, seen);
    if (name != "Unknown") return name;
  }
  if (own && !own->empty()) return *own;
  return WhatsAppID::isGroup(key.jid) ? "Unnamed group" : "Unknown";
}

}  // namespace

std::string ReachRules::personName(const Account& account, std::string_view jid,
                                   std::optional<std::string_view> given,
                                   const Store::ContactRow* contact,
                                   const PrivacyDefaults& defaults) const {
  return namePerson(jid, given, contact, defaults,
                    [&] { return store_->lastPushName(account, std::string(jid)); });
}

std::string ReachRules::chatName(const ChatKey& key, const std::optional<Store::ChatRow>& row,
                                 const PrivacyDefaults& defaults) const {
  return chatName(key, row, defaults, [&] { return store_->contact(key.account, key.jid); });
}

std::string ReachRules::chatName(
    const ChatKey& key, const std::optional<Store::ChatRow>& row, const PrivacyDefaults& defaults,
    const std::function<std::optional<Store::ContactRow>()>& contactOf) const {
  static const std::optional<std::string> none;
  return nameChat(key, row ? row->name : none, row ? row->pushName : none, defaults, contactOf,
                  [&] { return store_->lastPushName(key.account, key.jid); });
}

std::string ReachRules::chatName(const ChatKey& key, const Store::ChatNames::Chat& chat,
                                 const PrivacyDefaults& defaults) const {
  return nameChat(
      key, chat.name, chat.pushName, defaults, [&] { return chat.contact; },
      [&] { return chat.senderPushName; });
}

std::string ReachRules::ownCardName(const ChatKey& key,
                                    const std::optional<Store::ChatRow>& row) const {
  // The card is the person's own: it may name the chat by number.
  PrivacyDefaults naming;
  naming.showPhoneNumbers = true;
  try {
    return chatName(key, row, naming);
  } catch (const std::exception&) {
    return key.jid;
  }
}

namespace {

// Where a path really leads: absolute, every link followed, "." and ".."
// resolved, in lower case so that letter case cannot slip past a
// comparison. Parts that do not exist yet are kept as written, after
// resolving what does exist.
std::string resolved(const fs::path& path) {
  std::error_code failure;
  fs::path absolute = fs::absolute(path, failure);
  if (failure) absolute = path;
  fs::path real = fs::weakly_canonical(absolute, failure);
  if (failure) real = absolute.lexically_normal();
  std::string text = real.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/')
    text.pop_back();
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool inside(const std::string& path, const std::string& folder) {
  if (path == folder) return true;
  std::string prefix = folder.ends_with('/') ? folder : folder + "/";
  return path.starts_with(prefix);
}

[[noreturn]] void refuseOwnData() {
  throw ParlorixError(ErrorCode::file,
                      "That file is part of Parlorix's own data and can't be sent.");
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether any name inside the folders, other than those in the downloads
// folder, is the file `wanted`. Links are not followed: a link's target, when
// it lies inside, is met under its own name. A folder that cannot be walked
// whole counts as holding the file.
bool holdsFile(const std::vector<fs::path>& folders, const fs::path& downloads,
               const struct stat& wanted) {
  struct stat exempt {};
  const bool hasDownloads = ::stat(downloads.c_str(), &exempt) == 0;
  for (const auto& folder : folders) {
    struct stat top {};
    if (::stat(folder.c_str(), &top) != 0) {
      if (errno == ENOENT) continue;
      return true;
    }
    if (sameFile(top, wanted)) return true;
    std::error_code failure;
    fs::recursive_directory_iterator walk(folder, failure);
    for (; !failure && walk != fs::recursive_directory_iterator(); walk.increment(failure)) {
      struct stat entry {};
      if (::lstat(walk->path().c_str(), &entry) != 0) continue;
      if (hasDownloads && S_ISDIR(entry.st_mode) && sameFile(entry, exempt)) {
        walk.disable_recursion_pending();
        continue;
      }
      if (sameFile(entry, wanted)) return true;
    }
    if (failure) return true;
  }
  return false;
}

}  // namespace

void ReachRules::checkNotProtected(const std::string& path) const {
  auto target = resolved(path);
  auto downloads = resolved(downloadsDirectory_);
  bool exempt = target != downloads && inside(target, downloads);
  for (const auto& folder : protectedDirectories_) {
    if (inside(target, resolved(folder)) && !exempt) refuseOwnData();
  }
}

void ReachRules::checkNotProtected(const OpenedFile& file, const std::string& path) const {
  if (!file.isRegular()) throw ParlorixError(ErrorCode::file, path + " can't be read.");
  // The name the open file has now, links and all resolved by the system: a
  // name swapped for a link after the file was described cannot hide it.
  auto current = file.currentPath();
  if (!current) throw ParlorixError(ErrorCode::file, "No file at " + path + ".");
  checkNotProtected(current->string());
  // A hard link has other names that the one above does not show; one of
  // them may lie in the data folder.
  if (file.status().st_nlink > 1 &&
      holdsFile(protectedDirectories_, downloadsDirectory_, file.status())) {
    refuseOwnData();
  }
}

std::string ReachRules::cardName(const ChatKey& key, const PrivacyDefaults& defaults) const {
  std::optional<Store::ChatRow> row;
  try {
    row = store_->chat(key.account, key.jid);
  } catch (const std::exception&) {
    row.reset();
  }
  std::string name;
  try {
    name = chatName(key, row, defaults);
  } catch (const std::exception&) {
    return key.jid;
  }
  // The card is the person's own: a chat nobody has named, such as a new
  // number, shows its number rather than "Unknown".
  if (name == "Unknown") {
    if (auto phone = WhatsAppID::phone(key.jid)) return *phone;
  }
  return name;
}

std::string ReachRules::size(std::int64_t bytes) {
  if (bytes < 1000) return std::to_string(bytes) + " bytes";
  static constexpr const char* units[] = {"KB", "MB", "GB"};
  double quotient = static_cast<double>(bytes) / 1000;
  std::size_t unit = 0;
  while (quotient >= 1000 && unit + 1 < std::size(units)) {
    quotient /= 1000;
    ++unit;
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.1f %s", quotient, units[unit]);
  return text;
}

std::optional<Account> ReachRules::account(const Arguments& arguments,
                                           const PrivacyDefaults& defaults,
                                           const std::set<Account>& linked) const {
  auto named = arguments.string("account");
  if (!named || named->empty()) return std::nullopt;
  for (const auto& [id, number] : storedAccountRefs()) {
    if (accountReference(number) == *named && linked.contains(Account(id))) return Account(id);
  }
  if (defaults.showPhoneNumbers) {
    Account id(WhatsAppID::account(*named));
    if (linked.contains(id)) return id;
  }
  throw ParlorixError(ErrorCode::accountUnknown, "No account " + Envelope::oneLine(*named) + ".");
}

std::vector<Account> ReachRules::knownAccounts(const std::set<Account>& linked) const {
  std::set<Account> known = linked;
  try {
    for (auto& id : store_->accounts())
      known.insert(std::move(id));
  } catch (const std::exception&) {
  }
  return {known.begin(), known.end()};
}

std::optional<Date> ReachRules::date(const Arguments& arguments, std::string_view name) {
  auto text = arguments.string(name);
  if (!text) return std::nullopt;
  if (auto parsed = parseDateTime(*text, DateTimeForm::iso8601)) return parsed;
  if (auto parsed = parseDateTime(*text + "T00:00:00Z", DateTimeForm::iso8601)) return parsed;
  throw ParlorixError(ErrorCode::invalidArguments,
                      std::string(name) + ": expected ISO 8601, like 2026-12-14T09:30:00+01:00.");
}

std::int64_t ReachRules::offset(const Arguments& arguments) {
  auto text = arguments.string("cursor");
  if (!text) return 0;
  std::string_view digits = *text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  bool onlyDigits = !digits.empty() && std::all_of(digits.begin(), digits.end(),
                                                   [](char c) { return c >= '0' && c <= '9'; });
  std::int64_t value = 0;
  if (onlyDigits) {
    auto [end, failure] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    onlyDigits = failure == std::errc() && end == digits.data() + digits.size();
  }
  // "-0" is still the start.
  if (!onlyDigits || (negative && value != 0)) {
    throw ParlorixError(ErrorCode::invalidArguments, "cursor: not a cursor this tool gave.");
  }
  return value;
}

ReachRules::TimeText ReachRules::isoTimeText(Date date) {
  auto whole = ch::floor<ch::seconds>(date);
  auto days = ch::floor<ch::days>(whole);
  ch::year_month_day day(days);
  ch::hh_mm_ss<ch::seconds> time(whole - days);
  const int year = static_cast<int>(day.year());
  TimeText text;
  if (year >= 0 && year <= 9999) {
    // Written digit by digit: every message an agent is shown carries a
    // time, and formatting each through snprintf was a visible part of a
    // read's own work.
    constexpr std::string_view form = "0000-00-00T00:00:00Z";
    form.copy(text.text, form.size());
    text.size = form.size();
    auto put = [&](std::size_t at, int value, int width) {
      for (int i = width - 1; i >= 0; --i, value /= 10)
        text.text[at + static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
    };
    put(0, year, 4);
    put(5, static_cast<int>(static_cast<unsigned>(day.month())), 2);
    put(8, static_cast<int>(static_cast<unsigned>(day.day())), 2);
    put(11, static_cast<int>(time.hours().count()), 2);
    put(14, static_cast<int>(time.minutes().count()), 2);
    put(17, static_cast<int>(time.seconds().count()), 2);
    return text;
  }
  const int written = std::snprintf(
      text.text, sizeof text.text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(day.year()),
      static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()),
      static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
      static_cast<int>(time.seconds().count()));
  text.size = std::min<std::size_t>(written > 0 ? static_cast<std::size_t>(written) : 0,
                                    sizeof text.text - 1);
  return text;
}

ReachRules::TimeText ReachRules::isoTimeText(double secondsSince1970) {
  // Floored as seconds first: in nanoseconds the double loses the second.
  auto whole = static_cast<std::int64_t>(std::floor(secondsSince1970));
  return isoTimeText(Date(ch::seconds(whole)));
}

std::string ReachRules::isoTime(Date date) {
  return std::string(isoTimeText(date).view());
}

std::string ReachRules::isoTime(double secondsSince1970) {
  return std::string(isoTimeText(secondsSince1970).view());
}

Reach ReachRules::currentReach(const ChatKey& key, const std::optional<Store::ChatRow>& row,
                               const PrivacyDefaults& defaults) const {
  if (WhatsAppID::isPerson(key.jid) &&
      store_->personRule(key.account, key.jid) == PersonReach::hidden) {
    return Reach::hidden;
  }
  if (auto own = store_->chatRule(key.account, key.jid)) return *own;
  if (row && row->archived && defaults.hideArchived) return Reach::hidden;
  return defaults.chatReach;
}

bool ReachRules::visibleTo(const HandleRecord& record, const ChatKey& key, Reach reach) {
  if (record.limitedTo && !holds(*record.limitedTo, key)) return false;
  return reach != Reach::hidden;
}

}  // namespace parlorix
