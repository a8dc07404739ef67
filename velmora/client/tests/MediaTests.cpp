/*
 * Exercises uploads, downloads, deletions, the media connection query and retry notifications
 * against fake HTTPS hosts and a fake server. A test registers hosts with useMediaHosts, puts
 * sealed files in host.files and queues scripted answers, which are used up one per request before
 * the stored files are served. The recorded requests show which host was asked and how often, and
 * w.clock.delays shows how long the client meant to wait. Damaged inputs are made by changing one
 * part of a valid file or message, so that a single check can be held responsible.
 */
#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

#include "velmora/client/MediaTransfers.hpp"
#include "velmora/client/tests/TestMacros.hpp"
#include "velmora/testsupport/FakeMediaHost.hpp"
#include "velmora/testsupport/TestWorld.hpp"
#include "velmora/util/Base64.hpp"
#include "waE2E/WAWebProtobufsE2E.pb.h"

namespace velmora {
namespace {

using namespace testsupport;
using boost::asio::awaitable;
namespace asio = boost::asio;
using Bytes = std::vector<std::uint8_t>;

// The bytes run 7, 38, 69 and so on modulo 256 and repeat after 256. A 16-byte cipher block that
// is lost or moved to the next place therefore changes the content, which a file of equal bytes
// would hide.
Bytes pattern(std::size_t size) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i)
    out[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return out;
}

std::string text(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Describes the sealed file truthfully. Tests that need a bad message change a field of the
// result.
WAWebProtobufsE2E::ImageMessage imageOf(const SealedMedia& sealed, const std::string& path) {
  WAWebProtobufsE2E::ImageMessage image;
  image.set_directpath(path);
  image.set_mediakey(text(sealed.mediaKey));
  image.set_filesha256(text(sealed.fileSHA256));
  image.set_fileencsha256(text(sealed.fileEncSHA256));
  return image;
}

// Uploads a video, checks what was sent, and downloads it again using nothing but the upload's
// response. An empty document, Messenger mode and a refused upload follow.
TEST(MediaTransfer, UploadedVideoHasTheFormatsLengthsAndComesBackWhole) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex);
    FakeMediaHost host(ex);
    useMediaHosts(w, {&host});
    const Bytes video = pattern(100'000);
    const UploadResponse up = co_await w.client->Upload(Context(), video, MediaVideo);
    CO_REQUIRE(host.requests.size() == 1);
    const auto& post = host.requests[0];
    // The token is the hash of the encrypted file, not of the video, in the URL alphabet because
    // it also stands in the path.
    const std::string token = util::base64Encode(up.FileEncSHA256, util::Base64Alphabet::URL);
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.path, "/mms/video/" + token);
    // Sorted keys, escaped values.
    EXPECT_EQ(post.rawQuery.substr(0, 5), "auth=");
    // Plus, slash and equals sign have a meaning of their own in a query, so this value comes
    // through whole only if it was escaped.
    EXPECT_EQ(post.query.at("auth"), "auth+/=");
    EXPECT_EQ(post.query.at("token"), token);
    EXPECT_EQ(post.headers.at("origin"), "https://web.whatsapp.com");
    EXPECT_EQ(post.headers.at("referer"), "https://web.whatsapp.com/");
    EXPECT_EQ(post.headers.count("user-agent"), 0u);
    // 100,000 is a multiple of 16, so the padding takes a whole extra block: 100,000 + 16 + 10
    // bytes of MAC = 100,026.
    EXPECT_EQ(post.body.size(), 100'026u);
    EXPECT_EQ(fakeSHA256(post.body), up.FileEncSHA256);
    EXPECT_EQ(up.FileSHA256, fakeSHA256(video));
    EXPECT_EQ(up.FileLength, 100'000u);
    // The test helper decrypts the body with the returned key, so an upload whose key does not fit
    // its own ciphertext fails here.
    EXPECT_EQ(openMedia(post.body, up.MediaKey, MediaVideo), video);
    EXPECT_EQ(up.StreamingSidecar.size(), 20u);
    // The sidecar is worked out again from the stored body and the key. The length is checked
    // separately, so two empty sidecars could not pass as equal.
    EXPECT_EQ(up.StreamingSidecar, expectedSidecar(post.body, up.MediaKey));
    EXPECT_EQ(up.Handle, "h-1");
    EXPECT_EQ(up.ObjectID, "o-1");

    WAWebProtobufsE2E::VideoMessage message;
    message.set_directpath(up.DirectPath);
    message.set_mediakey(text(up.MediaKey));
    message.set_filesha256(text(up.FileSHA256));
    message.set_fileencsha256(text(up.FileEncSHA256));
    auto whole = std::make_shared<WAWebProtobufsE2E::Message>();
    *whole->mutable_videomessage() = message;
    const Bytes back = co_await w.client->DownloadAny(Context(), whole);
    EXPECT_EQ(back, video);
    CO_REQUIRE(host.requests.size() == 2);
    EXPECT_EQ(host.requests[1].method, "GET");
    // The download names the file by the same hash that served as the upload's token.
    EXPECT_EQ(host.requests[1].query.at("hash"), token);
    EXPECT_EQ(host.requests[1].query.at("mms-type"), "video");
    EXPECT_EQ(host.requests[1].query.at("ccb"), "11-4");
    EXPECT_TRUE(host.requests[1].query.contains("__wa-mms"));

    // An empty document is one block of padding and the MAC, no sidecar.
    const UploadResponse empty = co_await w.client->Upload(Context(), {}, MediaDocument);
    EXPECT_EQ(host.requests.back().body.size(), 26u);
    EXPECT_EQ(host.requests.back().path.substr(0, 14), "/mms/document/");
    EXPECT_EQ(empty.FileSHA256, fakeSHA256({}));
    // The sidecar was present for the video and must be empty for a document.
    EXPECT_TRUE(empty.StreamingSidecar.empty());

    // Messenger mode: the last host, its own prefix, voice notes as "ptt".
    FakeMediaHost last(ex);
    // Both hosts are offered, so the single request on the second one shows that Messenger mode
    // does not start with the first.
    useMediaHosts(w, {&host, &last});
    w.client->MessengerConfig = velmora::MessengerConfig{"agent", "", ""};
    co_await w.client->Upload(Context(), pattern(10), MediaAudio);
    CO_REQUIRE(last.requests.size() == 1);
    EXPECT_EQ(last.requests[0].path.substr(0, 17), "/wa-msgr/mms/ptt/");
    // Back to ordinary mode, or the next upload would go to the other host and never meet the
    // answer scripted below.
    w.client->MessengerConfig.reset();

    host.script.push_back({413, {}, "too large"});
    std::exception_ptr failed =
        co_await failureOf(w.client->Upload(Context(), pattern(10), MediaImage));
    // The failure reaches the caller although a second host is registered.
    EXPECT_EQ(errorText(failed), "upload failed with status code 413");
  });
}

