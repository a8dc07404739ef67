/*
 * Takes an agent's send from its arguments to the service, and carries the person's own sends over
 * the same last step. Preparation checks the arguments, opens the file and settles the chat with
 * its reach, reply and card name. Then comes the authorization, and only after it is a private
 * copy of the file made and handed over. Lookups beside the strand bring their results back in a
 * SendLookup, and since every wait lets other work run, linking and the session are checked again
 * after some of them. The person's own send needs no authorization and goes straight to the
 * delivery step.
 */
#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "ParlorixCore/Arguments.hpp"
#include "ParlorixCore/ErrorCode.hpp"
#include "ParlorixCore/WhatsAppID.hpp"
#include "ParlorixEngine/Acts.hpp"
#include "ParlorixEngine/AgentText.hpp"
#include "ParlorixEngine/EnginePreparedSend.hpp"
#include "ParlorixEngine/Linking.hpp"
#include "ParlorixEngine/OpenedFile.hpp"
#include "ParlorixEngine/OutgoingFile.hpp"
#include "ParlorixEngine/Publisher.hpp"
#include "ParlorixEngine/WorkFiles.hpp"

namespace parlorix {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// The id is the agent's own text, so it passes through oneLine before it becomes part of an error
// message.
ParlorixError noMessageHere(const std::string& id) {
  return ParlorixError(ErrorCode::messageUnknown,
                       "No message " + Envelope::oneLine(id) + " in this chat.");
}

// Copies the checked file for the service. It may have changed size while
// the card was open: it is measured again, with the limits of describing it.
std::int64_t copyOut(const OpenedFile& opened, const fs::path& target, const OutgoingFile& file) {
  std::int64_t copied = 0;
  try {
    // The limit is given to the copy itself, so a file that grew past it after being described
    // fails here and not at the service.
    copied = opened.copyTo(target, OutgoingFile::maximumSize);
  } catch (const std::system_error& error) {
    // Only this code means the size is at fault; any other system error is told as a file that
    // can't be read.
    if (error.code() == std::errc::file_too_large) {
      throw ParlorixError(ErrorCode::file,
                          file.fileName + " is larger than the 100 MB Parlorix sends.");
    }
    throw ParlorixError(ErrorCode::file, file.path + " can't be read.");
  }
  // Copying a file that has been emptied meanwhile succeeds with 0 bytes, so that case needs its
  // own refusal.
  if (copied == 0) throw ParlorixError(ErrorCode::file, file.path + " is empty.");
  return copied;
}

// What a reply shows of the message it answers.
Wire::ReplyReference replyTo(const Store::MessageRow& message) {
  // Stays empty for a deleted message, so a reply doesn't bring its words back. A message without
  // text shows its kind in brackets: one whose kind is named image gives "[image]".
  std::string text;
  if (!message.isDeleted)
    text = message.text ? *message.text : "[" + std::string(message.kind.name()) + "]";
  return Wire::ReplyReference{message.id, message.wireSender(), std::move(text)};
}

// What the send and schedule tools read beside the strand: the person's
// settings, the chat (or the named account for a phone number), and once
// the chat may be written to, the message replied to, the chat's reach and
// the card's name.
struct SendLookup {
  PrivacyDefaults defaults;
  std::optional<ReachRules::VisibleChat> chat;
  // Filled only by the first lookup of toPhone; toChat takes the account from the chat's key.
  std::optional<Account> account;
  // Empty both when no reply was asked for and when the id is unknown; toChat tells the two apart
  // by its replyID.
  std::optional<Store::MessageRow> quoted;
  // Starts at the strictest value, so a lookup that stopped early doesn't pass for an open chat.
  Reach reach = Reach::hidden;
  std::string name;
  // Whether the store has a row for the chat. toPhone needs it to tell a chat it has no record of
  // from one that is kept from the agent.
  bool stored = false;
  // Set last by nameCard. While it is false, toChat knows that the quoted message, reach and name
  // are still to be read.
  bool complete = false;
};

// Reads the chat's reach and the name its card shows: the send tool's, or
// the schedule tool's when `scheduling`. Beside the strand.
void nameCard(Store& store, const ReachRules& reach, bool scheduling, SendLookup& lookup,
              const ChatKey& key) {
  // The defaults must already be in the lookup, since both the reach and the send card's name are
  // worked out from them.
  auto row = store.chat(key.account, key.jid);
  lookup.stored = row.has_value();
  lookup.reach = reach.currentReach(key, row, lookup.defaults);
  if (scheduling) {
    lookup.name = reach.ownCardName(key, row);
  } else {
    lookup.name = reach.cardName(key, lookup.defaults);
  }
  lookup.complete = true;
}

}  // namespace

