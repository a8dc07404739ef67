/*
 * Runs the engine's reading of voice notes, audio and photos against a scripted WhatsApp service
 * and a scripted reader. Live messages enter through the ingest and wait in a queue; a worker
 * downloads each one to a temporary file, hands it to the reader, stores the outcome and announces
 * it to the sessions allowed to see it. The transcribe tool and the person's own request reach the
 * same stored readings without going through arrival. Tests either let the worker empty the queue
 * or leave the io context idle to look at what is waiting.
 */
#include <boost/algorithm/string/case_conv.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <filesystem>
#include <fstream>
#include <variant>

#include "ParlorixEngine/MediaReader.hpp"
#include "ParlorixEngine/tests/ToolFixture.hpp"
#include "ParlorixEngine/tests/support/RenameTable.hpp"
#include "ParlorixRecords/WireError.hpp"

namespace parlorix::testing {
namespace {

using hublet::JSON;
namespace fs = std::filesystem;

// The account number that live events name, and the one a download call must carry.
constexpr const char* digits = "15550001";
// The outer spaces and the line break show that text is trimmed before it is stored; the six
// digits show where codes are hidden and where they are kept.
constexpr const char* codeText = "  Your verification code is 482913.\n";

// A service that writes the file where "download" is asked to, as the real
// one does, before answering from its script.
class DownloadingWhatsApp : public FakeWhatsAppEngine {
 public:
  using WhatsAppEngine::call;
  boost::asio::awaitable<Bytes> call(std::string method, Bytes arguments) override {
    if (method == "download") {
      auto parsed = JSON::parse(std::span<const std::uint8_t>(arguments));
      // The stream is a temporary, so the file is closed before the call goes on. It is written
      // even when the script then fails the download, which gives the clean-up something to
      // remove.
      std::ofstream(*parsed["path"]->stringValue()) << "media";
    }
    co_return co_await FakeWhatsAppEngine::call(std::move(method), std::move(arguments));
  }
};

// A reader that answers from a script and notes what it was given.
class FakeReader : public MediaReader {
 public:
  struct Request {
    bool audio = false;
    fs::path path;
    // Sampled during the call, because the engine deletes the file once the reading ends.
    bool fileThere = false;
    std::optional<std::string> mimeType;
    std::optional<std::string> language;
  };
  std::vector<Request> requests;
  // Used in order; the last one stays.
  std::vector<std::variant<MediaReading, MediaReaderError>> replies{
      MediaReading{"hello", std::string("en-US")}};

  // The first transcription takes this long, so that another reading can
  // come while it runs.
  std::chrono::milliseconds firstTakes{0};

  boost::asio::awaitable<MediaReading> transcribe(fs::path audio,
                                                  std::optional<std::string> mimeType,
                                                  std::optional<std::string> language) override {
    Request request{true, audio, fs::exists(audio), mimeType, language};
    // A request is recorded only in answer(), after the wait, so an empty list means that no
    // reading has finished yet.
    if (requests.empty() && firstTakes.count() > 0) {
      boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, firstTakes);
      co_await timer.async_wait(boost::asio::use_awaitable);
    }
    co_return answer(std::move(request));
  }
  boost::asio::awaitable<MediaReading> readText(fs::path image, std::optional<std::string> mimeType,
                                                std::optional<std::string> language) override {
    co_return answer(Request{false, image, fs::exists(image), mimeType, language});
  }

 private:
  // Notes the request before a scripted failure is thrown, so failed readings are counted as well.
  // With the replies {error, "second"}, the first call throws and every later one returns
  // "second".
  MediaReading answer(Request request) {
    requests.push_back(std::move(request));
    // Has to be a copy, since the front element may be erased on the next line.
    auto reply = replies.front();
    if (replies.size() > 1) replies.erase(replies.begin());
    if (auto* failure = std::get_if<MediaReaderError>(&reply)) throw *failure;
    return std::get<MediaReading>(reply);
  }
};

class MediaText : public ToolFixture {
 protected:
  MediaText() {
    // The service is replaced before build(), because the engine is handed it on construction.
    h.whatsApp = std::make_shared<DownloadingWhatsApp>();
    // The reply's path is a dummy: the file is written to the path in the request's arguments.
    h.whatsApp->answer("download", JSON::object({{"path", "ignored"}}));
    h.whatsApp->answer("accounts", JSON::Array{});
    build(true);
    defaultReach(Reach::readable);
    anaRef = chat(ana, std::string("Ana"));
    groupRef = chat(group, std::string("Climbing"));
  }

