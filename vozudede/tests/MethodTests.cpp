// Sending, recipients, receipts, lookups, downloads, contacts and groups.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "velmora/client/Errors.hpp"
#include "velmora/util/Base64.hpp"
#include "vozudede/tests/FakeAccount.hpp"

namespace vozudede {
namespace {

using namespace vozudede::testing;
namespace fs = std::filesystem;

// Each test builds its own fixture, so hooks and recordings never carry over from one test to the
// next. The number given here is the one requests must put in "account" to reach this fake. The
// on... hooks set on it decide what a lookup, send or download yields, and sentMessages and
// receipts show what got through to it.
struct MethodFixture : BridgeFixture {
  std::shared_ptr<FakeAccount> me = add("31612345678");
};

// Folds a reply into "ok" or "code: message", so one comparison checks both halves of an error. It
// relies on an error object carrying both as strings. The text is copied out before the parsed
// value, which owns it, goes away.
std::string errorCode(const std::string& envelope) {
  auto value = JSON::parse(envelope);
  const JSON* error = value["error"];
  return error ? *(*error)["code"]->stringValue() + ": " + *(*error)["message"]->stringValue()
               : "ok";
}

TEST(BridgeSending, RecipientsTable) {
  MethodFixture f;
  // Gives the three lookup outcomes the table needs: one number makes the lookup throw, one comes
  // back as not registered, and the others are registered. Numbers arrive with a leading plus,
  // which substr(1) drops to build the JID.
  f.me->onIsOnWhatsApp = [](std::vector<std::string> phones) {
    std::vector<velmora::types::IsOnWhatsAppResponse> answers;
    if (phones[0] == "+4915100000000") throw std::runtime_error("timed out");
    velmora::types::IsOnWhatsAppResponse answer;
    answer.Query = phones[0];
    answer.IsIn = phones[0] != "+31600000000";
    answer.JID = ParseJID(phones[0].substr(1) + ":2@s.whatsapp.net");
    answers.push_back(answer);
    return answers;
  };
  // The digit-only rows pin the length check from both sides: 6 and 16 digits are refused as not
  // being phone numbers, while the 11 and 13 digit numbers get as far as the lookup. JIDs skip
  // that path, lose their device part, and must name a person or a group.
  struct Case {
    const char* to;
    const char* outcome;  // the recipient, or the error
  } cases[] = {
      {" +31 (6) 111-222-33 ", "31611122233@s.whatsapp.net"},
      {"123456",
       R"(invalid_recipient: "123456" is neither a WhatsApp JID nor a phone number in international format)"},
      {"1234567890123456",
       R"(invalid_recipient: "1234567890123456" is neither a WhatsApp JID nor a phone number in international format)"},
      {"+31600000000", "not_on_whatsapp: +31600000000 is not registered on WhatsApp"},
      {"+4915100000000",
       "lookup_failed: could not check whether +4915100000000 is on WhatsApp: timed out"},
      {"31611122233:7@s.whatsapp.net", "31611122233@s.whatsapp.net"},
      {"111:3@lid", "111@lid"},
      {"1-2@g.us", "1-2@g.us"},
      {"status@broadcast",
       R"(invalid_recipient: can't send to "status@broadcast": only people and groups are supported)"},
      {"9@newsletter",
       R"(invalid_recipient: can't send to "9@newsletter": only people and groups are supported)"},
      {"a:b@s.whatsapp.net",
       R"(invalid_recipient: "a:b@s.whatsapp.net" is not a valid WhatsApp JID)"},
  };
  for (const auto& c : cases) {
    // The account is shared by all rows, so without this the size check below would count messages
    // from earlier rows.
    f.me->sentMessages.clear();
    std::string args =
        JSON::object({{"account", "31612345678"}, {"to", c.to}, {"text", "hi"}}).stringified();
    std::string reply = f.call("send_text", args);
    // The reply decides how the expected outcome is read, yet a wrong result still fails: an
    // unexpected success compares a JID with error text, and an unexpected error compares error
    // text with a JID.
    if (errorCode(reply) == "ok") {
      ASSERT_EQ(f.me->sentMessages.size(), 1u) << c.to;
      EXPECT_EQ(f.me->sentMessages[0].first.String(), c.outcome) << c.to;
    } else {
      EXPECT_EQ(errorCode(reply), c.outcome) << c.to;
      EXPECT_TRUE(f.me->sentMessages.empty());
    }
  }
}

TEST(BridgeSending, TextResultEventAndFailures) {
  MethodFixture f;
  // The account is unknown and the recipient is too short as well, so getting the text error shows
  // that the text is checked first. Text made of whitespace alone counts as empty.
  EXPECT_EQ(errorCode(f.call("send_text", R"({"account":"nobody","to":"1","text":" \n "})")),
            "invalid_argument: the message text is empty");
  // A replyTo with an empty id is treated as no reply, so the text travels as a plain
  // conversation. The spaces around "hi" must survive in the sent message, the result and the
  // event.
  EXPECT_EQ(
      f.call("send_text",
             R"({"account":"31612345678","to":"1-2@g.us","text":" hi ","replyTo":{"id":""}})"),
      R"({"result":{"account":"31612345678","chat":"1-2@g.us","id":"3EB0SENT","timestamp":1700000000,"message":{"id":"3EB0SENT","chat":"1-2@g.us","sender":"31612345678@s.whatsapp.net","fromMe":true,"isGroup":true,"timestamp":1700000000,"kind":"text","text":" hi "}}})");
  EXPECT_EQ(f.me->sentMessages.back().second.conversation(), " hi ");
  // A successful send also queues an event with source "sent", holding the same message object as
  // the result. taken() hands over the queued events and empties the queue.
  EXPECT_EQ(
      f.taken(),
      std::vector<std::string>{
          R"({"type":"messages","account":"31612345678","source":"sent","messages":[{"id":"3EB0SENT","chat":"1-2@g.us","sender":"31612345678@s.whatsapp.net","fromMe":true,"isGroup":true,"timestamp":1700000000,"kind":"text","text":" hi "}]})"});

  f.call(
      "send_text",
      R"({"account":"31612345678","to":"111@lid","text":"re","replyTo":{"id":"Q1","sender":"111@lid","text":"orig"}})");
  // With a real reply id the text moves from conversation to the extended text message, which has
  // room for the quoted context. This reference points into sentMessages, so it is read before
  // anything else is sent.
  const auto& quoted = f.me->sentMessages.back().second.extendedtextmessage();
  EXPECT_EQ(quoted.text(), "re");
  EXPECT_EQ(quoted.contextinfo().stanzaid(), "Q1");
  EXPECT_EQ(quoted.contextinfo().participant(), "111@lid");
  EXPECT_EQ(quoted.contextinfo().quotedmessage().conversation(), "orig");
  // Throws away the event of the reply just sent, so that the final check sees only what the
  // failing sends leave behind.
  f.taken();

  // Wrapping ErrServerReturnedError is what makes this a send_refused. The plain velmora::Error
  // thrown further down has no such cause and becomes send_failed.
  f.me->onSend = [](JID, const WAWebProtobufsE2E::Message&) -> velmora::SendOutcome {
    throw velmora::util::errorf("%w 479", velmora::ErrServerReturnedError);
  };
  EXPECT_EQ(
      errorCode(f.call("send_text", R"({"account":"31612345678","to":"1-2@g.us","text":"x"})")),
      "send_refused: WhatsApp refused the message: server returned error 479");
  f.me->onSend = [](JID, const WAWebProtobufsE2E::Message&) -> velmora::SendOutcome {
    throw velmora::Error("context deadline exceeded");
  };
  EXPECT_EQ(errorCode(f.call("react", R"({"account":"31612345678","chat":"1-2@g.us","id":"X"})")),
            "send_failed: WhatsApp did not accept the reaction: context deadline exceeded");
  // Neither failed call may announce a message, or listeners would show something that was never
  // sent.
  EXPECT_TRUE(f.taken().empty());
}

TEST(BridgeSending, ReactionKeys) {
  MethodFixture f;
  std::string reply = f.call(
      "react",
      R"({"account":"31612345678","chat":"31699999999@s.whatsapp.net","fromMe":true,"id":"M9","emoji":"❤"})");
  EXPECT_NE(
      reply.find(
          R"("message":{"id":"3EB0SENT","chat":"31699999999@s.whatsapp.net","sender":"31612345678@s.whatsapp.net","fromMe":true,"isGroup":false,"timestamp":1700000000,"kind":"reaction","text":"❤","targetId":"M9"})"),
      std::string::npos)
      << reply;
  // The request gives no sender, but fromMe is true, so the key's participant is filled in with
  // the account's own JID.
  EXPECT_EQ(f.me->sentMessages.back().second.reactionmessage().key().participant(),
            "31612345678@s.whatsapp.net");
  // With neither fromMe nor a sender the author of the target is unknown, and the participant
  // stays empty instead of being guessed from the chat.
  f.call("react", R"({"account":"31612345678","chat":"1-2@g.us","id":"M9"})");
  EXPECT_EQ(f.me->sentMessages.back().second.reactionmessage().key().participant(), "");
  EXPECT_EQ(errorCode(f.call("react", R"({"account":"31612345678","chat":"a:b@x","id":"M9"})")),
            R"(invalid_argument: invalid chat "a:b@x")");
  EXPECT_EQ(
      errorCode(f.call(
          "react", R"({"account":"31612345678","chat":"1-2@g.us","sender":"1.x@s","id":"M9"})")),
      R"(invalid_argument: invalid sender "1.x@s")");
}

TEST(BridgeSending, MediaChecksAndContent) {
  MethodFixture f;
  // The process id keeps test processes that run side by side from sharing a file. The name has no
  // extension, which matters for the mimetype expected below.
  fs::path file = fs::temp_directory_path() / ("vozudede-media-" + std::to_string(::getpid()));
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the bridge reads the file. Its 6 bytes are the filelength checked later.
  std::ofstream(file) << "voice!";
  auto call = [&](JSONObject extra) {
    JSONObject args{{"account", "31612345678"}, {"to", "1-2@g.us"}, {"path", file.string()}};
    extra.forEach(
        [&](std::string_view key, const JSON& value) { args.set(std::string(key), value); });
    return f.call("send_media", JSON(args).stringified());
  };
  // There is no recipient here and the caption is not allowed for voice, yet the file error is the
  // one reported: the file is read before those two are checked.
  EXPECT_EQ(
      errorCode(f.call(
          "send_media",
          R"({"account":"31612345678","path":"/nonexistent/v.ogg","kind":"voice","caption":"x"})")),
      "file_unreadable: could not read /nonexistent/v.ogg: No such file or directory");
  EXPECT_EQ(
      errorCode(call({{"kind", "voice"}, {"caption", "no"}})),
      "invalid_argument: WhatsApp audio messages can't carry a caption — send the text separately");
  EXPECT_EQ(errorCode(call({{"kind", "gif"}})),
            R"(invalid_argument: unsupported media kind "gif")");
  EXPECT_TRUE(f.me->sentMessages.empty());

  std::string reply = call({{"kind", "voice"}, {"seconds", 4}});
  EXPECT_EQ(errorCode(reply), "ok");
  const auto& audio = f.me->sentMessages.back().second.audiomessage();
  EXPECT_TRUE(audio.ptt());
  EXPECT_EQ(audio.seconds(), 4u);
  // The request names no type, and the result falls back to the generic binary one.
  EXPECT_EQ(audio.mimetype(), "application/octet-stream");
  EXPECT_EQ(audio.filelength(), 6u);
  EXPECT_NE(reply.find(R"("kind":"voice")"), std::string::npos);

  call({{"kind", "document"}, {"thumbnail", "AAE="}, {"replyTo", JSON::object({{"id", "Q"}})}});
  const auto& document = f.me->sentMessages.back().second.documentmessage();
  // No name was sent, so both filename and title default to the last part of the path.
  EXPECT_EQ(document.filename(), file.filename().string());
  EXPECT_EQ(document.title(), file.filename().string());
  // The length is given explicitly because a string built from the bare literal would end at its
  // leading zero byte and be empty.
  EXPECT_EQ(document.jpegthumbnail(), std::string("\0\1", 2));
  EXPECT_EQ(document.contextinfo().stanzaid(), "Q");
  // An omitted caption must stay unset, which protobuf tells apart from set but empty. The same
  // goes for the image height below.
  EXPECT_FALSE(document.has_caption());

  call({{"kind", "image"}, {"width", 10}});
  const auto& image = f.me->sentMessages.back().second.imagemessage();
  EXPECT_EQ(image.width(), 10u);
  EXPECT_FALSE(image.has_height());
  fs::remove(file);
}

TEST(BridgeReceipts, GroupedBySender) {
  MethodFixture f;
  // An empty list succeeds without sending a receipt.
  EXPECT_EQ(f.call("mark_read", R"({"account":"31612345678","chat":"1-2@g.us","messages":[]})"),
            R"({"result":{}})");
  EXPECT_TRUE(f.me->receipts.empty());
  EXPECT_EQ(
      f.call(
          "mark_read",
          R"({"account":"31612345678","chat":"1-2@g.us","messages":[{"id":"a","sender":"5@s.whatsapp.net"},{"id":"b"},{"id":"c","sender":"5@s.whatsapp.net"}]})"),
      R"({"result":{}})");
  // Three messages make two receipts: "a" and "c" share a sender and go together in their original
  // order, while "b" has no sender and falls back to the chat's JID.
  ASSERT_EQ(f.me->receipts.size(), 2u);
  EXPECT_EQ(std::get<0>(f.me->receipts[0]), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(std::get<2>(f.me->receipts[0]).String(), "5@s.whatsapp.net");
  EXPECT_EQ(std::get<2>(f.me->receipts[1]).String(), "1-2@g.us");
  f.me->onMarkRead = [] { throw std::runtime_error("not connected"); };
  EXPECT_EQ(
      errorCode(f.call("mark_read",
                       R"({"account":"31612345678","chat":"1-2@g.us","messages":[{"id":"a"}]})")),
      "send_failed: could not send read receipts: not connected");
}

TEST(BridgeLookups, ResolveAndPhonesForLIDs) {
  MethodFixture f;
  std::vector<std::string> asked;
  f.me->onIsOnWhatsApp = [&](std::vector<std::string> phones) {
    asked = phones;
    velmora::types::IsOnWhatsAppResponse answer;
    answer.Query = "+31611122233";
    answer.JID = ParseJID("31611122233@s.whatsapp.net");
    answer.IsIn = true;
    return std::vector<velmora::types::IsOnWhatsAppResponse>{answer};
  };
  EXPECT_EQ(
      f.call("resolve", R"({"account":"31612345678","phones":["+31 6 111 222 33","x"]})"),
      R"({"result":[{"query":"+31611122233","jid":"31611122233@s.whatsapp.net","isOnWhatsApp":true}]})");
  // Input is reduced to a plus and its digits before the lookup, so "x" becomes a bare "+" and is
  // still passed on. It is missing from the result because the lookup gave no answer for it.
  EXPECT_EQ(asked, (std::vector<std::string>{"+31611122233", "+"}));
  // Leaving out "phones" still runs the lookup, with an empty list. Had the hook not run, asked
  // would still hold the two entries from before.
  f.call("resolve", R"({"account":"31612345678"})");
  EXPECT_TRUE(asked.empty());

  // Phone numbers for LIDs come from the stored mapping, so the call must work while disconnected.
  f.me->socketConnected = false;
  f.me->lidMap[ParseJID("111@lid")] = ParseJID("31699999999@s.whatsapp.net");
  // The device part of 111:2@lid is dropped before the mapping is searched, and 222@lid, which has
  // no mapping, is left out of the result without an error.
  EXPECT_EQ(
      f.call("phones_for_lids", R"({"account":"31612345678","lids":["111:2@lid","222@lid"]})"),
      R"({"result":[{"lid":"111@lid","phone":"31699999999@s.whatsapp.net"}]})");
  EXPECT_EQ(f.call("phones_for_lids", R"({"account":"31612345678","lids":[]})"),
            R"({"result":[]})");
  // One JID that is not a LID refuses the whole call, even though 111@lid could have been
  // answered.
  EXPECT_EQ(errorCode(f.call("phones_for_lids",
                             R"({"account":"31612345678","lids":["111@lid","5@s.whatsapp.net"]})")),
            R"(invalid_argument: "5@s.whatsapp.net" is not a LID)");
}

// Only names the folder; creating it is left to the download under test. The destructor cleans up
// even when an ASSERT leaves the test early, and removing a folder that was never made does no
// harm.
struct DownloadFolder {
  fs::path root = fs::temp_directory_path() / ("vozudede-dl-" + std::to_string(::getpid()));
  ~DownloadFolder() { fs::remove_all(root); }
};

// Builds the "raw" argument of a download: a serialized message, encoded as Base64. The bytes need
// a named variable because the span only views them.
std::string imageReference() {
  WAWebProtobufsE2E::Message reference;
  reference.mutable_imagemessage()->set_url("https://m/x");
  std::string bytes = reference.SerializeAsString();
  return velmora::util::base64Encode(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

TEST(BridgeDownload, WritesPrivatelyAndAtomically) {
  MethodFixture f;
  DownloadFolder folder;
  // Neither "a" nor "b" exists yet, so the download has to create the missing folders itself.
  std::string path = (folder.root / "a" / "b" / "photo.jpg").string();
  std::string args =
      JSON::object({{"account", "31612345678"}, {"raw", imageReference()}, {"path", path}})
          .stringified();
  EXPECT_EQ(f.call("download", args),
            JSON::object({{"result", JSON::object({{"path", path}, {"size", 4}})}}).stringified());
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions: owner only, for the file and for
  // the folder created above it.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((folder.root / "a").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // Any other entry here would be a temporary file left over from the write.
  for (const auto& entry : fs::directory_iterator(folder.root / "a" / "b"))
    EXPECT_EQ(entry.path().filename(), "photo.jpg");

  // A replaced file changes only once the new one is whole.
  f.me->onDownload = [&](const WAWebProtobufsE2E::Message&) {
    // The hook runs in the middle of the second download, so it sees what is on disk at that
    // moment: still the 4 old bytes. Only after the call returns is the size 5.
    std::ifstream in(path);
    // The extra parentheses keep this from being parsed as a function declaration.
    std::string before((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(before, "data");
    return Bytes{'n', 'e', 'w', '!', '!'};
  };
  EXPECT_EQ(errorCode(f.call("download", args)), "ok");
  EXPECT_EQ(fs::file_size(path), 5u);

  // Here the 404 is the cause inside a more general error, and it must still be reported as
  // expired media. The bare 500 that follows stays an ordinary download failure.
  f.me->onDownload = [](const WAWebProtobufsE2E::Message&) -> Bytes {
    throw velmora::Error(
        "download failed: " + std::string(velmora::ErrMediaDownloadFailedWith404.what()),
        std::make_exception_ptr(velmora::DownloadHTTPError(404)));
  };
  EXPECT_EQ(errorCode(f.call("download", args)),
            "media_expired: WhatsApp no longer has this file on its servers. Open the message on "
            "the phone to make it available again.");
  f.me->onDownload = [](const WAWebProtobufsE2E::Message&) -> Bytes {
    throw velmora::DownloadHTTPError(500);
  };
  EXPECT_EQ(errorCode(f.call("download", args)),
            "download_failed: could not download the media: download failed with status code 500");
  f.me->onDownload = nullptr;
  EXPECT_EQ(
      errorCode(f.call("download", R"({"account":"31612345678","path":"/tmp/x"})")),
      "download_failed: could not download the media: didn't find any attachments in message");
  // Only the fixed prefix, exactly 60 characters long, is compared; the detail after it is left
  // open.
  EXPECT_EQ(
      errorCode(f.call("download", R"({"account":"31612345678","raw":"/w==","path":"/tmp/x"})"))
          .substr(0, 60),
      "invalid_argument: the stored media reference is unreadable: ");
  // A folder that cannot be made.
  std::string blocked = (folder.root / "a" / "b" / "photo.jpg" / "inner.jpg").string();
  // photo.jpg is a regular file left by the downloads above, so it can't serve as a folder. The
  // error names that folder, not the requested file.
  EXPECT_EQ(
      errorCode(f.call(
          "download",
          JSON::object({{"account", "31612345678"}, {"raw", imageReference()}, {"path", blocked}})
              .stringified())),
      "write_failed: could not create " + (folder.root / "a" / "b" / "photo.jpg").string() +
          ": Not a directory");
}

TEST(BridgeDirectory, ContactsMergeUnderPhoneNumbers) {
  MethodFixture f;
  f.me->socketConnected = false;
  // This mapping makes the first two contacts below the same person, so they must come out as one
  // entry under the phone number.
  f.me->lidMap[ParseJID("111@lid")] = ParseJID("31699999999@s.whatsapp.net");
  velmora::types::ContactInfo viaLID;
  viaLID.PushName = "Annie";
  // An empty name must not block the merge: the first name is taken from the phone record, giving
  // "Ann".
  viaLID.FirstName = "";
  velmora::types::ContactInfo viaPhone;
  viaPhone.FirstName = "Ann";
  viaPhone.PushName = "Other";
  velmora::types::ContactInfo unknownLID;
  unknownLID.BusinessName = "Shop";
  // Store order decides which name is kept, but not the order of the reply: 222@lid is last here
  // and first there. Having no known number, it keeps its LID and gets no phone field.
  f.me->contactList = {{ParseJID("111@lid"), viaLID},
                       {ParseJID("31699999999@s.whatsapp.net"), viaPhone},
                       {ParseJID("222@lid"), unknownLID}};
  std::string reply = f.call("contacts", R"({"account":"31612345678"})");
  // The LID record comes first in the store's order here, so its push name wins.
  EXPECT_EQ(
      reply,
      R"({"result":[{"jid":"222@lid","businessName":"Shop"},{"jid":"31699999999@s.whatsapp.net","phone":"+31699999999","firstName":"Ann","pushName":"Annie"}]})");
  f.me->contactList.clear();
  EXPECT_EQ(f.call("contacts", R"({"account":"31612345678"})"), R"({"result":[]})");
}

TEST(BridgeDirectory, Groups) {
  MethodFixture f;
  auto group = std::make_shared<velmora::types::GroupInfo>();
  group->JID = ParseJID("1-2@g.us");
  group->Name = "Team";
  // Three blank participants are enough, as the list reports just their count. They also explain
  // the empty jid expected from group_info further down.
  group->Participants.resize(3);
  f.me->groupList = {group};
  EXPECT_EQ(
      f.call("groups", R"({"account":"31612345678"})"),
      R"({"result":[{"jid":"1-2@g.us","name":"Team","isAnnounce":false,"isLocked":false,"participantCount":3}]})");
  bool asked = false;
  f.me->onGroupInfo = [&](JID jid) {
    asked = true;
    if (jid.User == "9-9") throw velmora::Error("that group does not exist");
    return group;
  };
  EXPECT_EQ(
      errorCode(
          f.call("group_info", R"({"account":"31612345678","jid":"31611111111@s.whatsapp.net"})")),
      R"(invalid_argument: "31611111111@s.whatsapp.net" is not a group JID (they end in @g.us))");
  // The JID was refused by its form alone, before the group was asked for.
  EXPECT_FALSE(asked);
  EXPECT_EQ(errorCode(f.call("group_info", R"({"account":"31612345678","jid":"9-9@g.us"})")),
            "request_failed: could not read the group: that group does not exist");
  EXPECT_NE(f.call("group_info", R"({"account":"31612345678","jid":"1-2@g.us"})")
                .find(R"("participants":[{"jid":"","isAdmin":false)"),
            std::string::npos);
  // Unlike contacts and phones_for_lids, listing groups needs a live connection.
  f.me->socketConnected = false;
  EXPECT_EQ(errorCode(f.call("groups", R"({"account":"31612345678"})")),
            "not_connected: WhatsApp account 31612345678 is not connected right now");
}

}  // namespace
}  // namespace vozudede