// Takes the path by value because the coroutine may still need it after the caller's argument is
// gone.
asio::awaitable<Acts::CheckedFile> Acts::checkedFile(std::string path, bool asDocument) const {
  auto describing = describeFile(std::move(path), asDocument);
  OutgoingFile described = co_await std::move(describing);
  CheckedFile checked;
  checked.file = std::move(described);
  // Refers into checked, so it stays good until the co_return that ends its use.
  const OutgoingFile& file = checked.file;
  // Opened here, once: the checks below judge this descriptor, and what is
  // sent or kept for later is read from it after the person's answer, so a
  // name swapped or linked meanwhile cannot change what goes.
  try {
    checked.opened = OpenedFile::open(file.path);
  } catch (const std::system_error&) {
    throw ParlorixError(ErrorCode::file, file.path + " can't be read.");
  }
  // Takes the open descriptor as well as the path, so the verdict concerns the very file that
  // copyOut reads later.
  reach_.checkNotProtected(*checked.opened, file.path);
  if (afterFileWork) afterFileWork();
  co_return checked;
}

asio::awaitable<Acts::PreparedSend> Acts::prepareSend(Arguments arguments, ReadScope scope,
                                                      bool scheduling) {
  auto chatArgument = arguments.string("chat");
  auto to = arguments.string("to");
  // Equal answers mean both or neither was given: true == true and false == false are refused
  // alike.
  if (chatArgument.has_value() == to.has_value()) {
    throw ParlorixError(
        ErrorCode::invalidArguments,
        "Give chat (an existing chat) or to (a phone number), not both and not neither.");
  }
  std::optional<std::string> text;
  if (auto given = arguments.string("text")) {
    // Text of white space alone counts as no text. With a file it leaves the file without a
    // caption; without one the call ends at the check below.
    auto trimmed = AgentText::trimmed(*given);
    if (!trimmed.empty()) text = std::move(trimmed);
  }
  auto path = arguments.string("file");
  // An empty path counts as none, so an agent may pass "" beside a text.
  if (path && path->empty()) path.reset();
  if (!text && !path) {
    throw ParlorixError(ErrorCode::invalidArguments,
                        "Nothing to send: give text, a file, or both.");
  }
  bool asDocument = arguments.boolean("as_document").value_or(false);
  auto replyID = arguments.string("reply_to");

  PreparedSend prepared;
  // Has to be set before attachFile, which refuses audio when there is text to go with it.
  prepared.text = text;
  // The file comes before the chat, so a bad file fails before the person is shown any card.
  if (path) co_await attachFile(prepared, std::move(*path), asDocument);
  // Depends on attachFile having run, as prepared.file picks the action. toPhone later puts
  // newChat in front of it.
  prepared.actions = {prepared.file ? Action::sendFile : Action::send};
  if (chatArgument) {
    co_await toChat(prepared, scope, std::move(*chatArgument), std::move(replyID), scheduling);
  } else {
    co_await toPhone(prepared, scope, arguments, std::move(*to), std::move(replyID), scheduling);
  }
  co_return prepared;
}

asio::awaitable<void> Acts::attachFile(PreparedSend& prepared, std::string path, bool asDocument) {
  auto checking = checkedFile(std::move(path), asDocument);
  CheckedFile checked = co_await context_.besideStrand(std::move(checking));
  OutgoingFile& file = checked.file;
  // The descriptor now lives as long as the prepared send, and so stays open while the person
  // decides.
  prepared.opened = std::move(checked.opened);
  if ((file.kind == MessageKind::audio || file.kind == MessageKind::voice) && prepared.text) {
    throw ParlorixError(ErrorCode::invalidArguments,
                        "WhatsApp audio can't carry a caption. Send the text as its own message.");
  }
  prepared.file = std::move(file);
}

