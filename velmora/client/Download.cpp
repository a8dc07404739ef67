// Downloading attachments from the media hosts: the host loop, the retries
// on one host, and the checks of hashes and MAC before decryption.
#include <openssl/crypto.h>

#include <algorithm>
#include <ctime>

#include "velmora/client/Client.hpp"
#include "velmora/client/MediaCrypto.hpp"
#include "velmora/client/MediaTransfers.hpp"
#include "velmora/socket/Constants.hpp"
#include "velmora/util/Base64.hpp"
#include "velmora/util/Format.hpp"
#include "velmora/util/cbcutil/CBC.hpp"
#include "waE2E/WAWebProtobufsE2E.pb.h"

namespace velmora {

namespace asio = boost::asio;

namespace {

constexpr int MaxDownloadAttempts = 5;

// The wait a "Retry-After" header asks for: a number of seconds or an HTTP
// date; none when it is empty or unreadable.
std::optional<Duration> retryAfter(const std::string& value, Time now) {
  if (value.empty()) return std::nullopt;
  if (std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isdigit(c); })) {
    if (value.size() > 9) return std::nullopt;
    return std::chrono::seconds(std::stoll(value));
  }
  std::tm tm{};
  const char* end = strptime(value.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  if (!end || *end != '\0') return std::nullopt;
  const Time at = std::chrono::system_clock::from_time_t(timegm(&tm));
  return std::chrono::duration_cast<Duration>(at - now);
}

bool isCancellation(const std::exception_ptr& error) {
  return isError(error, ErrCanceled) || isError(error, ErrDeadlineExceeded);
}

bool shouldRetryMediaDownload(const std::exception_ptr& error) {
  if (isCancellation(error)) return false;
  if (asError<MediaNetworkError>(error)) return true;
  if (errorText(error).starts_with("stream error:")) return true;
  if (const auto* http = asError<DownloadHTTPError>(error)) {
    const int status = http->Response.StatusCode;
    return status == 429 || status == 502 || status == 503 || status == 504;
  }
  return false;
}

}  // namespace

std::shared_ptr<MediaHTTP> MediaTransfers::http() {
  if (!client_.mediaHTTP) client_.mediaHTTP = std::make_shared<MediaHTTP>(client_.executor_);
  return client_.mediaHTTP;
}

std::vector<std::pair<std::string, std::string>> MediaTransfers::headers(bool withUserAgent) const {
  std::vector<std::pair<std::string, std::string>> headers{
      {"Origin", std::string(socket::Origin)}, {"Referer", std::string(socket::Origin) + "/"}};
  if (withUserAgent) {
    const std::string agent =
        client_.MessengerConfig ? client_.MessengerConfig->UserAgent : client_.UserAgent;
    if (!agent.empty()) headers.emplace_back("User-Agent", agent);
  }
  return headers;
}

asio::awaitable<binary::Bytes> Client::DownloadAny(
    Context ctx, std::shared_ptr<const WAWebProtobufsE2E::Message> msg) {
  if (!msg) throw ErrNothingDownloadableFound;
  if (msg->has_imagemessage()) co_return co_await Download(ctx, msg->imagemessage());
  if (msg->has_videomessage()) co_return co_await Download(ctx, msg->videomessage());
  if (msg->has_audiomessage()) co_return co_await Download(ctx, msg->audiomessage());
  if (msg->has_documentmessage()) co_return co_await Download(ctx, msg->documentmessage());
  if (msg->has_stickermessage()) co_return co_await Download(ctx, msg->stickermessage());
  throw ErrNothingDownloadableFound;
}

asio::awaitable<binary::Bytes> MediaTransfers::download(Context ctx, DownloadableMessage msg) {
  if (msg.Type.empty())
    throw Error(util::format("%s %s", ErrUnknownMediaType.text(), msg.TypeName),
                std::make_exception_ptr(ErrUnknownMediaType));
  if (msg.DirectPath.empty()) throw ErrNoURLPresent;
  // Without a hash of the stored file the file counts as unencrypted, and
  // any key is ignored.
  binary::Bytes mediaKey;
  if (!msg.FileEncSHA256.empty()) mediaKey = std::move(msg.MediaKey);
  const std::string mmsType = mediaTypeToMMSType(msg.Type);
  co_return co_await downloadWithPath(ctx, std::move(msg.DirectPath), std::move(msg.FileEncSHA256),
                                      std::move(msg.FileSHA256), std::move(mediaKey),
                                      std::move(msg.Type), mmsType);
}