// A file reported gone ends the search, while a server error moves on to the next host. The second
// host has the file, so asking it would have succeeded in the first part too.
TEST(MediaTransfer, HostLoopStopsOnGoneFilesAndMovesOnOtherwise) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex);
    FakeMediaHost first(ex);
    FakeMediaHost second(ex);
    useMediaHosts(w, {&first, &second});
    const Bytes photo = pattern(5000);
    const SealedMedia sealed = sealMedia(photo, MediaImage);
    second.files["/v/photo"] = sealed.stored;

    first.script.push_back({404, {}, ""});
    std::exception_ptr failure =
        co_await failureOf(w.client->Download(Context(), imageOf(sealed, "/v/photo?ccb=1")));
    EXPECT_TRUE(isError(failure, ErrMediaDownloadFailedWith404));
    // 404 and 410 are separate errors, and a test for one must not match the other.
    EXPECT_FALSE(isError(failure, ErrMediaDownloadFailedWith410));
    EXPECT_TRUE(second.requests.empty());

    first.script.push_back({500, {}, ""});
    const Bytes got = co_await w.client->Download(Context(), imageOf(sealed, "/v/photo?ccb=1"));
    EXPECT_EQ(got, photo);
    // One request for each of the two downloads: the host that returned 500 was not asked again
    // before moving on.
    EXPECT_EQ(first.requests.size(), 2u);
    EXPECT_EQ(second.requests.size(), 1u);
    EXPECT_EQ(w.log->containing("trying with next host"), 1u);
  });
}

