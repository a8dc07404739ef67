// The methods that act on WhatsApp or fetch from it: sending, receipts,
// lookups, downloads, contacts and groups.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "velmora/client/Errors.hpp"
#include "vozudede/Bridge.hpp"
#include "vozudede/Convert.hpp"
#include "waE2E/WAWebProtobufsE2E.pb.h"

namespace vozudede {

namespace E2E = WAWebProtobufsE2E;
namespace types = velmora::types;

namespace {

std::string trimmed(std::string_view text) {
  // The cast matters: std::isspace is undefined for a negative char, which a byte of non-ASCII
  // text can be.
  auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && space(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && space(text.back()))
    text.remove_suffix(1);
  return std::string(text);
}

// Turns the parser's exception into an empty result, so that each caller can raise an error in its
// own words.
std::optional<JID> parsed(const std::string& text) {
  try {
    return types::ParseJID(text);
  } catch (...) {
    return std::nullopt;
  }
}

// Text without an @ is taken as a phone number and looked up on the server; text with one must
// parse as a JID of a person or a group and is not checked for being registered. The deadline in
// ctx therefore also pays for the lookup.
JID resolveRecipient(const Context& ctx, Account& account, const std::string& to) {
  std::string text = trimmed(to);
  if (text.find('@') == std::string::npos) {
    std::string d = digits(text);
    // Counted on the digits alone, so a 6-digit or 16-digit entry is refused without asking the
    // server.
    if (d.size() < 7 || d.size() > 15)
      throw BridgeError(
          "invalid_recipient",
          say("%q is neither a WhatsApp JID nor a phone number in international format", text));
    std::vector<types::IsOnWhatsAppResponse> answers;
    try {
      answers = account.isOnWhatsApp(ctx, {"+" + d});
    } catch (...) {
      throw BridgeError("lookup_failed", say("could not check whether +%s is on WhatsApp: %v", d,
                                             errorText(std::current_exception())));
    }
    // One number was asked about, so only the first answer is read. The address comes from that
    // answer, not from the typed digits, and ToNonAD drops the device part so the person is
    // addressed rather than one device.
    if (!answers.empty() && answers.front().IsIn) return answers.front().JID.ToNonAD();
    throw BridgeError("not_on_whatsapp", say("+%s is not registered on WhatsApp", d));
  }
  auto jid = parsed(text);
  if (!jid) throw BridgeError("invalid_recipient", say("%q is not a valid WhatsApp JID", text));
  if (jid->Server == types::LIDServer || jid->Server == types::DefaultUserServer ||
      jid->Server == types::GroupServer)
    return jid->ToNonAD();
  throw BridgeError("invalid_recipient",
                    say("can't send to %q: only people and groups are supported", text));
}

// The quote of a reply, or nothing.
std::optional<E2E::ContextInfo> quoteOf(const Arguments& args) {
  // A reply without a message ID can't point at anything, so it is treated like no reply at all
  // and the message goes out unquoted.
  auto reply = args.object("replyTo");
  if (!reply) return std::nullopt;
  std::string id = reply->text("id");
  if (id.empty()) return std::nullopt;
  E2E::ContextInfo context;
  context.set_stanzaid(id);
  // The quoted message is rebuilt as plain text from what the application passed, whatever kind
  // the quoted one was.
  context.mutable_quotedmessage()->set_conversation(reply->text("text"));
  if (std::string sender = reply->text("sender"); !sender.empty()) context.set_participant(sender);
  return context;
}

// Call it only inside a catch block: the cause is read from std::current_exception, which is null
// elsewhere. A refusal by the server gets a code of its own, send_refused; other failures become
// send_failed.
BridgeError sendError(const std::string& what) {
  auto error = std::current_exception();
  if (velmora::isError(error, velmora::ErrServerReturnedError))
    return BridgeError("send_refused", say("WhatsApp refused the %s: %v", what, errorText(error)));
  return BridgeError("send_failed",
                     say("WhatsApp did not accept the %s: %v", what, errorText(error)));
}

// The whole file, or the errno of the step that failed.
int readFile(const std::string& path, Bytes& data) {
  // Zero doubles as success, so the caller can test the result directly. The bytes are appended to
  // data, which must therefore arrive empty, and after an error it may hold part of the file.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  unsigned char buffer[65536];
  while (true) {
    // Read in pieces of up to 64 KiB: a regular file of 150000 bytes typically arrives as 65536,
    // 65536 and 18928, then a 0 that marks the end.
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      // A signal interrupted the call before any byte was read, so it is simply tried again.
      if (errno == EINTR) continue;
      // Saved first because close may overwrite errno.
      int code = errno;
      ::close(fd);
      return code;
    }
    if (n == 0) break;
    data.insert(data.end(), buffer, buffer + n);
  }
  ::close(fd);
  return 0;
}

// Protobuf's bytes fields are std::string in C++. Built from a range, the string keeps zero bytes
// inside keys and hashes.
std::string bytesText(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

// Builds the record of a message just sent, announces it as a "sent" event and returns it in the
// answer, so both carry the same content. It uses emit, not emitKept: the event is not held for
// confirmation.
JSON Bridge::sent(const std::string& accountID, const std::shared_ptr<Account>& account,
                  const JID& recipient, const velmora::SendOutcome& response,
                  const E2E::Message& content) {
  Wire::Message head;
  head.id = response.MessageID;
  head.chat = recipient.String();
  // The account may have no device ID; the sender is then left empty.
  auto own = account->deviceID();
  head.sender = own ? own->ToNonAD().String() : std::string();
  head.fromMe = true;
  head.isGroup = recipient.Server == types::GroupServer;
  head.timestamp = exactSeconds(velmora::Unix(response.Timestamp));
  // Braced initialisers are evaluated from left to right, so head.timestamp is copied before head
  // is moved into fillContent. Swapping the two would read a moved-from record.
  Wire::SendResult result{accountID, recipient.String(), response.MessageID, head.timestamp,
                          fillContent(std::move(head), &content)};
  // Content that gives no record still gives a result; only the event is left out.
  if (result.message)
    emit(Wire::eventObject(Wire::Event::Messages{accountID, "sent", {*result.message}}));
  return parlorix::toJSON(result);
}

// Only the sending itself is inside the try, so an error while reporting is not passed off as a
// failed send. The word in what, "message" or "reaction", goes into the error text. The content
// must not be null, as it is read again for the record.
JSON Bridge::sendAndReport(const Context& ctx, const std::shared_ptr<Account>& account,
                           const JID& recipient,
                           const std::shared_ptr<WAWebProtobufsE2E::Message>& content,
                           const std::string& what) {
  velmora::SendOutcome response;
  try {
    response = account->sendMessage(ctx, recipient, content);
  } catch (...) {
    throw sendError(what);
  }
  return sent(accountID(*account), account, recipient, response, *content);
}

JSON Bridge::sendText(const Arguments& args) {
  std::string text = args.text("text");
  // Only the test uses the trimmed copy; the text is sent with its spaces and line breaks as
  // given.
  if (trimmed(text).empty()) throw BridgeError("invalid_argument", "the message text is empty");
  auto account = connected(args.text("account"));
  // One deadline covers both the recipient's lookup and the send.
  Context ctx = Context().withTimeout(shortDeadline);
  JID recipient = resolveRecipient(ctx, *account, args.text("to"));
  auto content = std::make_shared<E2E::Message>();
  // A quote needs the extended form, because the plain conversation field is a bare string with no
  // room for context info.
  if (auto quote = quoteOf(args)) {
    auto* extended = content->mutable_extendedtextmessage();
    extended->set_text(text);
    *extended->mutable_contextinfo() = *quote;
  } else {
    content->set_conversation(text);
  }
  return sendAndReport(ctx, account, recipient, content, "message");
}

// What can be checked locally, the file, the kind and the caption, is checked before the recipient
// is looked up and the file uploaded. The message is built last, since it needs the address, key
// and hashes that the upload returns.
JSON Bridge::sendMedia(const Arguments& args) {
  auto account = connected(args.text("account"));
  std::string path = args.text("path");
  Bytes data;
  if (int code = readFile(path, data))
    throw BridgeError("file_unreadable", say("could not read %s: %v", path, std::strerror(code)));
  std::string mimeType = args.text("mimeType");
  if (mimeType.empty()) mimeType = "application/octet-stream";
  std::string fileName = args.text("fileName");
  // The last part of the path: "/tmp/a/report.pdf" gives "report.pdf". It names the file in an
  // upload error and in a document message; the other kinds don't carry it.
  if (fileName.empty()) fileName = std::filesystem::path(path).filename().string();
  std::string kind = args.text("kind");
  std::string caption = args.text("caption");
  // Left unset here: each branch below either assigns it or throws. A new kind needs a branch here
  // and one where the message is built, or it would be sent as a document.
  velmora::MediaType mediaType;
  if (kind == "image") {
    mediaType = velmora::MediaImage;
  } else if (kind == "video") {
    mediaType = velmora::MediaVideo;
  } else if (kind == "audio" || kind == "voice") {
    // Refused rather than dropped, so the sender learns that the text did not go out.
    if (!caption.empty())
      throw BridgeError(
          "invalid_argument",
          "WhatsApp audio messages can't carry a caption \u2014 send the text separately");
    mediaType = velmora::MediaAudio;
  } else if (kind == "document") {
    mediaType = velmora::MediaDocument;
  } else {
    throw BridgeError("invalid_argument", say("unsupported media kind %q", kind));
  }
  // Started after the file has been read; lookup, upload and send share it.
  Context ctx = Context().withTimeout(longDeadline);
  JID recipient = resolveRecipient(ctx, *account, args.text("to"));
  velmora::UploadResponse upload;
  try {
    upload = account->upload(ctx, data, mediaType);
  } catch (...) {
    throw BridgeError("upload_failed", say("could not upload %s: %v", fileName,
                                           errorText(std::current_exception())));
  }
  auto quote = quoteOf(args);
  // Zero means not known: the fields below are then left unset instead of claiming a length or
  // size of 0.
  std::uint32_t seconds = args.u32("seconds"), width = args.u32("width"),
                height = args.u32("height");
  Bytes thumbnail = args.bytes("thumbnail");
  auto content = std::make_shared<E2E::Message>();
  // Generic because the image, video, audio and document messages are separate generated types
  // that only share the names of these setters. Each call fills the part that tells a recipient
  // where the encrypted file lies and how to decrypt and check it.
  auto common = [&](auto* sub) {
    sub->set_url(upload.URL);
    sub->set_mimetype(mimeType);
    sub->set_directpath(upload.DirectPath);
    sub->set_mediakey(bytesText(upload.MediaKey));
    sub->set_fileencsha256(bytesText(upload.FileEncSHA256));
    sub->set_filesha256(bytesText(upload.FileSHA256));
    sub->set_filelength(upload.FileLength);
    if (quote) *sub->mutable_contextinfo() = *quote;
  };
  if (kind == "image" || kind == "video") {
    // Adds what images and videos have in common on top of that; the duration is left to the video
    // branch.
    auto visual = [&](auto* sub) {
      common(sub);
      if (!caption.empty()) sub->set_caption(caption);
      if (height) sub->set_height(height);
      if (width) sub->set_width(width);
      sub->set_jpegthumbnail(bytesText(thumbnail));
    };
    if (kind == "image") {
      visual(content->mutable_imagemessage());
    } else {
      auto* video = content->mutable_videomessage();
      visual(video);
      if (seconds) video->set_seconds(seconds);
    }
  } else if (kind == "audio" || kind == "voice") {
    auto* audio = content->mutable_audiomessage();
    common(audio);
    if (seconds) audio->set_seconds(seconds);
    // The one difference between the kinds "voice" and "audio": both are uploaded and filled in
    // alike.
    audio->set_ptt(kind == "voice");
  } else {
    auto* document = content->mutable_documentmessage();
    common(document);
    if (!caption.empty()) document->set_caption(caption);
    document->set_filename(fileName);
    document->set_title(fileName);
    document->set_jpegthumbnail(bytesText(thumbnail));
  }
  return sendAndReport(ctx, account, recipient, content, "message");
}

JSON Bridge::react(const Arguments& args) {
  auto account = connected(args.text("account"));
  std::string chatText = args.text("chat");
  auto chat = parsed(chatText);
  if (!chat) throw BridgeError("invalid_argument", say("invalid chat %q", chatText));
  JID sender;
  // A reaction must name the author of the message reacted to. For our own message that is the
  // account itself, and the sender argument isn't read; otherwise a sender that doesn't parse is
  // refused.
  if (args.boolean("fromMe")) {
    auto own = account->deviceID();
    sender = own ? own->ToNonAD() : JID();
  } else {
    std::string senderText = args.text("sender");
    auto parsedSender = parsed(senderText);
    if (!parsedSender) throw BridgeError("invalid_argument", say("invalid sender %q", senderText));
    sender = *parsedSender;
  }
  Context ctx = Context().withTimeout(shortDeadline);
  auto content = account->buildReaction(*chat, sender, args.text("id"), args.text("emoji"));
  return sendAndReport(ctx, account, *chat, content, "reaction");
}

// Collects the message IDs by sender, then makes one call per sender, since each call names just
// one. For m1 from A, m2 from B and m3 from A it sends A with m1 and m3, then B with m2.
void Bridge::markRead(const Arguments& args) {
  auto account = connected(args.text("account"));
  std::string chatText = args.text("chat");
  auto chat = parsed(chatText);
  if (!chat) throw BridgeError("invalid_argument", say("invalid chat %q", chatText));
  // A vector instead of a map keeps the senders in the order they first appear; the linear search
  // suits short lists.
  std::vector<std::pair<std::string, std::vector<std::string>>> groups;
  for (const auto& entry : args.objects("messages")) {
    std::string sender = entry.text("sender");
    auto found = std::find_if(groups.begin(), groups.end(),
                              [&](const auto& group) { return group.first == sender; });
    if (found == groups.end()) {
      groups.emplace_back(sender, std::vector<std::string>{});
      // Appending may move the vector's storage and invalidate found, so it is set anew.
      found = std::prev(groups.end());
    }
    found->second.push_back(entry.text("id"));
  }
  if (groups.empty()) return;
  Context ctx = Context().withTimeout(shortDeadline);
  // Taken once, so all the receipts of this call carry the same time.
  auto now = velmora::Now();
  for (auto& [senderText, ids] : groups) {
    // An entry without a sender counts as sent by the chat's own address, which fits a direct
    // chat.
    JID sender = *chat;
    if (!senderText.empty()) {
      auto parsedSender = parsed(senderText);
      if (!parsedSender)
        throw BridgeError("invalid_argument", say("invalid sender %q", senderText));
      sender = *parsedSender;
    }
    try {
      account->markRead(ctx, ids, now, *chat, sender);
    } catch (...) {
      throw BridgeError("send_failed", say("could not send read receipts: %v",
                                           errorText(std::current_exception())));
    }
  }
}

// Reduces each phone to a plus sign and its digits before asking. Unlike resolveRecipient it
// doesn't check the length, and a number that isn't registered is no error: it is listed with its
// answer.
JSON Bridge::resolve(const Arguments& args) {
  auto account = connected(args.text("account"));
  std::vector<std::string> phones;
  for (const auto& phone : args.texts("phones"))
    // Appended rather than concatenated: GCC 12 warns falsely on the sum.
    phones.push_back(std::string("+").append(digits(phone)));
  Context ctx = Context().withTimeout(shortDeadline);
  std::vector<types::IsOnWhatsAppResponse> answers;
  try {
    answers = account->isOnWhatsApp(ctx, phones);
  } catch (...) {
    throw BridgeError("lookup_failed", errorText(std::current_exception()));
  }
  std::vector<Wire::Lookup> list;
  for (const auto& answer : answers)
    list.push_back({answer.Query, answer.JID.String(), answer.IsIn});
  return parlorix::toJSON(list);
}

// Reads the stored LID map, so it goes through lookup rather than connected and sets no deadline.
JSON Bridge::phonesForLIDs(const Arguments& args) {
  auto account = lookup(args.text("account"));
  std::vector<Wire::LIDMapping> list;
  for (const auto& text : args.texts("lids")) {
    auto lid = parsed(text);
    // One address that isn't a LID fails the whole call.
    if (!lid || lid->Server != types::LIDServer)
      throw BridgeError("invalid_argument", say("%q is not a LID", text));
    JID pn;
    try {
      pn = account->pnForLID(Context(), lid->ToNonAD());
    } catch (...) {
      throw BridgeError("database",
                        say("could not read the LID map: %v", errorText(std::current_exception())));
    }
    // A LID with no known number is left out, so the list can be shorter than the request: match
    // the entries by LID, not by position.
    if (pn.Server.empty()) continue;
    list.push_back({lid->ToNonAD().String(), pn.ToNonAD().String()});
  }
  return parlorix::toJSON(list);
}

namespace {

// Creates the missing folders of `folder` for the person alone.
void makeFolders(const std::filesystem::path& folder) {
  // Ends the recursion for a relative path, whose topmost parent is empty.
  if (folder.empty()) return;
  // With an error code passed, is_directory answers false instead of throwing; a real problem then
  // shows up in mkdir.
  std::error_code error;
  if (std::filesystem::is_directory(folder, error)) return;
  // Parents first: for /a/b/c with only /a there, the calls go down to /a, which returns at once,
  // then b is made and after it c.
  makeFolders(folder.parent_path());
  if (::mkdir(folder.c_str(), 0700) == 0) return;
  int code = errno;
  // Made meanwhile by someone else is as good, unless it is not a folder.
  if (code == EEXIST) code = std::filesystem::is_directory(folder, error) ? 0 : ENOTDIR;
  if (code != 0) throw std::system_error(code, std::generic_category());
}

// Writes all bytes to a temporary file of its own beside `path`, then
// renames it into place; nothing is left behind on failure.
void writeAtomically(const std::string& path, const Bytes& data) {
  // It lies in the same folder because rename can't cross file systems. mkstemp replaces the six
  // X's in place, so the string afterwards holds the real name used for cleaning up.
  std::string temporary = path + ".part.XXXXXX";
  int fd = ::mkstemp(temporary.data());
  if (fd < 0)
    throw BridgeError("write_failed", say("could not write %s: %v", path, std::strerror(errno)));
  // For failures while the descriptor is open; it does not return. The errno comes in as an
  // argument, so it is read before close and unlink can change it.
  auto fail = [&](int code) {
    ::close(fd);
    ::unlink(temporary.c_str());
    throw BridgeError("write_failed", say("could not write %s: %v", path, std::strerror(code)));
  };
  if (::fchmod(fd, 0600) != 0) fail(errno);
  std::size_t done = 0;
  // One write may take fewer bytes than offered: if 65536 of 100000 are taken, the next starts at
  // offset 65536 with 34464 left. With no data the loop is skipped and an empty file results.
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  // Some write errors surface only at close, so it is checked before the file takes its final
  // name. The descriptor must not be closed a second time, which is why fail isn't used from here
  // on.
  if (::close(fd) != 0) {
    int code = errno;
    ::unlink(temporary.c_str());
    throw BridgeError("write_failed", say("could not write %s: %v", path, std::strerror(code)));
  }
  // Replaces a file already at path in one step, so a reader sees either the old content or the
  // whole new one.
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    int code = errno;
    ::unlink(temporary.c_str());
    throw BridgeError("write_failed", say("could not write %s: %v", path, std::strerror(code)));
  }
}

}  // namespace

// Takes the serialized message the application stored, fetches the media it refers to and writes
// it to path. Folders are made only once the bytes are here, so a failed download leaves no empty
// ones.
JSON Bridge::download(const Arguments& args) {
  auto account = connected(args.text("account"));
  Bytes raw = args.bytes("raw");
  auto reference = std::make_shared<E2E::Message>();
  if (!reference->ParseFromArray(raw.data(), static_cast<int>(raw.size())))
    throw BridgeError("invalid_argument",
                      "the stored media reference is unreadable: proto: cannot parse invalid "
                      "wire-format data");
  Context ctx = Context().withTimeout(longDeadline);
  Bytes data;
  try {
    data = account->downloadAny(ctx, reference);
  } catch (...) {
    auto error = std::current_exception();
    // Gone from the servers gets its own code, media_expired, because trying again won't help
    // until the phone supplies the file anew.
    if (velmora::isError(error, velmora::ErrMediaDownloadFailedWith404) ||
        velmora::isError(error, velmora::ErrMediaDownloadFailedWith410))
      throw BridgeError("media_expired",
                        "WhatsApp no longer has this file on its servers. Open the message on the "
                        "phone to make it available again.");
    throw BridgeError("download_failed", say("could not download the media: %v", errorText(error)));
  }
  std::string path = args.text("path");
  auto folder = std::filesystem::path(path).parent_path();
  try {
    makeFolders(folder);
  } catch (const std::system_error& error) {
    throw BridgeError("write_failed", say("could not create %s: %v", folder.string(),
                                          std::strerror(error.code().value())));
  }
  writeAtomically(path, data);
  return parlorix::toJSON(Wire::DownloadResult{path, static_cast<std::int64_t>(data.size())});
}

JSON Bridge::contacts(const Arguments& args) {
  auto account = lookup(args.text("account"));
  std::map<JID, types::ContactInfo> stored;
  try {
    stored = account->contacts(Context());
  } catch (...) {
    throw BridgeError("database",
                      say("could not read contacts: %v", errorText(std::current_exception())));
  }
  // One entry per address, each name the first one stored under it.
  std::map<std::string, Wire::Contact> entries;
  for (const auto& [jid, info] : stored) {
    // Two stored contacts, say one under a LID and one under a phone number, can resolve to the
    // same address and are then merged into one entry.
    JID key = pnFor(Context(), *account, jid, JID());
    // Finds the entry or inserts a blank one; fresh tells which, so the address and phone are set
    // only once.
    auto [it, fresh] = entries.try_emplace(key.String());
    Wire::Contact& entry = it->second;
    if (fresh) {
      entry.jid = key.String();
      // Only an address on the default server has a phone number as its user part; others get no
      // phone.
      if (key.Server == types::DefaultUserServer) entry.phone = "+" + key.User;
    }
    // An empty name doesn't claim the place, so a later contact can still fill it. If the first
    // has push name "Ann" and no full name, and the second has "Annie" and "Ann Lee", the entry
    // ends with "Ann" and "Ann Lee".
    auto keep = [](std::optional<std::string>& mine, const std::string& theirs) {
      if (!mine) mine = unlessEmpty(theirs);
    };
    keep(entry.firstName, info.FirstName);
    keep(entry.fullName, info.FullName);
    keep(entry.pushName, info.PushName);
    keep(entry.businessName, info.BusinessName);
  }
  std::vector<Wire::Contact> list;
  // The map is ordered by address text, and so is the list. Its entries are moved out, as the map
  // isn't used again.
  for (auto& [jid, entry] : entries)
    list.push_back(std::move(entry));
  return parlorix::toJSON(list);
}

JSON Bridge::groups(const Arguments& args) {
  auto account = connected(args.text("account"));
  Context ctx = Context().withTimeout(shortDeadline);
  std::vector<std::shared_ptr<types::GroupInfo>> joined;
  try {
    joined = account->joinedGroups(ctx);
  } catch (...) {
    throw BridgeError("request_failed",
                      say("could not list groups: %v", errorText(std::current_exception())));
  }
  std::vector<Wire::Group> list;
  // Null entries in the answer are skipped rather than described.
  for (const auto& group : joined)
    if (group) list.push_back(describeGroup(*group, false));
  return parlorix::toJSON(list);
}

JSON Bridge::groupInfo(const Arguments& args) {
  auto account = connected(args.text("account"));
  std::string text = args.text("jid");
  auto jid = parsed(text);
  // Checked before the request, so an address of a person is refused without asking the server.
  if (!jid || jid->Server != types::GroupServer)
    throw BridgeError("invalid_argument", say("%q is not a group JID (they end in @%s)", text,
                                              std::string(types::GroupServer)));
  Context ctx = Context().withTimeout(shortDeadline);
  std::shared_ptr<types::GroupInfo> group;
  try {
    group = account->groupInfo(ctx, *jid);
  } catch (...) {
    throw BridgeError("request_failed",
                      say("could not read the group: %v", errorText(std::current_exception())));
  }
  // A call that succeeds but brings no group is reported under the same code as a failed request.
  if (!group) throw BridgeError("request_failed", "could not read the group: no answer");
  return parlorix::toJSON(describeGroup(*group, true));
}

}  // namespace vozudede