asio::awaitable<binary::Bytes> MediaTransfers::downloadWithPath(
    Context ctx, std::string directPath, binary::Bytes encFileHash, binary::Bytes fileHash,
    binary::Bytes mediaKey, MediaType mediaType, std::string mmsType) {
  // So that a file without a plaintext hash always fails its last check.
  if (fileHash.empty()) fileHash.assign(32, 0);
  if (directPath.empty() || directPath[0] != '/')
    throw Error(util::format("media download path does not start with slash: %s", directPath));
  if (mmsType.empty()) mmsType = mediaTypeToMMSType(mediaType);
  const std::shared_ptr<const MediaConn> conn = co_await currentConn(ctx);
  if (conn->Hosts.empty()) throw Error("failed to download media: no media hosts");
  const std::string encoded =
      util::base64Encode(encFileHash, util::Base64Alphabet::URL, /*padded=*/true);
  for (std::size_t i = 0; i < conn->Hosts.size(); ++i) {
    // The direct path carries its own query part; the rest is appended to it.
    const std::string url =
        util::format("https://%s%s&hash=%s&mms-type=%s&__wa-mms=", conn->Hosts[i].Hostname,
                     directPath, encoded, mmsType);
    std::exception_ptr failure;
    try {
      co_return co_await downloadAndDecrypt(ctx, url, mediaKey, mediaType, encFileHash, fileHash);
    } catch (...) {
      failure = std::current_exception();
    }
    const auto* http = asError<DownloadHTTPError>(failure);
    if (isError(failure, ErrInvalidMediaSHA256) || isCancellation(failure) ||
        (http && (http->Response.StatusCode == 403 || http->Response.StatusCode == 404 ||
                  http->Response.StatusCode == 410)))
      std::rethrow_exception(failure);
    if (i + 1 == conn->Hosts.size())
      throw util::errorf("failed to download media from last host: %w", failure);
    client_.Log->Warnf("Failed to download media: %s, trying with next host...", failure);
  }
  throw Error("failed to download media: no media hosts");
}

asio::awaitable<binary::Bytes> MediaTransfers::downloadAndDecrypt(Context ctx, std::string url,
                                                                  binary::Bytes mediaKey,
                                                                  MediaType mediaType,
                                                                  binary::Bytes encFileHash,
                                                                  binary::Bytes fileHash) {
  const MediaKeys keys = getMediaKeys(mediaKey, mediaType);
  binary::Bytes file = co_await downloadPossiblyEncryptedMediaWithRetries(ctx, url, encFileHash);
  if (mediaKey.empty() && encFileHash.empty()) {
    if (fileHash.size() != 32 || sha256(file) != fileHash) throw ErrInvalidUnencryptedMediaSHA256;
    co_return file;
  }
  if (file.size() <= MediaMACLength) throw ErrTooShortFile;
  const std::span<const std::uint8_t> mac(file.data() + file.size() - MediaMACLength,
                                          MediaMACLength);
  const std::span<const std::uint8_t> ciphertext(file.data(), file.size() - MediaMACLength);
  if (!validMediaMAC(keys.iv, ciphertext, keys.macKey, mac)) throw ErrInvalidMediaHMAC;
  file.resize(file.size() - MediaMACLength);
  binary::Bytes plaintext;
  try {
    plaintext = util::cbcutil::Decrypt(keys.cipherKey, keys.iv, std::move(file));
  } catch (...) {
    throw util::errorf("failed to decrypt file: %w", std::current_exception());
  }
  if (fileHash.size() != 32 || sha256(plaintext) != fileHash) throw ErrInvalidMediaSHA256;
  co_return plaintext;
}

asio::awaitable<binary::Bytes> MediaTransfers::downloadPossiblyEncryptedMediaWithRetries(
    Context ctx, std::string url, binary::Bytes encFileHash) {
  for (int attempt = 1;; ++attempt) {
    std::exception_ptr failure;
    try {
      co_return co_await downloadMedia(ctx, url, encFileHash);
    } catch (...) {
      failure = std::current_exception();
    }
    if (attempt == MaxDownloadAttempts || !shouldRetryMediaDownload(failure))
      std::rethrow_exception(failure);
    Duration delay = std::chrono::seconds(attempt);
    if (const auto* http = asError<DownloadHTTPError>(failure)) {
      if (auto asked = retryAfter(http->Response.header("Retry-After"), client_.timing_->wallNow()))
        delay = *asked;
    }
    client_.Log->Warnf("Failed to download media due to network error: %v, retrying in %s...",
                       failure, util::durationString(delay));
    if (!co_await sleepFor(client_.timing_->realDelay(std::max(delay, Duration(0))), ctx))
      std::rethrow_exception(ctx.err());
  }
}

asio::awaitable<binary::Bytes> MediaTransfers::downloadMedia(Context ctx, std::string url,
                                                             binary::Bytes encFileHash) {
  // An encrypted file's hash is checked before anything is fetched.
  if (!encFileHash.empty() && encFileHash.size() != 32)
    throw Error(util::format("invalid checksum length: expected 32, got %d", encFileHash.size()));
  MediaRequest request;
  request.URL = url;
  request.Headers = headers(true);
  binary::Bytes body;
  // Room for the announced length up front, so the body is never copied
  // while it grows; the client's body limit bounds what is believed.
  const std::uint64_t limit = http()->MaxBodyBytes;
  request.OnHeader = [&body, limit](const HTTPResponse& head) {
    const std::string length = head.header("Content-Length");
    if (length.empty() || length.size() > 19 ||
        !std::all_of(length.begin(), length.end(), [](unsigned char c) { return std::isdigit(c); }))
      return;
    const std::uint64_t announced = std::stoull(length);
    if (announced <= limit) body.reserve(static_cast<std::size_t>(announced));
  };
  SHA256Stream digest;
  // Named first: see refreshConn.
  BodySink sink = [&](std::span<const std::uint8_t> piece) {
    body.insert(body.end(), piece.begin(), piece.end());
    digest.update(piece);
  };
  auto response = co_await http()->Do(ctx, std::move(request), std::move(sink));
  if (response.StatusCode != 200) throw DownloadHTTPError(std::move(response));
  if (encFileHash.empty()) co_return body;
  if (body.size() <= MediaMACLength) throw ErrTooShortFile;
  if (digest.final() != encFileHash) throw ErrInvalidMediaEncSHA256;
  co_return body;
}

}  // namespace velmora
