// The application's own SQLite database: the mirror of the person's WhatsApp
// chats, messages and reactions, and the application's references, rules,
// settings, contacts, session handles, activity log, media texts, scheduled
// messages and drafts.
//
// Every method is one short synchronous transaction that blocks its caller:
// reads run on a reader connection and see one committed snapshot, writes run
// on the single writer connection. A failing statement rolls the whole method
// back and its SQLiteError reaches the caller unchanged; the store stays
// usable. Calls from any number of threads at once are safe. The engine runs
// these methods on its blocking-work pool.
//
// Times in the database are seconds since 1970 as REAL; optional texts of the
// mirror are NULL, never empty.
#pragma once

#include <boost/describe/enum.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ParlorixCore/Account.hpp"
#include "ParlorixCore/MessageKind.hpp"
#include "ParlorixCore/Privacy.hpp"
#include "ParlorixRecords/RecordCoding.hpp"
#include "ParlorixRecords/Wire.hpp"
#include "ParlorixStore/MessageKeys.hpp"
#include "ParlorixStore/SQLite.hpp"  // SQLiteError, which every method may throw

namespace parlorix {

class ConnectionPool;

class Store final {
 public:
  // Where the store reads the current time (creation and finishing times,
  // the activity log, pruning cut-offs); the system clock unless a test
  // gives its own.
  using Clock = std::function<Date()>;

  struct InMemory {};
  static constexpr InMemory inMemory{};

  // Whether a file store indexes the texts of new messages for search on a
  // thread of its own (off by choice only for tests that drive it).
  enum class TextIndexing { background, manual };

  // Opens or creates the database file (write-ahead log, synchronous NORMAL,
  // foreign keys on, busy timeout 5 s), runs the migrations it lacks and
  // gives the file mode 0600. Throws SQLiteError when the file cannot be
  // opened or a migration fails; no store exists then.
  explicit Store(const std::string& path, Clock clock = {},
                 TextIndexing indexing = TextIndexing::background);
  // A throw-away database that lives only in memory on one connection.
  explicit Store(InMemory, Clock clock = {});
  ~Store();
  Store(const Store&) = delete;
  // Moves up to `limit` queued message texts into the search index, in one
  // short write; true when more wait. Search finds queued texts as well,
  // only more slowly, so how far indexing has come never changes a result.
  bool indexQueuedTexts(std::int64_t limit = 256);
  // Queued texts: how many wait, up to `limit`.
  std::int64_t queuedTexts(std::int64_t limit) const;
  Store& operator=(const Store&) = delete;

  // ---- For tests of the store's callers ----
  // Called on the reading thread at the start of every read, before it
  // takes a connection (a test may hold a read there). Set it while no
  // other thread uses the store.
  void setReadHook(std::function<void()> hook);

  // ---- Row types ----

  // One chat of the chat list.
  struct ChatRow {
    std::string jid{};
    std::optional<std::string> name{};
    bool isGroup = false;
    bool archived = false;
    std::optional<double> lastMessageAt{};  // seconds since 1970
    std::int64_t unreadCount = 0;
    std::optional<MessageKind> lastKind{};
    std::optional<std::string> lastText{};
    bool lastDeleted = false;
    bool lastFromMe = false;
    std::optional<std::string> pushName{};
    friend bool operator==(const ChatRow&, const ChatRow&) = default;
  };

  // One stored message as a page of messages shows it, its texts borrowed
  // from what holds them (a `MessagePage`, or a `MessageRow` by `view`):
  // what showing it needs, and whether it carries media rather than the
  // media's keys.
  struct MessageView {
    std::string_view chat{};
    std::string_view id{};
    std::string_view sender{};
    std::optional<std::string_view> rawSender{};
    std::optional<std::string_view> pushName{};
    bool fromMe = false;
    double timestamp = 0;  // seconds since 1970
    MessageKind kind{};
    std::optional<std::string_view> text{};
    std::optional<std::string_view> quotedId{};
    std::optional<std::string_view> mimeType{};
    std::optional<std::string_view> fileName{};
    std::optional<std::int64_t> fileSize{};
    std::optional<std::int64_t> seconds{};
    std::optional<std::int64_t> width{};
    std::optional<std::int64_t> height{};
    bool hasMediaRaw = false;
    bool isEdited = false;
    bool isDeleted = false;
    bool isRead = true;
    std::optional<std::string_view> status{};
    friend bool operator==(const MessageView&, const MessageView&) = default;
  };