// Settles an existing chat in one lookup when it is readable already. Otherwise the person is
// asked first, and a second lookup reads the rest.
asio::awaitable<void> Acts::toChat(PreparedSend& prepared, ReadScope& scope, std::string reference,
                                   std::optional<std::string> replyID, bool scheduling) {
  const auto& store = context_.store();
  const ReachRules& reach = reach_;
  // Needs chat and defaults filled in. The lambdas below hold their own copy of the store handle,
  // because they run beside the strand.
  auto rest = [store, &reach, scheduling, replyID](SendLookup& lookup) {
    const ChatKey& key = lookup.chat->key;
    if (replyID) lookup.quoted = store->message(key.account, key.jid, *replyID);
    nameCard(*store, reach, scheduling, lookup, key);
  };
  auto find = [store, &reach, reference, rest](const ReadScope& scope) {
    SendLookup lookup;
    lookup.defaults = store->privacyDefaults();
    lookup.chat = reach.visibleChat(reference, scope.who.record, lookup.defaults);
    // For a chat not yet readable, the quoted message and the card's name stay unread until
    // ensureReadable has passed.
    if (lookup.chat->reach == Reach::readable) rest(lookup);
    return lookup;
  };
  SendLookup lookup = co_await scopes_.actBeside(scope, std::move(find));
  prepared.key = lookup.chat->key;
  // May wait long for the person's answer, so the account's link is checked after it and not
  // before.
  co_await reads_.ensureReadable(*lookup.chat, reference, scope.who, std::nullopt);
  linking_.requireLinked(prepared.key.account);
  if (!lookup.complete) {
    // The person's settings again: the read card may have kept the call
    // waiting while they changed.
    auto after = [store, rest, lookup](const ReadScope&) mutable {
      lookup.defaults = store->privacyDefaults();
      rest(lookup);
      return lookup;
    };
    lookup = co_await scopes_.actBeside(scope, std::move(after));
    // The second lookup was one more wait, during which the account could have been unlinked.
    linking_.requireLinked(prepared.key.account);
  }
  if (replyID) {
    // Told only once the chat may be read, so that an agent without that permission doesn't learn
    // which ids exist.
    if (!lookup.quoted) throw noMessageHere(*replyID);
    prepared.reply = replyTo(*lookup.quoted);
  }
  prepared.defaults = std::move(lookup.defaults);
  prepared.reach = lookup.reach;
  prepared.name = std::move(lookup.name);
  // Kept so that send can name the chat in its answer just as the agent did; toPhone leaves it
  // empty.
  prepared.ref = std::move(reference);
}

// Settles a send to a phone number: picks the account, has the service resolve the number, then
// reads reach and name for the chat it found.
asio::awaitable<void> Acts::toPhone(PreparedSend& prepared, ReadScope& scope,
                                    const Arguments& arguments, std::string to,
                                    std::optional<std::string> replyID, bool scheduling) {
  const auto& store = context_.store();
  const ReachRules& reach = reach_;
  auto named = [store, &reach, arguments](const ReadScope& scope) {
    SendLookup lookup;
    lookup.defaults = store->privacyDefaults();
    lookup.account = reach.account(arguments, lookup.defaults, scope.linked);
    return lookup;
  };
  SendLookup first = co_await scopes_.actBeside(scope, std::move(named));
  Account account = reads_.singleAccount(first.account);
  linking_.requireLinked(account);
  if (!WhatsAppID::looksLikePhone(to)) {
    throw ParlorixError(ErrorCode::invalidArguments,
                        "to: a phone number in international form, like +34 600 000 000.");
  }
  hublet::JSONObject lookup;
  lookup.set("account", WhatsAppID::serviceAccount(account.text()));
  // Built by appending: GCC 12 warns falsely about "+" + a temporary string.
  std::string phone = "+";
  // The plus sign goes back in front of the digits, so +34 600 000 000 is asked for as
  // +34600000000.
  phone += WhatsAppID::digits(to);
  lookup.set("phones", hublet::JSON::Array{hublet::JSON(std::move(phone))});
  auto found =
      co_await context_.whatsApp()->call<std::vector<Wire::Lookup>>("resolve", std::move(lookup));
  // One number was asked for, so only the first result counts. No result at all is treated like a
  // number without WhatsApp.
  if (found.empty() || !found.front().isOnWhatsApp) {
    throw ParlorixError(ErrorCode::whatsApp, "That number is not on WhatsApp.",
                        "Check the number with the person.");
  }
  // The jid comes from the service's answer and not from the typed digits, so the store lookup
  // uses the service's own name for the chat.
  prepared.key = ChatKey(account, found.front().jid);
  // Put in front, so the authorization sees newChat, send or newChat, sendFile, in that order.
  prepared.actions.insert(prepared.actions.begin(), Action::newChat);

  auto decide = [store, &reach, scheduling, key = prepared.key](const ReadScope&) {
    SendLookup lookup;
    // Read anew, since the settings may have changed while the service resolved the number.
    lookup.defaults = store->privacyDefaults();
    nameCard(*store, reach, scheduling, lookup, key);
    return lookup;
  };
  SendLookup decided = co_await scopes_.actBeside(scope, std::move(decide));
  // A hidden person, or a chat that is hidden or kept from being written
  // to, is reached only through the person.
  prepared.forceAsk =
      decided.reach == Reach::hidden || (decided.stored && decided.reach != Reach::readable);
  // A session kept to some chats reaches no other without the person.
  const auto& limit = scope.who.record.limitedTo;
  // No limit leaves forceAsk as it was, while an empty list matches no chat and so makes every
  // number ask.
  if (limit && std::find(limit->begin(), limit->end(), prepared.key) == limit->end()) {
    prepared.forceAsk = true;
  }
  // Both the service call and the lookup have waited since the first check of this account.
  linking_.requireLinked(account);
  // A reply needs an existing chat given by reference, so any reply_to beside a phone number ends
  // here.
  if (replyID) throw noMessageHere(*replyID);
  prepared.defaults = std::move(decided.defaults);
  prepared.reach = decided.reach;
  prepared.name = std::move(decided.name);
}