// The media connection is asked for with the caller's context: every
// reference the download took to it is given back once, so a value it
// carries is still held by the caller's context alone, no more and no less.
TEST(MediaTransfer, ADownloadGivesBackEveryHoldOnItsContext) {
  // The expected count of 2 is the local pointer plus the one inside ctx. A larger count after the
  // download would mean a hold that was kept, a smaller one a hold given back twice.
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex);
    FakeMediaHost host(ex);
    useMediaHosts(w, {&host});
    const Bytes photo = pattern(300);
    const SealedMedia sealed = sealMedia(photo, MediaImage);
    host.files["/v/held"] = sealed.stored;
    auto carried = std::make_shared<int>(7);
    const Context ctx = Context().withValue(carried);
    // The second round shows that holds do not add up over repeated downloads with the same
    // context.
    for (int round = 0; round < 2; ++round) {
      const Bytes got = co_await w.client->Download(ctx, imageOf(sealed, "/v/held?x"));
      EXPECT_EQ(got, photo);
      EXPECT_EQ(carried.use_count(), 2) << "round " << round;
      // Looking the value up takes a hold for the length of the expression, so it comes after the
      // count is read.
      EXPECT_EQ(ctx.value<int>(), carried);
    }
  });
}

TEST(MediaTransfer, BusyHostIsRetriedWithGrowingOrAskedWaits) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex);
    FakeMediaHost host(ex);
    useMediaHosts(w, {&host});
    const SealedMedia sealed = sealMedia(pattern(100), MediaImage);
    host.files["/v/p"] = sealed.stored;
    // Five refusals use up the five attempts the client makes. Between five attempts there are
    // four waits, of 1, 2, 3 and 4 seconds.
    for (int i = 0; i < 5; ++i)
      host.script.push_back({503, {}, ""});
    std::exception_ptr failure =
        co_await failureOf(w.client->Download(Context(), imageOf(sealed, "/v/p?x=1")));
    EXPECT_EQ(errorText(failure),
              "failed to download media from last host: download failed with status code 503");
    EXPECT_EQ(host.requests.size(), 5u);
    const std::vector<Duration> waits{std::chrono::seconds(1), std::chrono::seconds(2),
                                      std::chrono::seconds(3), std::chrono::seconds(4)};
    // Compares the whole list, so an extra wait after the last attempt would fail as well.
    EXPECT_EQ(w.clock.delays, waits);

    // The host's own wait, in seconds or as a date, wins over the default.
    w.clock.delays.clear();
    host.script.push_back({503, {{"Retry-After", "7"}}, ""});
    // The first refusal asks for 7 seconds and gets them. The second asks for something
    // unreadable, so the default for a second wait applies, which is 2 seconds and not 1. The
    // script is then empty and the stored file is served.
    host.script.push_back({429, {{"Retry-After", "not a time"}}, ""});
    const Bytes got = co_await w.client->Download(Context(), imageOf(sealed, "/v/p?x=1"));
    EXPECT_EQ(got, pattern(100));
    const std::vector<Duration> asked{std::chrono::seconds(7), std::chrono::seconds(2)};
    EXPECT_EQ(w.clock.delays, asked);
  });
}