  // One stored message.
  struct MessageRow {
    std::string chat{};
    std::string id{};
    std::string sender{};
    std::optional<std::string> rawChat{};
    std::optional<std::string> rawSender{};
    std::optional<std::string> pushName{};
    bool fromMe = false;
    double timestamp = 0;  // seconds since 1970
    MessageKind kind{};
    std::optional<std::string> text{};
    std::optional<std::string> quotedId{};
    std::optional<std::string> mimeType{};
    std::optional<std::string> fileName{};
    std::optional<std::int64_t> fileSize{};
    std::optional<std::int64_t> seconds{};
    std::optional<std::int64_t> width{};
    std::optional<std::int64_t> height{};
    std::optional<Bytes> mediaRaw{};
    bool isEdited = false;
    bool isDeleted = false;
    bool isRead = true;
    std::optional<std::string> status{};

    // The addresses to use when talking to WhatsApp about this message.
    const std::string& wireChat() const { return rawChat ? *rawChat : chat; }
    const std::string& wireSender() const { return rawSender ? *rawSender : sender; }
    // The row as a page shows it, valid while the row lives unchanged.
    MessageView view() const;
    friend bool operator==(const MessageRow&, const MessageRow&) = default;
  };

  // A page of one chat's messages, newest first. Their texts lie in memory
  // of the page's own, taken a few blocks at a time: a page read is not an
  // allocation per text and a free per text after.
  class MessagePage {
   public:
    MessagePage();
    const std::vector<MessageView>& rows() const { return rows_; }
    // Keeps the first `count` rows.
    void truncate(std::size_t count) {
      if (count < rows_.size()) rows_.resize(count);
    }

   private:
    friend class Store;
    // A copy of the text that lives as long as the page.
    std::string_view keep(std::string_view text);

    // Behind a pointer: the texts stay where they are when the page moves.
    std::unique_ptr<std::pmr::monotonic_buffer_resource> texts_;
    std::vector<MessageView> rows_;
  };
  // The filter of `chatPage`.
  struct PageQuery {
    std::optional<Date> since{};   // inclusive
    std::optional<Date> before{};  // exclusive
    std::int64_t limit = 50;       // negative: no limit
    std::int64_t offset = 0;
  };

  struct ReactionRow {
    std::string messageId{};
    std::string sender{};
    std::string emoji{};
    friend bool operator==(const ReactionRow&, const ReactionRow&) = default;
  };

  // The filter of messages(); give any subset with designated initialisers.
  struct MessageQuery {
    std::optional<std::string> chat{};
    std::optional<std::vector<std::string>> chats{};  // an empty list finds nothing
    std::optional<std::string> text{};                // folded, matched anywhere
    std::optional<std::string> sender{};              // either address
    std::optional<bool> fromMe{};
    std::optional<std::vector<MessageKind>> kinds{};  // an empty list filters nothing
    bool unreadOnly = false;
    std::optional<Date> since{};   // inclusive
    std::optional<Date> before{};  // exclusive
    std::int64_t limit = 50;
    std::int64_t offset = 0;
  };

  struct RefTarget {
    Account account{};
    std::string jid{};
    friend bool operator==(const RefTarget&, const RefTarget&) = default;
  };

  struct ContactRow {
    std::string jid{};
    std::optional<std::string> phone{};
    std::optional<std::string> name{};
    std::optional<std::string> pushName{};
    std::optional<std::string> businessName{};
    friend bool operator==(const ContactRow&, const ContactRow&) = default;
  };

  // One logged tool call.
  struct ActivityRow {
    std::int64_t id = 0;
    Date at{};
    std::optional<std::string> handle{};
    std::optional<std::string> agent{};
    std::string tool{};
    std::optional<std::string> chat{};
    std::string outcome{};
    std::optional<std::string> detail{};
    friend bool operator==(const ActivityRow&, const ActivityRow&) = default;
  };

  enum class MediaTextKind { transcript, imageText };
  BOOST_DESCRIBE_NESTED_ENUM(MediaTextKind, transcript, imageText)

  struct MediaTextRow {
    std::string messageId{};
    MediaTextKind kind = MediaTextKind::transcript;
    bool done = false;
    std::optional<std::string> text{};
    std::optional<std::string> language{};
    std::optional<std::string> detail{};
    friend bool operator==(const MediaTextRow&, const MediaTextRow&) = default;
  };

  // The life of a scheduled message; raw values equal the case names.
  enum class ScheduledState { scheduled, sending, sent, missed, failed, uncertain, cancelled };
  BOOST_DESCRIBE_NESTED_ENUM(ScheduledState, scheduled, sending, sent, missed, failed, uncertain,
                             cancelled)
  friend constexpr bool isFinished(ScheduledState state) {
    return state != ScheduledState::scheduled && state != ScheduledState::sending;
  }

