// The act side: what agents and the person do to WhatsApp. Owns the agents'
// act tools (send, react, mark read, save media, suggest), the one gate
// every agent act passes (`authorize`), delivery of a message through the
// service, the checks of a file an agent gives, the person's own acts, and
// the paths that saves still downloading have chosen.
//
// Runs on the engine's strand: its state is used there only. Its lookups
// run beside the strand through `CallScopes::actBeside`, decided again
// while the rules change meanwhile; they and the file work touch only the
// store and the values they hold. The person's acts may be awaited from any
// executor and hop to the strand themselves; everything else is used on the
// strand. Approval cards go through `Approvals`.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ParlorixCore/Envelope.hpp"
#include "ParlorixCore/Privacy.hpp"
#include "ParlorixEngine/CallScopes.hpp"
#include "ParlorixEngine/EngineContext.hpp"
#include "ParlorixEngine/ReachRules.hpp"
#include "ParlorixEngine/ReadTools.hpp"
#include "ParlorixEngine/Sessions.hpp"
#include "ParlorixRecords/Wire.hpp"
#include "ParlorixStore/Store.hpp"

namespace parlorix {

class Approvals;
class Arguments;
class Linking;
class OpenedFile;
class Publisher;
struct OutgoingFile;

class Acts {
 public:
  using Caller = Sessions::Caller;
  using VisibleChat = ReachRules::VisibleChat;
  // Describes a file before it is sent or scheduled: (path, as a document).
  using DescribeFile = std::function<boost::asio::awaitable<OutgoingFile>(std::string, bool)>;

  // An act's lookups run through `scopes`; `reads` is the read side, whose
  // gate of reading a chat every act passes first. `approvalWindow` is the
  // engine's, read at every card. Saved media goes under
  // `downloadsDirectory`; the private copies the service sends from go in
  // `workDirectory`. Without `describeFile`, files are described by
  // `OutgoingFile::describe`.
  Acts(EngineContext& context, ReachRules& reach, Sessions& sessions, Linking& linking,
       Approvals& approvals, Publisher& publisher, CallScopes& scopes, ReadTools& reads,
       const double& approvalWindow, std::filesystem::path downloadsDirectory,
       std::filesystem::path workDirectory, DescribeFile describeFile);
  Acts(const Acts&) = delete;
  Acts& operator=(const Acts&) = delete;
  ~Acts();

  // ---- The agents' act tools ----
  // Each is given its caller as the tool's check worked it out. Failures
  // are thrown for the dispatch to turn into a failed envelope.
  boost::asio::awaitable<Envelope> send(Arguments arguments, Caller who);
  boost::asio::awaitable<Envelope> react(Arguments arguments, Caller who);
  boost::asio::awaitable<Envelope> markRead(Arguments arguments, Caller who);
  boost::asio::awaitable<Envelope> saveMedia(Arguments arguments, Caller who);
  boost::asio::awaitable<Envelope> suggest(Arguments arguments, Caller who);

  // ---- Suggested replies ----

  // The reply an agent suggested for the chat; none when there is none or
  // the store fails.
  std::optional<Store::DraftRow> suggestion(const ChatKey& key) const;
  // Removes the chat's suggestion; the revision goes up even when the store
  // fails. Never fails.
  void dismissSuggestion(const ChatKey& key);

  // ---- The gate of every agent act ----

  // The text an authorized act goes ahead with, and whether the person
  // changed it on the card.
  struct Authorized {
    std::optional<std::string> text;
    bool edited = false;
  };

  // Each action takes the session's own rule, else the person's default;
  // any block refuses (E_DENIED), and any ask, or `forceAsk`, shows one card
  // and waits for it (E_DENIED when declined, E_NEEDS_APPROVAL when
  // unanswered). "Allow always" stores allow for the asked actions in the
  // session's rules. `chat` is the name the card shows, `file` a
  // description of the file, never its path.
  boost::asio::awaitable<Authorized> authorize(std::vector<Action> actions, Caller caller,
                                               PrivacyDefaults defaults, std::string chat,
                                               std::optional<std::string> text,
                                               std::optional<std::string> file, bool forceAsk,
                                               std::optional<Date> sendAt);

  // ---- Messages of the send and schedule tools ----

  // A checked outgoing message (EnginePreparedSend.hpp).
  struct PreparedSend;
  // Checks a message's arguments ("chat" or "to", "text", "file",
  // "as_document", "reply_to", "account"), finds its chat and the message it
  // replies to, and works out its actions; its store work runs beside the
  // strand. The card's name is the send tool's, or the schedule tool's when
  // `scheduling`. Sends nothing.
  boost::asio::awaitable<PreparedSend> prepareSend(Arguments arguments, ReadScope scope,
                                                   bool scheduling);
  // A file an agent gave to send: described, opened once and checked
  // (`checkNotProtected`). Blocking: run it beside the strand
  // (EnginePreparedSend.hpp).
  struct CheckedFile;
  boost::asio::awaitable<CheckedFile> checkedFile(std::string path, bool asDocument) const;