  // Puts a fresh engine over the same store: its queue starts empty, while settings and readings
  // already stored remain. Tests call it again to drop waiting jobs, or with false to run without
  // a reader.
  void build(bool withReader) {
    media = std::make_shared<Engine>(h.io.get_executor(), h.store, h.whatsApp, h.person,
                                     h.sessionDatabase().string(), h.downloads(),
                                     std::vector<fs::path>{}, std::string("Linux"),
                                     withReader ? reader : nullptr);
    media->context().now = h.clock.function();
    media->setObserver(
        [this](const Engine::Snapshot& snapshot) { h.snapshots.push_back(snapshot); });
    h.snapshots.clear();
    // Both the harness and the tool fixture hold an engine pointer. Both must follow the rebuild,
    // or their helpers would go on using the previous engine.
    h.engine = media;
    engine = media;
    // Marks the account as connected by hand, because build() does not run start().
    Engine::AccountStatus linked;
    linked.account = account.text();
    linked.state = ConnectionState::connected;
    media->linking().accounts()[account] = linked;
  }

  // Builds a message with an attachment of three raw bytes. `seconds` may be left out to stand for
  // an unknown length.
  static Wire::Message withMedia(std::string id, std::string chat, std::string sender,
                                 std::string kind, std::optional<std::int64_t> seconds = {},
                                 std::optional<std::string> mimeType = {}) {
    Wire::Message m;
    m.id = std::move(id);
    // Has to come before the next line, which moves `chat` away.
    m.isGroup = WhatsAppID::isGroup(chat);
    m.chat = std::move(chat);
    m.sender = std::move(sender);
    m.timestamp = 1000;
    m.kind = std::move(kind);
    Wire::Message::Media attachment;
    // Every kind but "image" gets an audio type by default, video and documents included, so the
    // queue tests turn on the kind and not on the MIME type.
    attachment.mimeType = mimeType ? mimeType : (m.kind == "image" ? "image/jpeg" : "audio/ogg");
    attachment.seconds = seconds;
    attachment.raw = Bytes{1, 2, 3};
    m.media = attachment;
    return m;
  }
  // Messages arriving live through the ingest; waits until the worker has
  // emptied the queue.
  void arrive(std::vector<Wire::Message> messages) {
    h.run(media->handle(Wire::Event{Wire::Event::Messages{digits, "live", std::move(messages)}}));
    // handle() can return while readings are still under way, so the io context runs on until the
    // worker has stopped.
    h.runUntil([&] { return !media->mediaTexts().working(); });
  }
  // The messages still waiting, in queue order.
  std::vector<std::string> queuedIDs() const {
    std::vector<std::string> ids;
    for (const auto& job : media->mediaTexts().queued())
      ids.push_back(job.messageID);
    return ids;
  }
  Envelope transcribe(const std::string& token, const std::string& chat, const std::string& id) {
    return call("parlorix_transcribe", {{"session", token}, {"chat", chat}, {"message", id}});
  }
  std::vector<JSON> downloadCalls() const {
    std::vector<JSON> found;
    for (const auto& c : h.whatsApp->calls())
      if (c.method == "download") found.push_back(c.arguments);
    return found;
  }
  std::size_t downloads() const { return downloadCalls().size(); }