  struct OutboxRow {
    std::string id{};
    Account account{};
    std::string chat{};
    Bytes record{};  // the UTF-8 of the stored JSON
    Date sendAt{};
    std::optional<Date> sendBy{};
    ScheduledState state = ScheduledState::scheduled;  // unknown stored text: uncertain
    std::optional<std::string> detail{};
    std::optional<std::string> sentId{};
    std::optional<Date> finishedAt{};
    Date createdAt{};
    friend bool operator==(const OutboxRow&, const OutboxRow&) = default;
  };

  struct DraftRow {
    std::string text{};
    std::optional<std::string> agent{};
    std::optional<std::string> handle{};
    Date createdAt{};
    friend bool operator==(const DraftRow&, const DraftRow&) = default;
  };

  // ---- Message ingest, reactions, pending changes and receipts ----

  // Stores a batch from the WhatsApp service ("live", "history", anything
  // else counts as "sent") and returns the messages stored now for the first
  // time, in input order. Reactions, edits and revocations change their
  // target instead; an edit is applied only when it comes from the target's
  // author in the target's chat, a revocation also when it comes from anyone
  // in a group chat. A change whose target is not stored yet waits and is
  // applied when the target arrives. All or nothing.
  std::vector<Wire::Message> ingest(const Account& account,
                                    const std::vector<Wire::Message>& messages,
                                    const std::string& source);
  void upsertChats(const Account& account, const std::vector<Wire::Chat>& chats);
  void applyReceipt(const Account& account, const std::vector<std::string>& ids,
                    const std::string& receiptType, bool fromMe);
  // Marks the listed unread messages of the chat read; the number changed.
  std::int64_t markRead(const Account& account, const std::string& chat,
                        const std::vector<std::string>& ids);

  // ---- Chat and message queries ----

  // Chats with a last message time first, newest first.
  std::vector<ChatRow> chats(const Account& account) const;
  std::optional<ChatRow> chat(const Account& account, const std::string& jid) const;
  // The chat's own row and push name, without what the chat list shows
  // beside them (no unread count, no newest message): what deciding and
  // naming a chat takes.
  std::optional<ChatRow> chatAlone(const Account& account, const std::string& jid) const;
  // The chat a chat reference names and that chat's row as `chatAlone`
  // gives it, in one read; none when the reference is malformed, names no
  // row, or its chat is not stored.
  struct ReferencedChat {
    RefTarget target;
    ChatRow row;
  };
  std::optional<ReferencedChat> referencedChat(std::string_view reference) const;
  // Whether the stored chat is archived; nothing when there is no such chat.
  std::optional<bool> chatArchived(const Account& account, const std::string& jid) const;
  bool chatExists(const Account& account, const std::string& chat) const;
  // `chat` and `chatArchived` of many chats of the account in one read, by
  // JID; chats not stored are absent.
  std::map<std::string, ChatRow> chats(const Account& account,
                                       const std::vector<std::string>& jids) const;
  std::map<std::string, bool> chatsArchived(const Account& account,
                                            const std::vector<std::string>& jids) const;
  // Newest first; equal times by insertion, later first.
  std::vector<MessageRow> messages(const Account& account, const MessageQuery& query) const;
  // The rows `messages` gives for one chat and the times and bounds of
  // `query`, as a page shows them.
  MessagePage chatPage(const Account& account, const std::string& chat,
                       const PageQuery& query) const;
  std::optional<MessageRow> message(const Account& account, const std::string& chat,
                                    const std::string& id) const;
  // Message id to its reactions, oldest first; ids without any are absent.
  std::map<std::string, std::vector<ReactionRow>> reactions(
      const Account& account, const std::string& chat,
      const std::vector<std::string>& messageIDs) const;

  // Folds case, diacritics and character width without a locale; nothing for
  // an absent or empty text. Spaces, punctuation and digits stay.
  static std::optional<std::string> fold(const std::optional<std::string>& text);

  // ---- Account maintenance and LID refiling ----

  // The distinct LID addresses still stored for the account, ascending.
  std::vector<std::string> storedLIDs(const Account& account) const;
  // Moves everything filed under each LID to its phone JID; the number of
  // entries that changed anything.
  std::int64_t refile(const Account& account, const std::map<std::string, std::string>& lidToPhone);
  // The accounts that have at least one chat, ascending.
  std::vector<Account> accounts() const;
  void deleteAccount(const Account& account);

  // ---- References, rules and settings ----

