// A store on a file in a fresh temporary folder, a clock the test sets, a
// side connection for looking at and tampering with the raw tables, and
// builders for the service's records.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "ParlorixStore/MessageKeys.hpp"
#include "ParlorixStore/SQLite.hpp"
#include "ParlorixStore/Store.hpp"

namespace parlorix::testing {

// Rounds to the nearest tick of Date, whose ticks are whole numbers; a duration in double does not
// convert to one without an explicit rounding.
inline Date at(double unixSeconds) {
  return Date(std::chrono::round<Date::duration>(std::chrono::duration<double>(unixSeconds)));
}

class TempFolder {
 public:
  TempFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "parlorix-store-XXXXXX").string();
    // mkdtemp writes the name it chose over the X characters, so the path is taken from the
    // pattern after the call, not before.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    // The overload with an error code reports failure without throwing, which a destructor must
    // not do.
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// "M" and 7 gives "M7".
inline std::string numbered(const char* prefix, std::int64_t n) {
  std::string text = prefix;
  text += std::to_string(n);
  return text;
}

// A text message; a chat ending "@g.us" is a group.
inline Wire::Message text(std::string id, std::string chat, std::string sender,
                          std::int64_t timestamp, std::string body, bool fromMe = false) {
  Wire::Message m;
  m.id = std::move(id);
  m.chat = std::move(chat);
  m.sender = std::move(sender);
  m.fromMe = fromMe;
  // Reads the member, because the parameter has been moved from by now.
  m.isGroup = m.chat.ends_with("@g.us");
  m.timestamp = timestamp;
  m.kind = "text";
  m.text = std::move(body);
  return m;
}

inline Wire::Message change(std::string kind, std::string target, std::string chat,
                            std::string sender, std::int64_t timestamp,
                            std::optional<std::string> body = std::nullopt, bool fromMe = false) {
  Wire::Message m;
  // The id comes from target and time: a change to M2 at 5 is "change-M2-5". Two changes to one
  // message at the same second would share an id, so give them different times.
  m.id = numbered(("change-" + target + "-").c_str(), timestamp);
  m.chat = std::move(chat);
  m.sender = std::move(sender);
  m.fromMe = fromMe;
  m.isGroup = m.chat.ends_with("@g.us");
  m.timestamp = timestamp;
  m.kind = std::move(kind);
  m.text = std::move(body);
  m.targetId = std::move(target);
  return m;
}

// The order of the members matters. The folder is made before the path that uses it, and since
// members are destroyed in reverse, both connections are closed before the folder is deleted. The
// constructor body opens the store once all members, the clock included, are set.
class StoreTest : public ::testing::Test {
 protected:
  StoreTest() : path_((folder_.path() / "parlorix.db").string()) { reopen(); }

  void reopen() {
    // Closes the old store first; otherwise the new one would open the file while the old one
    // still held it.
    store_.reset();
    // The clock reads now_ at each call, so setting that member moves the store's time at once.
    store_ = std::make_unique<Store>(path_, [this] { return now_; });
  }

  Store& store() { return *store_; }

  // A second connection on the same file, as another process would see it.
  Connection& raw() {
    // Opened on first use and then kept, also across a reopen of the store.
    if (!raw_) raw_ = std::make_unique<Connection>(path_, false);
    return *raw_;
  }
  void sql(const std::string& script) { raw().execute(script); }
  std::int64_t count(const std::string& query) {
    auto statement = raw().prepare(query);
    // The result of the step is not looked at, so the query must yield a row, as COUNT(*) does
    // even on an empty table.
    statement.step();
    return statement.int64(0);
  }

  TempFolder folder_;
  std::string path_;
  Date now_ = at(1'800'000'000);
  std::unique_ptr<Store> store_;
  std::unique_ptr<Connection> raw_;
};

// SQL that numbers an account and a chat as the store does, for message
// rows written beside it, and the two numbers as SQL values.
inline std::string numberChat(const std::string& account, const std::string& jid) {
  // IGNORE lets the script run again for a chat already numbered. The values are pasted between
  // single quotes, so they must not contain one.
  return "INSERT OR IGNORE INTO wa_account_key (account) VALUES ('" + account +
         "'); INSERT OR IGNORE INTO wa_chat_key (account, jid) VALUES ('" + account + "', '" + jid +
         "');";
}
// Returns SQL text to place inside a statement, not the number itself.
inline std::string accountKeyValue(const std::string& account) {
  return messagekeys::accountKeyOf("'" + account + "'");
}
inline std::string chatKeyValue(const std::string& account, const std::string& jid) {
  return messagekeys::chatKeyOf("'" + account + "'", "'" + jid + "'");
}
inline std::string numberSender(const std::string& account, const std::string& jid) {
  return "INSERT OR IGNORE INTO wa_sender_key (account, jid) VALUES ('" + account + "', '" + jid +
         "');";
}
inline std::string senderKeyValue(const std::string& account, const std::string& jid) {
  return messagekeys::senderKeyOf("'" + account + "'", "'" + jid + "'");
}
inline std::string numberSender(const Account& account, const std::string& jid) {
  return numberSender(account.text(), jid);
}
inline std::string senderKeyValue(const Account& account, const std::string& jid) {
  return senderKeyValue(account.text(), jid);
}
inline std::string numberChat(const Account& account, const std::string& jid) {
  return numberChat(account.text(), jid);
}
inline std::string accountKeyValue(const Account& account) {
  return accountKeyValue(account.text());
}
inline std::string chatKeyValue(const Account& account, const std::string& jid) {
  return chatKeyValue(account.text(), jid);
}

// Inline gives all test files that include this header the same objects. The account and me share
// one number, written as a phone and as a JID.
inline const Account account{"+15550001"};
inline const std::string alice = "15550002@s.whatsapp.net";
inline const std::string bob = "15550003@s.whatsapp.net";
inline const std::string me = "15550001@s.whatsapp.net";
inline const std::string group = "120363000000000001@g.us";

}  // namespace parlorix::testing