asio::awaitable<Envelope> Acts::send(Arguments arguments, Caller who) {
  auto scope = scopes_.readScope(std::move(who));
  PreparedSend prepared = co_await prepareSend(arguments, scope, false);
  std::optional<std::string> description;
  if (prepared.file) {
    description = prepared.file->fileName + " (" + ReachRules::size(prepared.file->size) + ")";
  }

  Authorized authorized =
      co_await authorize(prepared.actions, scope.who, prepared.defaults, prepared.name,
                         prepared.text, std::move(description), prepared.forceAsk, std::nullopt);
  // From here on the authorized text counts and not prepared.text, as the person may have edited
  // it on the card.
  std::optional<std::string> text = authorized.text;
  // A text the person emptied still lets a file go, only without a caption; with no file there is
  // nothing left to send.
  if (text && text->empty()) text.reset();
  if (!text && !prepared.file) {
    throw ParlorixError(ErrorCode::denied, "The person cleared the message; nothing was sent.");
  }
  Wire::SendResult sent = co_await deliverCopy(prepared, text, scope);

  std::string reference;
  if (prepared.ref) {
    reference = *prepared.ref;
  } else {
    // The chat the service reports wins over the one that was resolved; the key's jid serves when
    // the result names none.
    std::string jid = sent.chat.empty() ? prepared.key.jid : WhatsAppID::chat(sent.chat);
    reference = context_.store()->chatRef(prepared.key.account, jid);
  }

  hublet::JSONObject data;
  data.set("chat", reference);
  data.set("id", sent.id);
  data.set("at", ReachRules::isoTime(static_cast<double>(sent.timestamp)));
  std::optional<hublet::JSON> content;
  std::string summary = "Sent to " + reference + ".";
  // The agent is given the words that really went, or "" when the person removed the caption, so
  // it doesn't go on from its own draft.
  if (authorized.edited) {
    data.set("editedByPerson", true);
    hublet::JSONObject sentText;
    sentText.set("sentText", text.value_or(""));
    content = hublet::JSON(std::move(sentText));
    summary = "Sent to " + reference + ", as the person edited it.";
  }
  co_return Envelope(std::move(summary), hublet::JSON(std::move(data)), std::move(content));
}

asio::awaitable<Wire::SendResult> Acts::deliverCopy(const PreparedSend& prepared,
                                                    std::optional<std::string> text,
                                                    const ReadScope& scope) {
  // The service reads the file in a process of its own: it gets a private
  // copy made from the checked descriptor, removed once the send is over.
  std::optional<OutgoingFile> sending = prepared.file;
  // Its path stays empty when there is no file, and the removal below goes by that.
  WorkFile copy;
  if (sending) {
    // The stem is new and only the extension is kept: report.pdf becomes the new stem followed by
    // .pdf. The name the recipient sees still comes from fileName.
    copy.path = workDirectory_ / (newFileStem() + fs::path(sending->fileName).extension().string());
    std::shared_ptr<const OpenedFile> opened = prepared.opened;
    // Everything is captured by value, the shared descriptor included, so the work off the strand
    // depends on nothing in this frame.
    auto copying = [work = workDirectory_, done = afterFileWork, opened, target = copy.path,
                    file = *sending] {
      makePrivateFolder(work);
      auto copied = copyOut(*opened, target, file);
      if (done) done();
      return copied;
    };
    // Remembers whether the session was listed before the copy. One that wasn't is not refused
    // afterwards, because only a change from listed to unlisted means it ended.
    const bool live = sessions_.contains(scope.who.digest);
    std::int64_t copied = co_await context_.blocking(std::move(copying));
    // The person ended the session while its file was copied: nothing goes.
    if (live && !sessions_.contains(scope.who.digest)) {
      throw ParlorixError(ErrorCode::sessionUnknown);
    }
    // Path and size now describe the copy, with the size as counted while copying; kind, type and
    // file name stay those of the original.
    sending->path = copy.path.string();
    sending->size = copied;
  }
  // A catch block can't contain co_await, so the exception is kept here and rethrown once the copy
  // has been removed.
  std::exception_ptr failure;
  Wire::SendResult sent;
  try {
    sent = co_await deliver(prepared.key, std::move(text), sending, prepared.reply);
  } catch (...) {
    failure = std::current_exception();
  }
  // The private copy is removed beside the strand however the send ended.
  if (!copy.path.empty()) {
    // exchange empties copy.path, which leaves this lambda as the one holder of the path to
    // remove.
    auto removing = [path = std::exchange(copy.path, fs::path())] {
      // The error_code form doesn't throw, so a failed removal can't hide how the send ended.
      std::error_code ignored;
      fs::remove(path, ignored);
    };
    co_await context_.blocking(std::move(removing));
  }
  if (failure) std::rethrow_exception(failure);
  co_return sent;
}