  // "c" or "p" and a number that is issued once per (account, JID) and never
  // given to anything else, even after its row is gone.
  std::string chatRef(const Account& account, const std::string& jid);
  std::string personRef(const Account& account, const std::string& jid);
  // The references of many (account, JID)s in one read, and one write for
  // those asked first; new ones are issued in the order asked, as asking
  // one by one would.
  using Keys = std::vector<std::pair<Account, std::string>>;
  std::vector<std::string> chatRefs(const Keys& keys);
  std::vector<std::string> personRefs(const Keys& keys);
  // The same for JIDs of one account as they lie in the asker's rows.
  std::vector<std::string> chatRefs(const Account& account,
                                    const std::vector<std::string_view>& jids);
  std::vector<std::string> personRefs(const Account& account,
                                      const std::vector<std::string_view>& jids);
  // Nothing for a malformed reference or one that names no row.
  std::optional<RefTarget> resolveChatRef(std::string_view reference) const;
  std::optional<RefTarget> resolvePersonRef(std::string_view reference) const;

  std::optional<Reach> chatRule(const Account& account, const std::string& jid) const;
  // Nothing deletes the rule.
  void setChatRule(const Account& account, const std::string& jid, std::optional<Reach> reach);
  std::map<std::string, Reach> chatRules(const Account& account) const;
  std::optional<PersonReach> personRule(const Account& account, const std::string& jid) const;
  void setPersonRule(const Account& account, const std::string& jid,
                     std::optional<PersonReach> reach);
  std::set<std::string> hiddenPeople(const Account& account) const;

  // The stored value of the key as T; nothing when absent or when the stored
  // JSON does not decode as T (a value of the wrong shape reads as unset).
  template <class T>
  std::optional<T> setting(const std::string& key) const {
    auto text = settingText(key);
    if (!text) return std::nullopt;
    return decodedSetting<T>(*text);
  }
  // A setting's stored text as T; none when it does not decode as one.
  template <class T>
  static std::optional<T> decodedSetting(const std::string& text) {
    try {
      return decodeJSON<T>(text);
    } catch (const DecodingError&) {
      return std::nullopt;
    } catch (const hublet::JSONParseError&) {
      return std::nullopt;
    }
  }
  // Replaces the key's value with the compact JSON of the value; an encoding
  // failure is thrown before the database is touched.
  template <class T>
  void setSetting(const std::string& key, const T& value) {
    setSettingText(key, encodeJSON(value));
  }
  PrivacyDefaults privacyDefaults() const;
  void setPrivacyDefaults(const PrivacyDefaults& defaults);

  // ---- Settings writes, for readers that keep a setting between reads ----
  // How many settings writes have committed; it moves after each commit, so
  // a reader that saw a count and then read a setting re-reads it once the
  // count differs.
  std::uint64_t settingsWritten() const { return settingsWritten_.load(std::memory_order_acquire); }

  // ---- Contacts, session handles and activity log ----

  // Replaces the account's whole contact list.
  void replaceContacts(const Account& account, const std::vector<Wire::Contact>& contacts);
  // Ordered by name, else push name, else JID, byte-wise.
  std::vector<ContactRow> contacts(const Account& account) const;
  std::optional<ContactRow> contact(const Account& account, const std::string& jid) const;
  // The newest push name on the sender's stored messages.
  std::optional<std::string> lastPushName(const Account& account, const std::string& sender) const;

  // Stores the record's JSON under the digest; a row with the same id under
  // another digest is replaced too.
  template <class T>
  void saveHandle(const std::string& digest, const std::string& id, const T& record) {
    saveHandleText(digest, id, encodeJSON(record));
  }
  void deleteHandle(const std::string& digest);
  // Every stored (digest, record) that decodes as T, in no defined order.
  template <class T>
  std::vector<std::pair<std::string, T>> handles() const {
    std::vector<std::pair<std::string, T>> result;
    for (auto& [digest, text] : handleTexts()) {
      try {
        result.emplace_back(std::move(digest), decodeJSON<T>(text));
      } catch (const DecodingError&) {
      } catch (const hublet::JSONParseError&) {
      }
    }
    return result;
  }

  void logActivity(const std::optional<std::string>& handle,
                   const std::optional<std::string>& agent, const std::string& tool,
                   const std::optional<std::string>& chat, const std::string& outcome,
                   const std::optional<std::string>& detail);
  // Newest first by insertion.
  std::vector<ActivityRow> activity(std::int64_t limit,
                                    const std::optional<std::string>& handle) const;
  // Every distinct handle id the activity log names.
  std::vector<std::string> activityHandleIDs() const;
  // Deletes rows stamped before now minus the days.
  void pruneActivity(std::int64_t olderThanDays);