// Gives each kind of damage to both hosts and checks two things: the error it ends with, and
// whether the client found it worth asking the second host.
TEST(MediaTransfer, DamagedFilesFailWithTheirOwnErrors) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex);
    FakeMediaHost first(ex);
    FakeMediaHost second(ex);
    useMediaHosts(w, {&first, &second});
    const Bytes photo = pattern(3000);
    const SealedMedia sealed = sealMedia(photo, MediaImage);
    Bytes tamperedMAC = sealed.stored;
    // The MAC sits at the end of the stored file, so flipping one bit of the last byte breaks it
    // and leaves the ciphertext alone.
    tamperedMAC.back() ^= 1;
    struct Case {
      const char* name;
      Bytes stored;
      std::function<void(WAWebProtobufsE2E::ImageMessage&)> change;
      const Error* want;
      // Tells the failures that another host might cure from those that end the download at the
      // first host.
      bool secondHostAsked;
    };
    // Both plaintext hash cases stop at the first host: the encrypted file was the one asked for,
    // so another copy would decrypt to the same bytes. A missing plaintext hash counts as a
    // mismatch and does not skip the check. Without a ciphertext hash the file is taken as
    // unencrypted, and the stored ciphertext then fails against the hash of the photo.
    const std::vector<Case> cases{
        // The ciphertext hash is taken over the tampered file, so only the
        // MAC can tell.
        {"mac", tamperedMAC, [&](auto& m) { m.set_fileencsha256(text(fakeSHA256(tamperedMAC))); },
         &ErrInvalidMediaHMAC, true},
        {"plaintext hash", sealed.stored, [](auto& m) { m.set_filesha256(std::string(32, 'x')); },
         &ErrInvalidMediaSHA256, false},
        {"no plaintext hash", sealed.stored, [](auto& m) { m.clear_filesha256(); },
         &ErrInvalidMediaSHA256, false},
        {"ciphertext hash", sealed.stored,
         [](auto& m) { m.set_fileencsha256(std::string(32, 'y')); }, &ErrInvalidMediaEncSHA256,
         true},
        {"too short", Bytes(10, 1),
         [](auto& m) { m.set_fileencsha256(text(fakeSHA256(Bytes(10, 1)))); }, &ErrTooShortFile,
         true},
        {"unencrypted", sealed.stored, [](auto& m) { m.clear_fileencsha256(); },
         &ErrInvalidUnencryptedMediaSHA256, true},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      first.files["/v/f"] = c.stored;
      second.files["/v/f"] = c.stored;
      // The requests of the previous case must go, since the counts below are per case.
      first.requests.clear();
      second.requests.clear();
      auto message = imageOf(sealed, "/v/f?a=b");
      c.change(message);
      std::exception_ptr failure = co_await failureOf(w.client->Download(Context(), message));
      EXPECT_TRUE(isError(failure, *c.want)) << errorText(failure);
      EXPECT_EQ(first.requests.size(), 1u);
      EXPECT_EQ(second.requests.size(), c.secondHostAsked ? 1u : 0u);
    }

    // Checked before any request.
    auto shortHash = imageOf(sealed, "/v/f?a=b");
    shortHash.set_fileencsha256(std::string(31, 'z'));
    first.requests.clear();
    // A hash of 31 bytes could match no file, so it is refused before a host is asked.
    std::exception_ptr failure = co_await failureOf(w.client->Download(Context(), shortHash));
    EXPECT_NE(errorText(failure).find("invalid checksum length: expected 32, got 31"),
              std::string::npos);
    EXPECT_TRUE(first.requests.empty());
    failure = co_await failureOf(w.client->Download(Context(), imageOf(sealed, "v/f")));
    EXPECT_EQ(errorText(failure), "media download path does not start with slash: v/f");
    // An empty message has no attachment to choose, and DownloadAny says so with its own error.
    failure = co_await failureOf(
        w.client->DownloadAny(Context(), std::make_shared<WAWebProtobufsE2E::Message>()));
    EXPECT_TRUE(isError(failure, ErrNothingDownloadableFound));
  });
}

TEST(MediaTransfer, BrokenPaddingAndCancellation) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex);
    FakeMediaHost first(ex);
    FakeMediaHost second(ex);
    useMediaHosts(w, {&first, &second});
    Bytes block(16, 0);
    // The last byte gives the length of the padding. 17 is one more than the 16 bytes there are,
    // so removing the padding would reach before the start of the data.
    block.back() = 17;
    // The last argument keeps the block as it is, with no padding of its own, so the decrypted
    // data ends in the 17. The hashes and the MAC fit the file, and the failure comes as late as
    // the padding.
    const SealedMedia broken = sealMedia(block, MediaImage, false);
    first.files["/v/b"] = broken.stored;
    second.files["/v/b"] = broken.stored;
    auto failure = co_await failureOf(w.client->Download(Context(), imageOf(broken, "/v/b?x")));
    EXPECT_EQ(errorText(failure),
              "failed to download media from last host: failed to decrypt file: padding is "
              "greater then the length: 17 / 16");

    // A cancelled wait ends the download at once; no further host is asked.
    const SealedMedia sealed = sealMedia(pattern(64), MediaImage);
    second.files["/v/c"] = sealed.stored;
    // The long wait keeps the client idle when the cancellation arrives. The second host has the
    // file, so a client that merely cut the wait short would be seen asking it.
    first.script.push_back({503, {{"Retry-After", "1000"}}, ""});
    auto cancellable = Context().withCancel();
    const auto cancel = cancellable.second;
    // A timer outside the client's clock cancels after 100 ms, while the download below is
    // suspended in its wait.
    asio::steady_timer timer(ex, std::chrono::milliseconds(100));
    timer.async_wait([cancel](boost::system::error_code) { cancel(); });
    const auto start = std::chrono::steady_clock::now();
    // The second host was already asked for the file with the broken padding, so the count is
    // compared with this value and not with zero.
    const auto requestsBefore = second.requests.size();
    failure = co_await failureOf(w.client->Download(cancellable.first, imageOf(sealed, "/v/c?x")));
    EXPECT_TRUE(isError(failure, ErrCanceled)) << errorText(failure);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(second.requests.size(), requestsBefore);
  });
}