  // Initialised here and not in the constructor body, since the body's build(true) already passes
  // it on. One reader serves every engine a test builds, so its requests add up across rebuilds.
  std::shared_ptr<FakeReader> reader = std::make_shared<FakeReader>();
  std::shared_ptr<Engine> media;
  std::string anaRef;
  std::string groupRef;
};

// ---- Settings and languages ----

TEST_F(MediaText, SettingsAndLanguagesAreStoredAndPublished) {
  EXPECT_TRUE(media->canReadMedia());
  EXPECT_EQ(media->currentMediaTextSettings(), MediaTextSettings::standard());
  h.store->setSetting("mediaText", JSON("not settings"));
  // A stored value that does not decode as settings reads as the standard ones and raises no
  // error.
  EXPECT_EQ(media->currentMediaTextSettings(), MediaTextSettings::standard());

  MediaTextSettings settings{false, true, std::string("de-DE"), 30};
  auto revision = media->revision();
  h.run(media->setMediaTextSettings(settings));
  EXPECT_EQ(media->currentMediaTextSettings(), settings);
  // One change of settings moves the revision by exactly one, and observers get a snapshot.
  EXPECT_EQ(media->revision(), revision + 1);
  EXPECT_FALSE(h.snapshots.empty());

  const ChatKey anaKey(account, ana);
  const ChatKey groupKey(account, group);
  h.run(media->setLanguage(std::string("es-ES"), anaKey));
  h.run(media->setLanguage(std::string("fr-FR"), groupKey));
  EXPECT_EQ(media->language(anaKey), "es-ES");
  h.run(media->setLanguage(std::nullopt, anaKey));
  // No fallback to the settings' language here.
  EXPECT_EQ(media->language(anaKey), std::nullopt);
  EXPECT_EQ(media->language(groupKey), "fr-FR");
  // One step for the settings and three for the languages: two set and one removed.
  EXPECT_EQ(media->revision(), revision + 4);

  // A stored value of the wrong shape is not overwritten.
  h.store->setSetting("chatLanguages", JSON::array({"x"}));
  // Writing is stricter than reading. Setting a language would have to merge into the stored
  // value, so a value of the wrong shape throws; looking one up just finds none.
  EXPECT_THROW(h.run(media->setLanguage(std::string("es-ES"), anaKey)), DecodingError);
  EXPECT_EQ(h.store->setting<JSON>("chatLanguages"), JSON::array({"x"}));
  EXPECT_EQ(media->language(groupKey), std::nullopt);
}

// ---- The arrival queue ----

TEST_F(MediaText, ArrivalsAreQueuedByKindLengthAndSettings) {
  auto text = withMedia("T", ana, ana, "text");
  text.media.reset();
  // Covers both sides of the 600 second limit, an unknown length, each kind that is not read, a
  // message without media, and V0 twice.
  std::vector<Wire::Message> batch{
      withMedia("V0", ana, ana, "voice"),
      withMedia("V600", ana, ana, "voice", 600),
      withMedia("V601", ana, ana, "voice", 601),
      withMedia("A", group, ben, "audio", 5),
      withMedia("I", group, ben, "image"),
      withMedia("VID", ana, ana, "video"),
      withMedia("DOC", ana, ana, "document"),
      withMedia("ST", ana, ana, "sticker"),
      text,
      withMedia("V0", ana, ana, "voice"),
  };
  // With no stored settings, voice up to 600 s and photos are read.
  media->mediaTexts().readArriving(batch, account);
  // V601 is over the limit while V600 is just within it, and V0 passes because its length is
  // unknown. The repeated V0 is queued once. Nothing runs the io context between the call and this
  // check, so all the jobs are still waiting.
  EXPECT_EQ(queuedIDs(), (std::vector<std::string>{"V0", "V600", "A", "I"}));
  // Already waiting: not queued again.
  media->mediaTexts().readArriving({withMedia("I", group, ben, "image")}, account);
  EXPECT_EQ(queuedIDs().size(), 4u);
  // Starts again with an empty queue, so that the next settings are judged on their own.
  build(true);

  h.store->setSetting("mediaText", MediaTextSettings{false, true, std::nullopt, 600});
  media->mediaTexts().readArriving(batch, account);
  // Turning voice off also drops the "audio" message A: both kinds follow the same setting.
  EXPECT_EQ(queuedIDs(), (std::vector<std::string>{"I"}));
  build(true);

  h.store->setSetting("mediaText", MediaTextSettings{true, false, std::nullopt, 5});
  media->mediaTexts().readArriving(batch, account);
  // The limit is inclusive here too: A lasts 5 seconds and stays. V600 goes, V0 has no length to
  // compare, and the photo is switched off.
  EXPECT_EQ(queuedIDs(), (std::vector<std::string>{"V0", "A"}));
  build(true);

  // Without a reader nothing is queued and no worker starts, even for messages the stored settings
  // would admit.
  build(false);
  EXPECT_FALSE(media->canReadMedia());
  media->mediaTexts().readArriving(batch, account);
  EXPECT_TRUE(queuedIDs().empty());
  EXPECT_FALSE(media->mediaTexts().working());
}

// ---- The worker ----

TEST_F(MediaText, TheWorkerDownloadsReadsStoresAndAnnounces) {
  // Opened before anything arrives, so that its event queue collects the announcements.
  auto token = session();
  h.run(media->setLanguage(std::string("es-ES"), ChatKey(account, ana)));
  h.run(media->setMediaTextSettings(MediaTextSettings{true, true, std::string("de-DE"), 600}));
  // Replies are matched to messages only by order, so this relies on the worker taking V1, A1 and
  // I1 as they arrived.
  reader->replies = {MediaReading{codeText, std::string("es-ES")},
                     MediaReading{"Ciao", std::nullopt}, MediaReading{"Sale", std::nullopt}};
  auto revision = media->revision();

  arrive({withMedia("V1", ana, ana, "voice", 12), withMedia("A1", group, ben, "audio"),
          withMedia("I1", group, ben, "image")});

  auto calls = downloadCalls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(*calls[0]["account"], JSON(digits));
  // The raw bytes 1, 2, 3 travel as base64, which gives "AQID".
  EXPECT_EQ(*calls[0]["raw"], JSON("AQID"));
  fs::path path = *calls[0]["path"]->stringValue();
  EXPECT_EQ(path.parent_path(), h.root / "data" / "Work");
  EXPECT_EQ(path.extension(), ".ogg");
  const std::string stem = path.stem().string();
  // A name of 36 characters without lower-case letters, the length of a UUID written with its
  // hyphens: 32 digits and 4 hyphens.
  EXPECT_EQ(stem.size(), 36u);
  EXPECT_EQ(stem, boost::algorithm::to_upper_copy(stem));
  // The folder holds private media, so only its owner may enter it. The mask leaves just the nine
  // ordinary permission bits to compare.
  EXPECT_EQ(fs::status(path.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);

  ASSERT_EQ(reader->requests.size(), 3u);
  EXPECT_TRUE(reader->requests[0].audio);
  EXPECT_EQ(reader->requests[0].path, path);
  EXPECT_TRUE(reader->requests[0].fileThere);
  EXPECT_EQ(reader->requests[0].mimeType, "audio/ogg");
  // The chat's own language, else the settings' one, for photos too.
  EXPECT_EQ(reader->requests[0].language, "es-ES");
  EXPECT_EQ(reader->requests[1].language, "de-DE");
  EXPECT_FALSE(reader->requests[2].audio);
  EXPECT_EQ(reader->requests[2].language, "de-DE");
  // The extension follows the MIME type: "image/jpeg" gives .jpg, as "audio/ogg" gave .ogg above.
  EXPECT_EQ(reader->requests[2].path.extension(), ".jpg");
  // Each file goes as soon as its reading ends.
  EXPECT_TRUE(fs::is_empty(h.root / "data" / "Work"));

  // Stored text is trimmed but keeps the code. Hiding happens on the way to a session, so the
  // person can still read the whole text.
  EXPECT_EQ(h.store->mediaText(account, ana, "V1"),
            (Store::MediaTextRow{"V1", Store::MediaTextKind::transcript, true,
                                 std::string("Your verification code is 482913."),
                                 std::string("es-ES"), std::nullopt}));
  auto photo = h.store->mediaText(account, group, "I1");
  ASSERT_TRUE(photo);
  EXPECT_EQ(photo->kind, Store::MediaTextKind::imageText);
  EXPECT_EQ(photo->text, "Sale");
  EXPECT_EQ(media->revision(), revision + 4);

  // The "message" events of the arrivals, then the readings, codes hidden.
  auto events = media->sessions().queued(digestOf(token));
  // Three "message" events and three readings.
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[3].kind, "transcript");
  // The fields carry only the chat's reference and the message id; the text itself travels apart
  // from them, in `chat`.
  EXPECT_EQ(JSON(events[3].fields), JSON::object({{"chat", anaRef}, {"id", "V1"}}));
  EXPECT_EQ(events[3].chat, JSON("Your verification code is [code hidden]."));
  EXPECT_EQ(events[4].kind, "transcript");
  EXPECT_EQ(events[5].kind, "imageText");
  EXPECT_EQ(JSON(events[5].fields), JSON::object({{"chat", groupRef}, {"id", "I1"}}));
  EXPECT_EQ(events[5].chat, JSON("Sale"));

  // Arriving again finds the stored reading: no download, no announcement.
  arrive({withMedia("V1", ana, ana, "voice", 12)});
  EXPECT_EQ(downloads(), 3u);
  // Still six: the repeated arrival adds no second "message" event either.
  EXPECT_EQ(media->sessions().queued(digestOf(token)).size(), 6u);
}

// Follows V1 through a failure on arrival, a second arrival, a failed request and a request that
// succeeds.
TEST_F(MediaText, AFailedReadingIsStoredAsFailedAndOnlyARequestReadsItAgain) {
  auto token = session();
  reader->replies = {MediaReaderError("Speech recognition is unavailable right now."),
                     MediaReading{"second", std::nullopt}};
  arrive({withMedia("V1", ana, ana, "voice"), withMedia("V2", ana, ana, "voice")});

  // The failure is kept and the worker went on with the next job.
  EXPECT_EQ(h.store->mediaText(account, ana, "V1"),
            (Store::MediaTextRow{"V1", Store::MediaTextKind::transcript, false, std::nullopt,
                                 std::nullopt,
                                 std::string("Speech recognition is unavailable right now.")}));
  EXPECT_EQ(h.store->mediaText(account, ana, "V2")->text, "second");
  auto events = media->sessions().queued(digestOf(token));
  // Two "message" events and the reading of V2. The failure of V1 is stored but not announced.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(*events[2].fields["id"], JSON("V2"));

  // The worker keeps a failure; the tool reads again.
  arrive({withMedia("V1", ana, ana, "voice")});
  // Still the two downloads of the first arrival: a stored failure counts as done for the worker.
  EXPECT_EQ(downloads(), 2u);
  reader->replies = {MediaReaderError("This computer can't recognise speech in Welsh.")};
  expectFailure(transcribe(token, anaRef, "V1"), ErrorCode::unavailable,
                "This computer can't recognise speech in Welsh.");
  // The newer failure replaces the older one's detail, and the success below replaces both.
  EXPECT_EQ(h.store->mediaText(account, ana, "V1")->detail,
            "This computer can't recognise speech in Welsh.");
  reader->replies = {MediaReading{"third", std::nullopt}};
  auto result = transcribe(token, anaRef, "V1");
  ASSERT_TRUE(result.ok) << result.summary;
  EXPECT_EQ(h.store->mediaText(account, ana, "V1")->text, "third");
  // Two downloads on arrival and one for each of the two requests: a retry fetches the media
  // afresh.
  EXPECT_EQ(downloads(), 4u);
}

TEST_F(MediaText, AHiddenSendersReadingReachesNoSession) {
  auto token = session();
  h.store->setPersonRule(account, ben, PersonReach::hidden);
  // B1 comes first, so the hidden sender's message takes "secret" and Ana's takes "hello".
  reader->replies = {MediaReading{"secret", std::nullopt}, MediaReading{"hello", std::nullopt}};
  arrive({withMedia("B1", group, ben, "voice"), withMedia("A1", group, ana, "voice")});

  auto events = media->sessions().queued(digestOf(token));
  for (const auto& event : events) {
    EXPECT_FALSE(event.kind == "transcript" && *event.fields["id"] == JSON("B1"));
    EXPECT_NE(event.chat, JSON("secret"));
  }
  ASSERT_FALSE(events.empty());
  // The announcement of A1 shows that the worker got past B1, so the missing event comes from the
  // rule and not from a worker that stopped.
  EXPECT_EQ(events.back().kind, "transcript");
  EXPECT_EQ(*events.back().fields["id"], JSON("A1"));
  // Nor does the tool read it out.
  expectFailure(transcribe(token, groupRef, "B1"), ErrorCode::messageUnknown,
                "No message B1 in " + groupRef + ".");
}

TEST_F(MediaText, ASenderHiddenUnderTheAddressTheyWroteFromStaysHidden) {
  auto token = session();
  // The rule names only the @lid address, while the message has Ben as its sender and that address
  // as its raw sender. Checking the sender alone would let the reading through.
  h.store->setPersonRule(account, "98765@lid", PersonReach::hidden);
  reader->replies = {MediaReading{"secret", std::nullopt}};
  auto viaLID = withMedia("B2", group, ben, "voice");
  viaLID.rawSender = "98765@lid";
  arrive({viaLID});
  // It was read, and kept for the person, but no session hears of it.
  ASSERT_TRUE(h.store->mediaText(account, group, "B2"));
  for (const auto& event : media->sessions().queued(digestOf(token))) {
    EXPECT_NE(event.kind, "transcript");
    EXPECT_NE(event.chat, JSON("secret"));
  }
  expectFailure(transcribe(token, groupRef, "B2"), ErrorCode::messageUnknown,
                "No message B2 in " + groupRef + ".");
}

TEST_F(MediaText, OnlySessionsThatMayReadTheChatHearOfAReading) {
  // The group now needs permission, which splits the sessions: one has none, one was granted this
  // chat, and one is limited to another chat altogether.
  h.store->setChatRule(account, group, Reach::ask);
  auto everyone = session("any");
  auto allowed = session("allowed");
  auto elsewhere = session("limited");
  auto limitedTo = digestOf(elsewhere);
  media->sessions().find(limitedTo)->limitedTo = std::vector<ChatKey>{ChatKey(account, "x@g.us")};
  media->sessions().find(digestOf(allowed))->allowedChats.push_back(ChatKey(account, group));

  arrive({withMedia("A1", ana, ana, "voice"), withMedia("G1", group, ben, "voice")});

  // Picks out the readings, since "message" events wait in the same queues.
  auto readings = [&](const std::string& token) {
    std::vector<std::string> ids;
    for (const auto& event : media->sessions().queued(digestOf(token)))
      if (event.kind == "transcript") ids.push_back(*event.fields["id"]->stringValue());
    return ids;
  };
  // Ana's chat is readable by default, so its reading arrives without a grant; the group's does
  // not.
  EXPECT_EQ(readings(everyone), (std::vector<std::string>{"A1"}));
  EXPECT_EQ(readings(allowed), (std::vector<std::string>{"A1", "G1"}));
  // The limit shuts out Ana's chat too, although the default reach would allow it.
  EXPECT_TRUE(readings(elsewhere).empty());
}

// A store on disk, whose tables a second connection can rename away so that
// the store's reads of them fail.
class MediaTextOnDisk : public MediaText {
 protected:
  // The base constructor has already built an engine over the earlier store, so the engine is
  // built again over this one, and the reach and the group's reference are set up anew. anaRef is
  // not renewed, which is why the test below uses the group.
  MediaTextOnDisk() {
    path = (h.root / "data" / "parlorix.db").string();
    h.store = std::make_shared<Store>(path, h.clock.function());
    build(true);
    // Hiding archived chats makes the chat table part of the decision, so that losing it matters.
    defaultReach(Reach::readable, /*hideArchived=*/true);
    groupRef = chat(group, std::string("Climbing"));
  }
  void rename(const std::string& from, const std::string& to) {
    testing::renameTable(path, from, to);
  }
  std::string path;
};

// When a rule cannot be read, the reading is kept but withheld from sessions: not knowing counts
// as hidden.
TEST_F(MediaTextOnDisk, UnreadablePrivacyAnnouncesNothing) {
  auto token = session();
  // Stored directly and not sent through the ingest's event, so no worker starts and no "message"
  // event can fill the queue that must stay empty.
  h.store->ingest(account,
                  {withMedia("G1", group, ana, "voice"), withMedia("G2", group, ana, "voice"),
                   withMedia("G3", group, ana, "voice")},
                  "live");

  // Whom the person hid is unknown: the sender may be one of them.
  rename("rx_person_rule", "rx_person_rule_away");
  h.run(media->mediaText(account, group, "G1", false));
  // Put back before the next table goes away, so that each case lacks just one of them.
  rename("rx_person_rule_away", "rx_person_rule");
  // Whether the chat is archived, and so hidden, is unknown.
  rename("wa_chat", "wa_chat_away");
  h.run(media->mediaText(account, group, "G2", false));
  rename("wa_chat_away", "wa_chat");
  EXPECT_TRUE(media->sessions().queued(digestOf(token)).empty());
  EXPECT_TRUE(h.store->mediaText(account, group, "G1"));

  // With both tables back the same kind of message is announced, so the silence before came from
  // the failed reads.
  h.run(media->mediaText(account, group, "G3", false));
  ASSERT_EQ(media->sessions().queued(digestOf(token)).size(), 1u);
  EXPECT_EQ(*media->sessions().queued(digestOf(token))[0].fields["id"], JSON("G3"));
}

TEST_F(MediaText, StopCancelsTheWorkerBetweenJobs) {
  h.whatsApp->answer(
      "accounts",
      JSON::array({JSON::object({{"account", digits}, {"connected", true}, {"loggedIn", true}})}));
  h.run(media->start());
  // Keeps V1 waiting inside its download, so that stop() comes in the middle of a job while V2 is
  // still queued.
  h.whatsApp->hold("download");
  h.run(media->handle(Wire::Event{Wire::Event::Messages{
      digits, "live", {withMedia("V1", ana, ana, "voice"), withMedia("V2", ana, ana, "voice")}}}));
  h.runUntil([&] { return h.whatsApp->heldCalls("download") == 1; });

  h.run(media->stop());
  // The worker counts as stopped at once, although the download of V1 has not answered yet.
  EXPECT_FALSE(media->mediaTexts().working());
  // The job in progress runs to its end; the next one waits.
  h.whatsApp->release("download");
  h.runUntil([&] { return h.store->mediaText(account, ana, "V1").has_value(); });
  // Lets any remaining work run, so that a wrongly started V2 would show up as a second download.
  h.drain();
  EXPECT_EQ(downloads(), 1u);
  EXPECT_EQ(queuedIDs(), (std::vector<std::string>{"V2"}));

  // The next arrival starts a new worker, which reads what waited too.
  h.store->ingest(account, {withMedia("V3", ana, ana, "voice")}, "live");
  media->mediaTexts().readArriving({withMedia("V3", ana, ana, "voice")}, account);
  ASSERT_TRUE(media->mediaTexts().working());
  h.runUntil([&] { return !media->mediaTexts().working(); });
  // V1 from before the stop, then V2 and V3.
  EXPECT_EQ(downloads(), 3u);
  EXPECT_TRUE(h.store->mediaText(account, ana, "V2"));
  EXPECT_TRUE(h.store->mediaText(account, ana, "V3"));
}

// ---- The transcribe tool and the person's reading ----

TEST_F(MediaText, TheToolReadsOnceAndHidesCodes) {
  auto token = session();
  h.store->ingest(account,
                  {withMedia("V1", ana, ana, "voice", 8), withMedia("I1", group, ben, "image")},
                  "live");
  reader->replies = {MediaReading{codeText, std::string("en-US")}};

  for (int round = 0; round < 2; ++round) {
    // The second round answers from the stored reading.
    auto result = transcribe(token, anaRef, "V1");
    ASSERT_TRUE(result.ok) << result.summary;
    EXPECT_EQ(result.summary, "Transcribed a voice message in " + anaRef + ", on this computer.");
    // The language appears because the reader gave one. The photo further down has none, and there
    // the key is left out.
    EXPECT_EQ(result.data,
              JSON::object(
                  {{"chat", anaRef}, {"id", "V1"}, {"kind", "transcript"}, {"language", "en-US"}}));
    EXPECT_EQ(result.chat, JSON::object({{"text", "Your verification code is [code hidden]."}}));
    EXPECT_EQ(result.warnings,
              (std::vector<std::string>{"W_REDACTED: one-time codes were hidden"}));
  }
  // One download for both rounds. Codes are hidden again each time the stored text is handed out,
  // so the second answer carries the same warning.
  EXPECT_EQ(downloads(), 1u);

  reader->replies = {MediaReading{"Sale", std::nullopt}};
  auto photo = transcribe(token, groupRef, "I1");
  ASSERT_TRUE(photo.ok) << photo.summary;
  EXPECT_EQ(photo.summary, "Read the text in a photo in " + groupRef + ", on this computer.");
  EXPECT_EQ(photo.data, JSON::object({{"chat", groupRef}, {"id", "I1"}, {"kind", "imageText"}}));
  EXPECT_TRUE(photo.warnings.empty());

  // The person gets the text as it was stored.
  EXPECT_EQ(h.run(media->personReadMedia(ChatKey(account, ana), "V1")),
            "Your verification code is 482913.");
}

// The agent asks for a voice note the arrival worker is still reading: one
// download, one reading, one announcement, and the tool gets that reading.
TEST_F(MediaText, ATranscriptionAskedWhileTheArrivalIsReadIsTheSameReading) {
  auto token = session();
  // Long enough for the tool's request to come while the worker is still waiting for the reader.
  reader->firstTakes = std::chrono::milliseconds(100);
  // Not arrive(), which would wait until the reading was over.
  h.run(media->handle(
      Wire::Event{Wire::Event::Messages{digits, "live", {withMedia("V1", ana, ana, "voice", 4)}}}));
  ASSERT_TRUE(media->mediaTexts().working());

  auto result = transcribe(token, anaRef, "V1");
  ASSERT_TRUE(result.ok) << result.summary;
  EXPECT_EQ(result.chat, JSON::object({{"text", "hello"}}));
  h.runUntil([&] { return !media->mediaTexts().working(); });
  EXPECT_EQ(downloads(), 1u);
  EXPECT_EQ(reader->requests.size(), 1u);
  // Delivered with the result or still queued, the reading is announced once.
  std::size_t transcripts = 0;
  // Events may be handed over together with a tool's result, so the one announcement can be in
  // either place; counting both catches a duplicate as well as a loss.
  for (const auto& event : result.events)
    transcripts += event.kind == "transcript";
  for (const auto& event : media->sessions().queued(digestOf(token)))
    transcripts += event.kind == "transcript";
  EXPECT_EQ(transcripts, 1u);
}

TEST_F(MediaText, TheToolRefuses) {
  auto token = session();
  auto text = withMedia("T1", ana, ana, "text");
  text.media.reset();
  h.store->ingest(account, {text, withMedia("V1", ana, ana, "voice")}, "live");
  // The fake service still writes its file before failing, so the check for an empty folder below
  // tests a real clean-up.
  h.whatsApp->fail("download", WireError("media_expired", "gone"));

  struct Case {
    std::string chat;
    std::string id;
    ErrorCode code;
    std::string message;
  };
  // The line break in the first id comes back as a space, so an id cannot split the message into
  // lines. The photo-less T1 is refused for its kind, V1 for the failed download.
  const std::vector<Case> cases = {
      {anaRef, "NO\nPE", ErrorCode::messageUnknown, "No message NO PE in " + anaRef + "."},
      {anaRef, "T1", ErrorCode::noMedia, "Only voice messages, audio and photos can be read."},
      {anaRef, "V1", ErrorCode::noMedia, "WhatsApp no longer has this media."},
      {"c999", "V1", ErrorCode::chatUnknown, "No chat c999."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    expectFailure(transcribe(token, c.chat, c.id), c.code, c.message);
  }
  // A download that failed leaves nothing stored and nothing in the folder.
  EXPECT_FALSE(h.store->mediaText(account, ana, "V1"));
  EXPECT_TRUE(fs::is_empty(h.root / "data" / "Work"));

  // No reading of V1 was stored, so without a reader neither the tool nor the person can get one.
  build(false);
  expectFailure(transcribe(token, anaRef, "V1"), ErrorCode::unavailable,
                "This computer has no speech or text recognition Parlorix can use.");
  EXPECT_THROW(h.run(media->personReadMedia(ChatKey(account, ana), "V1")), ParlorixError);
}

TEST_F(MediaText, TheToolOnAChatNotReadable) {
  auto token = session();
  h.store->ingest(account, {withMedia("V1", ana, ana, "voice")}, "live");

  // A listed chat may be known to exist, so the refusal says that it is not readable. A hidden one
  // gets the same answer as a reference that does not exist.
  h.store->setChatRule(account, ana, Reach::listed);
  auto listed = transcribe(token, anaRef, "V1");
  ASSERT_FALSE(listed.ok);
  EXPECT_EQ(listed.error->code(), ErrorCode::notReadable);
  h.store->setChatRule(account, ana, Reach::hidden);
  expectFailure(transcribe(token, anaRef, "V1"), ErrorCode::chatUnknown, "No chat " + anaRef + ".");

  // A chat set to ask asks first, without a reason; a refusal reads nothing.
  h.store->setChatRule(account, ana, Reach::ask);
  // Started without waiting for its result, because the call stays open until the person answers.
  auto pending =
      start("parlorix_transcribe", {{"session", token}, {"chat", anaRef}, {"message", "V1"}});
  auto requests = h.person->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].kind, ApprovalRequest::Kind(ApprovalRequest::ReadKind{}));
  EXPECT_FALSE(requests[0].reason);
  h.person->answerOldest(ApprovalAnswer::deny());
  auto refused = finish(pending);
  ASSERT_FALSE(refused.ok);
  EXPECT_EQ(refused.error->code(), ErrorCode::notReadable);
  // Covers all three refusals: neither the listed, the hidden nor the denied request fetched any
  // media.
  EXPECT_EQ(downloads(), 0u);
  EXPECT_TRUE(reader->requests.empty());
}

}  // namespace
}  // namespace parlorix::testing