// The step shared by agent and person. It asks for no permission, so callers must have settled
// that before.
asio::awaitable<Wire::SendResult> Acts::deliver(ChatKey chat, std::optional<std::string> text,
                                                std::optional<OutgoingFile> file,
                                                std::optional<Wire::ReplyReference> reply) {
  hublet::JSONObject arguments;
  arguments.set("account", WhatsAppID::serviceAccount(chat.account.text()));
  arguments.set("to", chat.jid);
  std::string method;
  if (file) {
    method = "send_media";
    arguments.set("path", file->path);
    arguments.set("kind", std::string(file->kind.name()));
    arguments.set("mimeType", file->mimeType);
    arguments.set("fileName", file->fileName);
    // A caption is set only when there is text, whereas send_text carries its text field even when
    // empty.
    if (text) arguments.set("caption", *text);
    if (file->seconds) arguments.set("seconds", *file->seconds);
    if (file->width) arguments.set("width", *file->width);
    if (file->height) arguments.set("height", *file->height);
  } else {
    method = "send_text";
    arguments.set("text", text.value_or(""));
  }
  if (reply) arguments.set("replyTo", toJSON(*reply));

  auto result = co_await context_.whatsApp()->call<Wire::SendResult>(method, std::move(arguments));
  if (result.message) {
    std::vector<Wire::Message> sent{*result.message};
    // Stored at once so that the chat shows the message without waiting for the event. A failure
    // is swallowed: reported as a failed send, it could lead to the message going twice.
    auto ingest = [store = context_.store(), account = chat.account, sent = std::move(sent)] {
      try {
        store->ingest(account, sent, "sent");
      } catch (const std::exception&) {
        // The message went; the service's own "sent" event stores it again.
      }
    };
    co_await context_.blocking(std::move(ingest));
    publisher_.changed();
  }
  co_return result;
}

asio::awaitable<void> Acts::sendAsPerson(ChatKey chat, std::optional<std::string> text,
                                         std::optional<std::string> file,
                                         std::optional<std::string> replyTo) {
  co_await context_.onStrand(
      sendAsPersonOnStrand(std::move(chat), std::move(text), std::move(file), std::move(replyTo)));
}

asio::awaitable<void> Acts::sendAsPersonOnStrand(ChatKey chat, std::optional<std::string> text,
                                                 std::optional<std::string> file,
                                                 std::optional<std::string> replyTo) {
  linking_.requireLinked(chat.account);
  std::optional<Wire::ReplyReference> reply;
  if (replyTo) {
    // An id that isn't found drops the quote and sends the message all the same, unlike toChat,
    // which refuses.
    if (auto quoted = context_.store()->message(chat.account, chat.jid, *replyTo)) {
      reply = Wire::ReplyReference{quoted->id, quoted->wireSender(), quoted->text.value_or("")};
    }
  }
  std::optional<OutgoingFile> outgoing;
  if (file) {
    // An empty std::function would throw bad_function_call when called, so its absence is told as
    // a plain file error.
    if (!describeFile) {
      throw ParlorixError(ErrorCode::file, "Files cannot be sent from this build of Parlorix.");
    }
    auto describing = describeFile(*file, false);
    outgoing = co_await context_.besideStrand(std::move(describing));
  }
  co_await deliver(chat, std::move(text), std::move(outgoing), std::move(reply));
  // Reached only when deliver didn't throw, so a failed send keeps the chat's draft. The message
  // is out by now, and an error while clearing is not passed on.
  try {
    context_.store()->setDraft(chat.account, chat.jid, std::nullopt, std::nullopt, std::nullopt);
  } catch (const std::exception&) {
  }
  publisher_.changed();
}

}  // namespace parlorix