// Two refusals that do not depend on the file's content: a host whose certificate is not trusted,
// and a body longer than the client accepts.
TEST(MediaTransfer, UntrustedOrOversizedAnswersAreRefused) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex);
    FakeMediaHost host(ex);
    useMediaHosts(w, {&host});
    // The system's store does not know the test authority.
    w.client->mediaHTTP->setTrustedCertificates(std::nullopt);
    const SealedMedia sealed = sealMedia(pattern(10), MediaImage);
    host.files["/v/p"] = sealed.stored;
    std::exception_ptr failure =
        co_await failureOf(w.client->Download(Context(), imageOf(sealed, "/v/p?x")));
    EXPECT_TRUE(failure);
    // The connection is given up before the request is written, so the host never learns which
    // file was wanted.
    EXPECT_TRUE(host.requests.empty());

    // A body past the client's limit fails however much the host sends.
    w.client->mediaHTTP->setTrustedCertificates(testMediaCA());
    w.client->mediaHTTP->MaxBodyBytes = 1000;
    host.files["/v/big"] = Bytes(5000, 7);
    auto big = imageOf(sealed, "/v/big?x");
    // The hash fits the 5000 bytes, so the size limit is the one thing left to refuse them.
    big.set_fileencsha256(text(fakeSHA256(Bytes(5000, 7))));
    failure = co_await failureOf(w.client->Download(Context(), big));
    EXPECT_NE(errorText(failure).find("is larger than 1000 bytes"), std::string::npos)
        << errorText(failure);
    // Asking again would get the same answer: one request.
    EXPECT_EQ(std::count_if(host.requests.begin(), host.requests.end(),
                            [](const auto& r) { return r.path == "/v/big"; }),
              1);
  });
}

// Covers a call with nothing to delete, a full deletion and one that the host refuses.
TEST(MediaTransfer, DeletionNamesTheFileWithoutItsQuery) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex);
    FakeMediaHost host(ex);
    useMediaHosts(w, {&host});
    // Without a path, hash or handle there is no file to name. The call returns without a request
    // and without an error.
    co_await w.client->DeleteMedia(Context(), MediaHistory, "", {}, "");
    EXPECT_TRUE(host.requests.empty());
    w.device->CompanionMetaNonce = "nonce";
    // Bytes of 0xfb encode to the two characters in which the alphabets differ: the first six bits
    // are 62 and the next six 63. In the standard alphabet the token would hold slashes and split
    // the path.
    const Bytes hash(32, 0xfb);
    co_await w.client->DeleteMedia(Context(), MediaHistory, "/v/t62/abc?ccb=9", hash, "handle");
    CO_REQUIRE(host.requests.size() == 1);
    const auto& del = host.requests[0];
    const std::string token = util::base64Encode(hash, util::Base64Alphabet::URL);
    EXPECT_EQ(del.method, "DELETE");
    EXPECT_EQ(del.path, "/mms/md-msg-hist/" + token);
    // The query ?ccb=9 is cut off before the path is encoded, so only the ten characters of
    // /v/t62/abc go in.
    EXPECT_EQ(del.query.at("d_md"),
              util::base64Encode(Bytes{'/', 'v', '/', 't', '6', '2', '/', 'a', 'b', 'c'},
                                 util::Base64Alphabet::URL, false));
    EXPECT_EQ(del.query.at("e_handle"), "handle");
    EXPECT_EQ(del.query.at("auth"), "auth+/=");
    EXPECT_EQ(del.headers.at("companion_user_secret"), "nonce");
    host.script.push_back({500, {}, ""});
    std::exception_ptr failure =
        co_await failureOf(w.client->DeleteMedia(Context(), MediaHistory, "/v/x", hash, ""));
    EXPECT_EQ(errorText(failure), "media delete failed with status code 500");
    // The device still has its nonce, but this call passes no handle, and the secret is left out
    // with it.
    EXPECT_EQ(host.requests.back().headers.count("companion_user_secret"), 0u);
  });
}