  // ---- A tool call's bookkeeping, written behind ----
  // The activity row and the handle's last use of each tool call are queued
  // and written by a thread of the store's own, one transaction per short
  // interval, so that no call waits for a write of its own. Every read and
  // write of the activity log or the handles writes the queue first, in the
  // same order, and so does closing the store. An in-memory store writes
  // them at once.
  void logActivityLater(const std::optional<std::string>& handle,
                        const std::optional<std::string>& agent, const std::string& tool,
                        const std::optional<std::string>& chat, const std::string& outcome,
                        const std::optional<std::string>& detail);
  // A handle record waiting in that queue.
  class LaterRecord {
   public:
    virtual ~LaterRecord() = default;
    virtual std::string encoded() const = 0;
  };
  template <class T>
  class LaterRecordOf final : public LaterRecord {
   public:
    explicit LaterRecordOf(const T& value) : value(value) {}
    std::string encoded() const override { return encodeJSON(value); }
    T value;
  };
  // The record is copied now and encoded only when it is written, on that
  // thread: a newer record of the same digest takes the queued one's place
  // (in its storage), so a batch encodes each handle once.
  template <class T>
  void saveHandleLater(const std::string& digest, const std::string& id, const T& record) {
    if (!bookkeeper_) {
      saveHandleText(digest, id, encodeJSON(record));
      return;
    }
    queueHandle(digest, id, [&record](std::unique_ptr<LaterRecord>& slot) {
      if (auto* same = dynamic_cast<LaterRecordOf<T>*>(slot.get()))
        same->value = record;
      else
        slot = std::make_unique<LaterRecordOf<T>>(record);
    });
  }
  // Deletes the handle's row in that queue's order: after the records queued
  // for it before, which are then not written.
  void deleteHandleLater(const std::string& digest);
  // Writes what is queued now.
  void flushBookkeeping() const;

  // ---- Media texts, outbox and drafts ----

  // Stores what was read from the message's voice or image, replacing any
  // earlier reading; a failure text marks it failed. Skipped silently when
  // the message is not stored or was revoked.
  void saveMediaText(const Account& account, const std::string& chat, const std::string& messageId,
                     MediaTextKind kind, const std::optional<std::string>& text,
                     const std::optional<std::string>& language,
                     const std::optional<std::string>& failure);
  std::map<std::string, MediaTextRow> mediaTexts(const Account& account, const std::string& chat,
                                                 const std::vector<std::string>& messageIDs) const;
  std::optional<MediaTextRow> mediaText(const Account& account, const std::string& chat,
                                        const std::string& messageId) const;

  // Throws the constraint error when the id exists.
  void addScheduled(const std::string& id, const Account& account, const std::string& chat,
                    const Bytes& record, Date sendAt, std::optional<Date> sendBy);
  std::optional<OutboxRow> scheduled(const std::string& id) const;
  // By send time, then creation time.
  std::vector<OutboxRow> scheduled(const std::vector<ScheduledState>& states) const;
  // The scheduled rows whose send time has come, by send time.
  std::vector<OutboxRow> dueScheduled(Date now) const;
  std::optional<Date> nextScheduledTime() const;
  // True when this call moved the row from scheduled to sending.
  bool claimScheduled(const std::string& id);
  // Sending back to scheduled; a row in another state is left alone.
  void releaseScheduled(const std::string& id);
  // Moves the row to the finished state only while it is still in `from`,
  // the state the caller last saw it in; true when it did. A row another
  // caller finished or cancelled meanwhile keeps its outcome. Throws
  // std::invalid_argument for a state that is not a finished one.
  bool finishScheduled(const std::string& id, ScheduledState state,
                       const std::optional<std::string>& detail,
                       const std::optional<std::string>& sentId, ScheduledState from);
  // True when the row was still scheduled and is now cancelled.
  bool cancelScheduled(const std::string& id, const std::optional<std::string>& detail);
  // True when the row was still scheduled and got the new send time.
  bool rescheduleScheduled(const std::string& id, Date sendAt);
  // Rows left sending by an earlier run become uncertain; how many.
  std::int64_t markInterruptedSends();
  // Deletes rows that finished more than the age ago; their ids.
  std::vector<std::string> purgeFinishedScheduled(double olderThanSeconds);

  // No text deletes the chat's draft.
  void setDraft(const Account& account, const std::string& jid,
                const std::optional<std::string>& text, const std::optional<std::string>& agent,
                const std::optional<std::string>& handle);
  std::optional<DraftRow> draft(const Account& account, const std::string& jid) const;

