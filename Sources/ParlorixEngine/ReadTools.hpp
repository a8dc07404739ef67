// The agents' read tools: chats, read, search, people, group and
// transcribe, how messages are rendered for agents, the arguments that name
// accounts, and the one gate of reading a chat (`ensureReadable`, which the
// act tools pass through as well).
//
// Owns the chat list's names kept between calls, the folds of names and the
// indexes of the store's kept chat set and contact list (all guarded for the
// readers beside the strand). The tool handlers run
// on the engine's strand and do their store work beside it, in one
// snapshot per hop (`CallScopes::readBeside`); `render` and the account
// arguments given copied accounts touch only the store and run beside the
// strand. Store failures are thrown unchanged unless said.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "HubletJSON/JSON.hpp"
#include "HubletJSON/JSONTextWriter.hpp"
#include "ParlorixCore/Envelope.hpp"
#include "ParlorixCore/Privacy.hpp"
#include "ParlorixEngine/CallScopes.hpp"
#include "ParlorixEngine/FoldedNames.hpp"
#include "ParlorixEngine/KeptBeside.hpp"
#include "ParlorixEngine/ReachRules.hpp"
#include "ParlorixEngine/Sessions.hpp"
#include "ParlorixStore/Store.hpp"

namespace parlorix {

class Approvals;
class Arguments;
class EngineContext;
class Linking;
class MediaTexts;
class Publisher;

class ReadTools {
 public:
  using Caller = Sessions::Caller;
  using VisibleChat = ReachRules::VisibleChat;
  using AccountRules = ReachRules::AccountRules;
  // Seconds the person has to answer a read card, as it is when asked.
  using ApprovalWindow = std::function<double()>;

  ReadTools(EngineContext& context, CallScopes& scopes, ReachRules& reach, Sessions& sessions,
            Linking& linking, Approvals& approvals, Publisher& publisher, MediaTexts& media,
            ApprovalWindow approvalWindow);
  ReadTools(const ReadTools&) = delete;
  ReadTools& operator=(const ReadTools&) = delete;

  // ---- The tools' handlers (strand) ----
  // Each is given its caller as the tool's check worked it out.
  boost::asio::awaitable<Envelope> listChats(Arguments arguments, Caller who);
  boost::asio::awaitable<Envelope> read(Arguments arguments, Caller who);
  boost::asio::awaitable<Envelope> search(Arguments arguments, Caller who);
  boost::asio::awaitable<Envelope> people(Arguments arguments, Caller who);
  boost::asio::awaitable<Envelope> group(Arguments arguments, Caller who);
  boost::asio::awaitable<Envelope> transcribe(Arguments arguments, Caller who);

  // ---- Reading a chat (strand) ----

  // Returns when the session may read the chat, asking the person for a chat
  // set to ask; throws E_NOT_READABLE, E_NEEDS_APPROVAL or store failures.
  boost::asio::awaitable<void> ensureReadable(VisibleChat chat, std::string reference,
                                              Caller caller, std::optional<std::string> reason);
  // The person's settings and the chat the reference names for the session
  // (as `ReachRules::visibleChat`), read beside the strand as an act's
  // lookup (`CallScopes::actBeside`).
  struct ChatLookup {
    PrivacyDefaults defaults;
    VisibleChat chat;
  };
  boost::asio::awaitable<ChatLookup> visibleChatBeside(ReadScope scope, std::string reference);
  // The chat's message as an agent may be shown it, read beside the strand:
  // none when it is not stored or a hidden person sent it (under either
  // address it arrived with).
  boost::asio::awaitable<std::optional<Store::MessageRow>> shownMessage(ChatKey key,
                                                                        std::string id);

  // ---- Accounts the arguments name ----

  // The account the "account" argument names (its reference, or its number
  // while the person shows numbers); none when absent or empty. Only accounts
  // the engine holds now can be named: E_ACCOUNT_UNKNOWN otherwise. Strand.
  std::optional<Account> account(const Arguments& arguments, const PrivacyDefaults& defaults) const;
  // The named account, else the only linked one; E_NOT_LINKED without any,
  // E_ACCOUNT_REQUIRED with several. Strand.
  Account singleAccount(const Arguments& arguments, const PrivacyDefaults& defaults) const;
  // `singleAccount` with the named account already found (beside the
  // strand, by `ReachRules::account` from copied accounts). Strand.
  Account singleAccount(const std::optional<Account>& named) const;
  // The accounts held now and those with stored chats, ascending. A failing
  // store counts as no stored accounts. Strand.
  std::vector<Account> knownAccounts() const;