// Counts the queries that reach the server to show when a media connection is shared, reused or
// asked for again. Malformed answers come after that, and last an answer with a child of an
// unknown kind.
TEST(MediaConn, OneQueryServesTogetherAndTheLifetimeDecidesTheNext) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    using namespace asio::experimental::awaitable_operators;
    ClientWorld w(ex);
    CO_REQUIRE(co_await w.login());
    int queries = 0;
    answerMediaConn(w.server, {"a.example", "b.example"}, "tok", 3600, &queries);
    // The && operator runs both refreshes side by side. The second one finds a query already under
    // way or its result, so the server is asked once and both get the same object.
    auto both = w.client->mediaTransfers().refreshConn(Context(), false) &&
                w.client->mediaTransfers().refreshConn(Context(), false);
    auto [one, two] = co_await std::move(both);
    EXPECT_EQ(queries, 1);
    EXPECT_EQ(one, two);
    CO_REQUIRE(one);
    EXPECT_EQ(one->Auth, "tok");
    EXPECT_EQ(one->TTL, 3600);
    EXPECT_EQ(one->AuthTTL, 21600);
    EXPECT_EQ(one->MaxBuckets, 12);
    CO_REQUIRE(one->Hosts.size() == 2);
    EXPECT_EQ(one->Hosts[1].Hostname, "b.example");
    const auto request = w.server.sent("iq", "w:m").back();
    EXPECT_EQ(request.attr("type"), "set");
    EXPECT_TRUE(request.child("media_conn"));

    // With a lifetime of 0 the connection has expired once a second has passed. The forced refresh
    // is query 2, and the unforced one after the wait has to be query 3. Had the old lifetime of
    // 3600 still counted, it would have stayed at 2.
    answerMediaConn(w.server, {"a.example"}, "tok", 0, &queries);
    co_await w.client->mediaTransfers().refreshConn(Context(), true);
    co_await w.pass(std::chrono::seconds(1));
    co_await w.client->mediaTransfers().refreshConn(Context(), false);
    EXPECT_EQ(queries, 3);

    struct Case {
      const char* name;
      std::function<WireNode(const WireNode&)> answer;
      std::string error;
    };
    const std::vector<Case> cases{
        {"error child",
         [](const WireNode& iq) { return FakeServer::result(iq, {WireNode("error")}); },
         "failed to query media connections: unexpected child tag"},
        {"no children", [](const WireNode& iq) { return FakeServer::result(iq); },
         "failed to query media connections: unexpected child tag"},
        {"no max_buckets",
         [](const WireNode& iq) {
           return FakeServer::result(
               iq, {WireNode("media_conn", {{"auth", "a"}, {"ttl", "1"}, {"auth_ttl", "1"}})});
         },
         "failed to parse media connections: "},
        {"host without name",
         [](const WireNode& iq) {
           return FakeServer::result(
               iq, {WireNode("media_conn",
                             {{"auth", "a"}, {"ttl", "1"}, {"auth_ttl", "1"}, {"max_buckets", "1"}},
                             std::vector<WireNode>{WireNode("host")})});
         },
         "failed to parse media connection host: "},
    };
    // The expected texts are compared as prefixes, since the parse errors go on with details of
    // the attribute that was missing.
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      w.server.answers[{"w:m", "set"}] = [&c](const WireNode& iq, FakeServer::Connection&) {
        return c.answer(iq);
      };
      std::exception_ptr failure =
          co_await failureOf(w.client->mediaTransfers().refreshConn(Context(), true));
      EXPECT_EQ(errorText(failure).substr(0, c.error.size()), c.error);
      // Nothing from a malformed answer may be cached, and the connection stored before these
      // cases has expired.
      EXPECT_FALSE(w.client->mediaTransfers().connCache().current());
    }

    w.server.answers[{"w:m", "set"}] = [](const WireNode& iq, FakeServer::Connection&) {
      return FakeServer::result(
          iq,
          {WireNode("media_conn",
                    {{"auth", "a"}, {"ttl", "60"}, {"auth_ttl", "1"}, {"max_buckets", "1"}},
                    std::vector<WireNode>{WireNode("host", {{"hostname", "a"}}), WireNode("other"),
                                          WireNode("host", {{"hostname", "b"}})})});
    };
    // Not forced, but no connection is current, so the server is asked. The unknown child between
    // the two hosts costs a warning and no more: both hosts are kept, in their order.
    const auto mixed = co_await w.client->mediaTransfers().refreshConn(Context(), false);
    CO_REQUIRE(mixed->Hosts.size() == 2);
    EXPECT_EQ(mixed->Hosts[0].Hostname, "a");
    EXPECT_EQ(mixed->Hosts[1].Hostname, "b");
    EXPECT_EQ(w.log->containing("Unexpected child in media_conn element"), 1u);
    co_await w.shutdown();
  });
}