  // Returns once every write so far is on the disk, kept through a power
  // cut (the store syncs its log otherwise only at checkpoints). Throws when
  // the disk refused.
  void syncToDisk();

  // The write-ahead log: returns once the store's checkpointer has folded
  // what the writes so far woke it for (past 1,000 frames; the log never
  // grows past about 65,536 frames, 256 MiB, plus one write).
  void waitForCheckpoint() const;

  // Measuring the writer: pages (frames) its commits have appended to the
  // write-ahead log since the store opened; 0 for an in-memory store.
  std::int64_t writtenFrames() const;
  // ---- Reads that share one snapshot ----
  // Runs `body` with every read it makes on this thread on one reader and
  // one snapshot, as of its first read; a write it makes ends that snapshot,
  // so that later reads see the write.
  void readTogether(const std::function<void()>& body) const;

  // ---- The chat list's reads at scale ----
  // Every chat of the account, JID and archive mark, in no order. Kept
  // between reads: read again only once a chat of the account was added,
  // removed or (un)archived since, so a new message does not make it stale.
  // The JIDs lie end to end in one text: no allocation per chat.
  struct ChatSet {
    struct Chat {
      std::size_t jidStart = 0;
      std::uint32_t jidSize = 0;
      bool archived = false;
    };
    std::int64_t version = 0;
    std::string jids;
    std::vector<Chat> chats;
    std::string_view jid(const Chat& chat) const {
      return std::string_view(jids).substr(chat.jidStart, chat.jidSize);
    }
  };
  std::shared_ptr<const ChatSet> chatSet(const Account& account) const;
  // The chats of the accounts most recently active first, each account's in
  // the order of `chats` and all of them as a stable sort of the accounts'
  // lists one after the other by time (a chat never active at time 0).
  // Hands each chat, with its account's index, to `visit` until it returns
  // false: a page is read without the chats after it.
  using ChatVisit = std::function<bool(std::size_t account, std::string_view jid, bool archived,
                                       double lastActive)>;
  void walkChats(const std::vector<Account>& accounts, const ChatVisit& visit) const;