  // Sends text or a file to the chat through the service ("send_media" with
  // a file, "send_text" otherwise), stores the sent message and raises the
  // revision. Checks no rule: callers authorise first. Service failures are
  // thrown and nothing is stored.
  boost::asio::awaitable<Wire::SendResult> deliver(ChatKey chat, std::optional<std::string> text,
                                                   std::optional<OutgoingFile> file,
                                                   std::optional<Wire::ReplyReference> reply);

  // Describes each file before it is sent or scheduled; tests replace it.
  // Set it while no call runs.
  DescribeFile describeFile;
  // Tests only: runs beside the strand at the end of each file hop of send
  // and schedule (the check, the copy, the frozen copy). Set it while no
  // call runs.
  std::function<void()> afterFileWork;

  // ---- The person's own acts ----
  // The person is entitled to everything: no session, reach, rule or
  // approval applies. Each runs on the strand and may be awaited from any
  // executor; store failures are thrown unchanged.

  // Sends as the person, quoting the stored message `replyTo` when it is
  // found, and removes the chat's suggested reply. Throws E_NOT_LINKED,
  // E_SIGNED_OUT, the file description's failure and the service's failure.
  boost::asio::awaitable<void> sendAsPerson(ChatKey chat, std::optional<std::string> text,
                                            std::optional<std::string> file,
                                            std::optional<std::string> replyTo);
  // Marks the chat's newest 1000 unread messages read, at WhatsApp when the
  // account is linked, then in the store. Nothing happens without unread
  // messages.
  boost::asio::awaitable<void> markReadAsPerson(ChatKey chat);
  // Reacts to a stored message; an empty emoji removes the person's
  // reaction.
  boost::asio::awaitable<void> reactAsPerson(ChatKey chat, std::string messageID,
                                             std::string emoji);
  // Saves the message's media at `to`; gives the path the service saved to.
  // Throws E_NO_MEDIA for a message without media.
  boost::asio::awaitable<std::filesystem::path> saveMediaAsPerson(ChatKey chat,
                                                                  std::string messageID,
                                                                  std::filesystem::path to);

 private:
  // ---- Steps of the tools ----

  // The chat an act names in "chat", found as an act's lookup, once the
  // session may read it (after a read card for a chat set to ask).
  struct ReadableChat {
    std::string reference;
    // The person's settings the chat was found with.
    PrivacyDefaults defaults;
    ChatKey key;
  };
  boost::asio::awaitable<ReadableChat> readableChat(const Arguments& arguments,
                                                    const ReadScope& scope);

  // The steps of `prepareSend`: the checked file joins the message; then the
  // chat is found by its reference, or by a phone number at the service.
  boost::asio::awaitable<void> attachFile(PreparedSend& prepared, std::string path,
                                          bool asDocument);
  boost::asio::awaitable<void> toChat(PreparedSend& prepared, ReadScope& scope,
                                      std::string reference, std::optional<std::string> replyID,
                                      bool scheduling);
  boost::asio::awaitable<void> toPhone(PreparedSend& prepared, ReadScope& scope,
                                       const Arguments& arguments, std::string to,
                                       std::optional<std::string> replyID, bool scheduling);
  // Delivers the authorized message from a private copy of its file, which
  // is removed however the send ends. E_SESSION_UNKNOWN when the person
  // ended the session while the file was copied.
  boost::asio::awaitable<Wire::SendResult> deliverCopy(const PreparedSend& prepared,
                                                       std::optional<std::string> text,
                                                       const ReadScope& scope);

  // The strand-side bodies of the person's acts of the same names.
  boost::asio::awaitable<void> sendAsPersonOnStrand(ChatKey chat, std::optional<std::string> text,
                                                    std::optional<std::string> file,
                                                    std::optional<std::string> replyTo);
  boost::asio::awaitable<void> markReadAsPersonOnStrand(ChatKey chat);
  boost::asio::awaitable<void> reactAsPersonOnStrand(ChatKey chat, std::string messageID,
                                                     std::string emoji);
  boost::asio::awaitable<std::filesystem::path> saveMediaAsPersonOnStrand(ChatKey chat,
                                                                          std::string messageID,
                                                                          std::filesystem::path to);

  EngineContext& context_;
  ReachRules& reach_;
  Sessions& sessions_;
  Linking& linking_;
  Approvals& approvals_;
  Publisher& publisher_;
  CallScopes& scopes_;
  ReadTools& reads_;
  const double& approvalWindow_;
  std::filesystem::path downloadsDirectory_;
  std::filesystem::path workDirectory_;

  // Paths that saves still downloading have chosen: no other save takes
  // them.
  std::set<std::filesystem::path> savingPaths_;
};

}  // namespace parlorix