  // ---- Rendering (any thread: the store only) ----

  // Messages as agents see them: the system's facts and what people wrote,
  // kept apart and joined by the message id. The two lists are written
  // straight as JSON text as the rows are rendered: a page's tree of
  // objects would cost more to build, write and destroy than the rows
  // themselves.
  class Rendered {
   public:
    Rendered();
    // The metadata objects, one per row in row order; ends the list.
    hublet::JSON takeMessages();
    // The content objects, one per row that has any content, in row order;
    // ends the list.
    hublet::JSON takeContent();

    std::size_t messageCount = 0;
    std::size_t contentCount = 0;
    // Person reference to display name, in order of first occurrence.
    hublet::JSONObject names;
    // Hiding codes changed some text in the content.
    bool redacted = false;

   private:
    friend class ReadTools;
    hublet::JSONTextWriter messages_;
    hublet::JSONTextWriter content_;
  };
  // Renders rows of one account into `into`, after what it holds; the rows
  // say their chat. A person already named there keeps that name.
  void render(const Store::MessagePage& page, const Account& account,
              const PrivacyDefaults& defaults, bool withChatRef, Rendered& into) const;
  // The same with the account's hidden people already read (search renders
  // many runs of one account).
  void render(const std::vector<Store::MessageRow>& rows, const Account& account,
              const PrivacyDefaults& defaults, bool withChatRef,
              const std::set<std::string>& hidden, Rendered& into) const;
  void render(const std::vector<Store::MessageView>& rows, const Account& account,
              const PrivacyDefaults& defaults, bool withChatRef,
              const std::set<std::string>& hidden, Rendered& into) const;

 private:
  // `read` once more after the accounts changed during its store work.
  boost::asio::awaitable<Envelope> readAgain(Arguments arguments, const ReadScope& scope);

  // Each account's chat names and their folds, made from the store's
  // `chatNames` list and kept with it: the same list gives the same names.
  // Beside the strand, from any reader.
  struct ChatNameList;
  std::shared_ptr<const ChatNameList> chatNameList(const Account& account,
                                                   const PrivacyDefaults& defaults);
  // Each account's chats by JID with their archive marks, made from the
  // store's kept `chatSet`: a tool that needs the marks of a few named chats
  // finds them without a read per chat. Beside the strand, from any reader.
  struct ChatIndex {
    std::shared_ptr<const Store::ChatSet> source;
    std::unordered_map<std::string_view, bool> archived;
    std::int64_t archivedChats = 0;
  };
  std::shared_ptr<const ChatIndex> chatIndex(const Account& account);
  // Each account's contact rows by JID (`Store::contacts`), made again only
  // once the store's kept `contactList` changed: rendering names every
  // sender from their contact row without a read per sender. Beside the
  // strand, from any reader.
  struct ContactIndex {
    std::vector<Store::ContactRow> rows;
    std::unordered_map<std::string_view, const Store::ContactRow*> byJID;
  };
  std::shared_ptr<const ContactIndex> contactIndex(const Account& account) const;

  EngineContext& context_;
  const std::shared_ptr<Store>& store_;
  CallScopes& scopes_;
  ReachRules& reach_;
  Sessions& sessions_;
  Linking& linking_;
  Approvals& approvals_;
  Publisher& publisher_;
  MediaTexts& media_;
  ApprovalWindow approvalWindow_;

  // Names folded so far, by the read tools beside the strand.
  FoldedNames foldedNames_;
  // By account and whether phone numbers were shown.
  KeptBeside<std::pair<Account, bool>, Store::ChatNames, ChatNameList> chatNameLists_;
  KeptBeside<Account, Store::ChatSet, ChatIndex> chatIndexes_;
  mutable KeptBeside<Account, Store::ContactList, ContactIndex> contactIndexes_;
};

}  // namespace parlorix