  // ---- The contact list kept between reads ----
  // Every contact of the account, in the order of `contacts` (equal names
  // by JID), with the name it is shown by and that name folded. Read again
  // only once a contact row of the account changed since; the list is the
  // one of the caller's snapshot.
  struct ContactList {
    struct Contact {
      std::string jid;
      std::optional<std::string> phone;
      // The name, the business name or the push name; none when the contact
      // is known only by an address.
      std::optional<std::string> shownName;
      std::optional<std::string> foldedName;  // `fold` of the shown name
    };
    std::int64_t version = 0;
    std::vector<Contact> contacts;
  };
  std::shared_ptr<const ContactList> contactList(const Account& account) const;
  // ---- Searching many chats without naming each ----
  // Decides whether a stored chat is searched, from its JID and whether it
  // is archived.
  using SearchedChat = std::function<bool(const std::string& jid, bool archived)>;
  // `messages` over the account's stored chats that `searched` keeps (each
  // asked at most once), instead of a list of them; `query.chats`, when
  // given, still applies. The same rows as `messages` with the kept chats
  // listed.
  std::vector<MessageRow> messages(const Account& account, const MessageQuery& query,
                                   const SearchedChat& searched) const;
  // The same for a caller that knows the account's chats and their archive
  // marks in its snapshot (from `chatSet`): `searched` is asked with the JID
  // alone and keeps no chat that is not stored, and no chat is read per
  // chat met.
  using SearchedKnownChat = std::function<bool(const std::string& jid)>;
  std::vector<MessageRow> messages(const Account& account, const MessageQuery& query,
                                   const SearchedKnownChat& searched) const;
  // How many chats the account has stored, and how many of them are
  // archived.
  struct ChatTally {
    std::int64_t chats = 0;
    std::int64_t archived = 0;
  };
  ChatTally chatTally(const Account& account) const;
  // ---- The chat list's names kept between reads ----
  // Every chat of the account with all that names it: its own name, the
  // newest push name received in it and the newest one its JID sent
  // anywhere, and its contact row. Read again only once any of these, or a
  // chat added, removed or (un)archived, changed since (not at a message
  // that leaves them as they were); the list is the one of the caller's
  // snapshot.
  struct ChatNames {
    struct Chat {
      std::string jid;
      bool archived = false;
      std::optional<std::string> name;
      std::optional<std::string> pushName;
      std::optional<std::string> senderPushName;
      std::optional<ContactRow> contact;
    };
    std::int64_t version = 0;
    std::vector<Chat> chats;
  };
  std::shared_ptr<const ChatNames> chatNames(const Account& account) const;
  // ---- The chats with unread messages, kept between reads ----
  // Every stored chat of the account with unread messages, JID and archive
  // mark, in no order. Read again only once a chat of the account came to
  // have unread messages or had all read, or a chat was added, removed or
  // (un)archived; one more unread message in an unread chat keeps it.
  struct UnreadChats {
    std::int64_t version = 0;
    std::vector<std::pair<std::string, bool>> chats;
    std::unordered_set<std::string_view> jids;  // of `chats`
  };
  std::shared_ptr<const UnreadChats> unreadChats(const Account& account) const;
  // ---- The person's rules, kept between reads ----
  // The account's chat rules and hidden people, as `chatRules` and
  // `hiddenPeople` give them. Read again only once a chat's or person's rule
  // of the account was written, removed or refiled since, by whoever writes
  // the file; the rules are those of the caller's snapshot.
  struct RuleSet {
    std::int64_t version = 0;
    std::map<std::string, Reach> chats;
    std::set<std::string> hiddenPeople;
  };
  std::shared_ptr<const RuleSet> ruleSet(const Account& account) const;
  // ---- Reactions kept between reads ----
  // As `reactions`, answering the messages an earlier call already asked
  // about from what it read while no reaction of the account changed since
  // (a count that triggers on `wa_reaction` move in the same transaction as
  // the rows); the answer is that of the caller's snapshot.
  std::map<std::string, std::vector<ReactionRow>> keptReactions(
      const Account& account, const std::string& chat,
      const std::vector<std::string>& messageIDs) const;
  // As `mediaTexts`, kept the same way under the count of `rx_media_text`
  // (every reading stored, replaced, refiled or deleted).
  std::map<std::string, MediaTextRow> keptMediaTexts(
      const Account& account, const std::string& chat,
      const std::vector<std::string>& messageIDs) const;
  // The same answers in the order of the ids asked, each the kept row
  // itself (null: none), held as long as the answer: a page asks about
  // every row it shows, and copying ids and rows cost more than finding
  // them.
  template <class Row>
  struct KeptRows {
    std::vector<const Row*> rows;
    std::shared_ptr<const void> holder;
  };
  KeptRows<std::vector<ReactionRow>> keptReactions(
      const Account& account, std::string_view chat,
      const std::vector<std::string_view>& messageIDs) const;
  KeptRows<MediaTextRow> keptMediaTexts(const Account& account, std::string_view chat,
                                        const std::vector<std::string_view>& messageIDs) const;

 private:
  Date now() const;

  std::optional<std::string> settingText(const std::string& key) const;
  void setSettingText(const std::string& key, const std::string& text);
  void saveHandleText(const std::string& digest, const std::string& id, const std::string& text);
  std::vector<std::pair<std::string, std::string>> handleTexts() const;
  // Hands `fill` the queued record of the digest (empty when none is
  // queued), under the queue's lock.
  void queueHandle(const std::string& digest, const std::string& id,
                   const std::function<void(std::unique_ptr<LaterRecord>&)>& fill);
  // For a file store: the thread that writes the queued bookkeeping.
  void startBookkeeping();

  // The row id of the (account, JID) in the reference table, issued on first use.
  std::int64_t ref(std::string_view table, const Account& account, const std::string& jid);
  // An (account, JID) asked about, as it lies in the asker's keys or rows.
  struct KeyView {
    const Account* account;
    std::string_view jid;
  };
  using KeyViews = std::vector<KeyView>;
  static KeyViews viewsOf(const Keys& keys);
  static KeyViews viewsOf(const Account& account, const std::vector<std::string_view>& jids);
  std::vector<std::int64_t> refs(std::string_view table, const KeyViews& keys);
  // Fills `known` with the references of `keys` read before at the counts
  // of this snapshot, which it gives by account; inside the caller's read.
  std::map<Account, std::int64_t> knownRefs(Connection& connection, std::string_view table,
                                            const KeyViews& keys,
                                            std::vector<std::optional<std::int64_t>>& known) const;
  // Keeps the references just read at the counts `knownRefs` gave.
  void keepRefs(std::string_view table, const KeyViews& keys,
                const std::vector<std::optional<std::int64_t>>& read,
                const std::map<Account, std::int64_t>& counts) const;
  // The number of a reference with that letter; none when malformed.
  static std::optional<std::int64_t> refNumber(std::string_view reference, char prefix);
  std::optional<RefTarget> resolve(std::string_view reference, char prefix,
                                   std::string_view table) const;
  // Names each row of the page by its sender's number, in that order,
  // inside the caller's read.
  void nameSenders(Connection& connection, const std::vector<std::int64_t>& senders,
                   MessagePage& page) const;
  // The reactions of the chat's messages, inside the caller's read.
  static std::map<std::string, std::vector<ReactionRow>> readReactions(
      Connection& connection, const Account& account, const std::string& chat,
      const std::vector<std::string>& messageIDs);
  // The readings of the chat's messages, inside the caller's read.
  // `messages` with the chats decided by whichever of the two is given.
  std::vector<MessageRow> messagesDecided(const Account& account, const MessageQuery& query,
                                          const SearchedChat* searched,
                                          const SearchedKnownChat* known) const;
  static std::map<std::string, MediaTextRow> readMediaTexts(Connection& connection,
                                                            const Account& account,
                                                            const std::string& chat,
                                                            const std::vector<std::string>& ids);
  // The catalogue side of refiling one LID, inside refile's transaction.
  static void refileCatalogue(Connection& connection, const Account& account,
                              const std::string& lid, const std::string& phone);