// Hands notifications straight to the handler, so no login is needed. Two are well formed and
// become events, and three lack something and end as warnings.
TEST(MediaRetry, NotificationsBecomeEventsOrWarnings) {
  runWorld([](asio::any_io_executor ex) -> awaitable<void> {
    ClientWorld w(ex, std::nullopt);
    using binary::AttrMap;
    using binary::NodeList;
    const JID chat = types::NewJID("1555", types::DefaultUserServer);
    const Node rmr("rmr", AttrMap{{"jid", chat}, {"from_me", "true"}});
    const Node encrypt("encrypt", {},
                       NodeList{Node("enc_p", {}, Bytes{1, 2, 3}), Node("enc_iv", {}, Bytes{9})});
    auto notification = [](NodeList children) {
      return Node("notification",
                  AttrMap{{"id", "M1"}, {"t", "1700000000"}, {"type", "mediaretry"}},
                  std::move(children));
    };
    const Node plain = notification({rmr, encrypt});
    // Carries an error and encrypted data together. The error decides: the event has the code, and
    // its ciphertext stays empty.
    const Node failed = notification({rmr, Node("error", AttrMap{{"code", "2"}}), encrypt});
    co_await w.client->mediaTransfers().handleRetryNotification(Context(), plain);
    co_await w.client->mediaTransfers().handleRetryNotification(Context(), failed);
    const auto events = w.events.all<types::events::MediaRetry>();
    CO_REQUIRE(events.size() == 2);
    EXPECT_EQ(events[0].Ciphertext, (Bytes{1, 2, 3}));
    EXPECT_EQ(events[0].IV, Bytes{9});
    EXPECT_EQ(events[0].MessageID, "M1");
    EXPECT_EQ(events[0].ChatID, chat);
    EXPECT_TRUE(events[0].FromMe);
    EXPECT_FALSE(events[0].Error);
    CO_REQUIRE(events[1].Error);
    EXPECT_EQ(events[1].Error->Code, 2);
    EXPECT_TRUE(events[1].Ciphertext.empty());

    // In turn these lack the rmr element, the IV and the from_me attribute. The second warning can
    // name the message, M1.
    const std::vector<std::pair<Node, std::string>> bad{
        {notification({encrypt}), "missing <rmr> element in retry notification"},
        {notification({rmr, Node("encrypt", {}, NodeList{Node("enc_p", {}, Bytes{1})})}),
         "missing <enc_iv> element in retry notification M1"},
        {notification({Node("rmr", AttrMap{{"jid", chat}}), encrypt}),
         "missing attributes in <rmr> tag: "},
    };
    for (const auto& [node, error] : bad) {
      // A malformed notification must not throw out of the handler, as the loop goes on to the
      // next one. It is told apart by its own warning.
      co_await w.client->mediaTransfers().handleRetryNotification(Context(), node);
      EXPECT_EQ(w.log->containing("Failed to parse media retry notification: " + error), 1u)
          << error;
    }
    // Still the two events from the well-formed notifications, so none of the bad ones was passed
    // on half filled.
    EXPECT_EQ(w.events.count<types::events::MediaRetry>(), 2u);
  });
}

}  // namespace
}  // namespace velmora