  // Inside a write that queued texts: an in-memory store, which has no
  // indexer, indexes them at once.
  void textsQueued(Connection& connection);
  // Moves the first `limit` queued texts into the index, inside the caller's
  // write; true while more are queued.
  static bool indexQueued(Connection& connection, std::int64_t limit);
  // Once the write that queued texts is in: lets the indexer take the rest.
  void wakeIndexer();

  std::unique_ptr<ConnectionPool> writer_;
  // The `wa_chat` rowid of each chat the ingest touched, by account and JID,
  // so that the next batch reaches the row without a walk of the key's
  // index. The writer's own: used only inside its writes. A rowid is only
  // ever a hint, checked against the key at each use: a row deleted, rolled
  // back or renumbered is looked up again.
  std::map<Account, std::unordered_map<std::string, std::int64_t>> chatRows_;
  // The numbers the message rows name accounts and chats by, as the writer
  // found them stored; its own, like `chatRows_`.
  messagekeys::Kept messageKeys_;
  Clock clock_;
  std::atomic<std::uint64_t> settingsWritten_{0};
  bool indexInline_ = false;
  class Indexer;
  std::unique_ptr<Indexer> indexer_;
  // Last: it writes what is still queued before the rest closes.
  class Bookkeeper;
  std::unique_ptr<Bookkeeper> bookkeeper_;

  // The privacy defaults as last read, at the settings' count they were
  // read at (triggers move it with every write of a setting, whoever
  // writes the file): read again only once the count of the caller's
  // snapshot differs. Any reader, under the mutex.
  mutable std::mutex privacyMutex_;
  mutable std::optional<std::pair<std::int64_t, PrivacyDefaults>> keptPrivacy_;

  // ---- The senders' JIDs by number, kept for the pages ----
  // A number read in a committed snapshot names its JID for good: numbers
  // are never changed nor given again (a refile numbers the new address,
  // deleting an account leaves its numbers unused), and one handed out in a
  // write that rolled back was never seen by a reader. Any reader, under
  // the mutex; at most `keptSenderJIDs` of them, dropped all at once past it.
  static constexpr std::size_t keptSenderJIDs = 65'536;
  mutable std::mutex senderJIDsMutex_;
  mutable std::unordered_map<std::int64_t, std::string> senderJIDs_;

  // ---- Lists kept between reads ----
  mutable std::mutex keptMutex_;
  mutable std::map<Account, std::shared_ptr<const ContactList>> keptContacts_;
  mutable std::map<Account, std::shared_ptr<const ChatSet>> keptChats_;
  mutable std::map<Account, std::shared_ptr<const ChatNames>> keptChatNames_;
  mutable std::map<Account, std::shared_ptr<const UnreadChats>> keptUnreadChats_;
  mutable std::map<Account, std::shared_ptr<const RuleSet>> keptRules_;
  struct ReactionsRead;
  mutable std::map<Account, std::shared_ptr<ReactionsRead>> keptReactions_;
  struct MediaTextsRead;
  mutable std::map<Account, std::shared_ptr<MediaTextsRead>> keptMediaTexts_;
  // References read before, by table and account (a reference's row never
  // changes but by a refile or a deletion, which move the count kept with them).
  struct KnownRefs;
  mutable std::map<std::pair<std::string, Account>, std::shared_ptr<KnownRefs>> knownRefs_;
};

}  // namespace parlorix
