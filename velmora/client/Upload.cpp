// Encrypting and uploading attachments, and deleting files from the media
// hosts.
#include <openssl/rand.h>

#include "HubletJSON/JSON.hpp"
#include "velmora/client/Client.hpp"
#include "velmora/client/MediaCrypto.hpp"
#include "velmora/client/MediaTransfers.hpp"
#include "velmora/types/JSONFields.hpp"
#include "velmora/util/Base64.hpp"
#include "velmora/util/Format.hpp"
#include "velmora/util/cbcutil/CBC.hpp"

namespace velmora {

namespace asio = boost::asio;

namespace {

// An upload answer is a small JSON record.
constexpr std::uint64_t MaxUploadAnswerBytes = 1 << 20;

// A query value escaped as in a URL's query: unreserved characters stay,
// spaces become '+', everything else %XX.
std::string queryEscape(std::string_view value) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : value) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// The query in its standard form: keys sorted, values escaped.
std::string encodeQuery(std::map<std::string, std::string> values) {
  std::string out;
  for (const auto& [key, value] : values) {
    if (!out.empty()) out += '&';
    out += queryEscape(key) + "=" + queryEscape(value);
  }
  return out;
}

BodyReader readerOf(std::shared_ptr<const binary::Bytes> bytes) {
  auto offset = std::make_shared<std::size_t>(0);
  return [bytes, offset](std::span<std::uint8_t> into) {
    const std::size_t n = std::min(into.size(), bytes->size() - *offset);
    std::copy_n(bytes->begin() + static_cast<std::ptrdiff_t>(*offset), n, into.begin());
    *offset += n;
    return n;
  };
}

}  // namespace

asio::awaitable<UploadResponse> MediaTransfers::upload(Context ctx, binary::Bytes plaintext,
                                                       MediaType appInfo) {
  UploadResponse resp;
  resp.FileLength = plaintext.size();
  resp.MediaKey.resize(32);
  // A broken random source must not give a guessable key.
  if (RAND_bytes(resp.MediaKey.data(), static_cast<int>(resp.MediaKey.size())) != 1) std::abort();
  resp.FileSHA256 = sha256(plaintext);
  const MediaKeys keys = getMediaKeys(resp.MediaKey, appInfo);
  binary::Bytes ciphertext;
  try {
    ciphertext =
        util::cbcutil::Encrypt(keys.cipherKey, std::span<const std::uint8_t>(keys.iv), plaintext);
  } catch (...) {
    throw util::errorf("failed to encrypt file: %w", std::current_exception());
  }
  // The plaintext is not needed any more; only the encrypted copy is kept.
  binary::Bytes().swap(plaintext);
  const auto mac = hmacSHA256(keys.macKey, {keys.iv, ciphertext});
  ciphertext.insert(ciphertext.end(), mac.begin(), mac.begin() + MediaMACLength);
  resp.FileEncSHA256 = sha256(ciphertext);
  if (appInfo == MediaVideo)
    resp.StreamingSidecar = makeStreamingSidecar(keys.iv, keys.macKey, ciphertext);
  auto upload = std::make_shared<const binary::Bytes>(std::move(ciphertext));
  co_await rawUpload(ctx, readerOf(upload), upload->size(), resp.FileEncSHA256, appInfo, resp);
  co_return resp;
}

asio::awaitable<void> MediaTransfers::rawUpload(Context ctx, BodyReader data, std::uint64_t length,
                                                binary::Bytes fileHash, MediaType appInfo,
                                                UploadResponse& resp) {
  const std::shared_ptr<const MediaConn> conn = co_await currentConn(ctx);
  if (conn->Hosts.empty()) throw Error("failed to upload media: no media hosts");
  const std::string token = util::base64Encode(fileHash, util::Base64Alphabet::URL, true);
  const std::string query = encodeQuery({{"auth", conn->Auth}, {"token", token}});
  std::string mmsType = mediaTypeToMMSType(appInfo);
  std::string prefix = "mms";
  std::string host = conn->Hosts.front().Hostname;
  if (client_.MessengerConfig) {
    prefix = "wa-msgr/mms";
    if (mmsType == "audio") mmsType = "ptt";
    host = conn->Hosts.back().Hostname;
  }
  MediaRequest request;
  request.Method = "POST";
  request.URL = util::format("https://%s/%s/%s/%s?%s", host, prefix, mmsType, token, query);
  request.Headers = headers(false);
  request.Body = std::move(data);
  request.ContentLength = length;
  std::string answer;
  bool tooLarge = false;
  HTTPResponse response;
  // Named first: see refreshConn.
  BodySink sink = [&](std::span<const std::uint8_t> piece) {
    if (answer.size() + piece.size() > MaxUploadAnswerBytes) tooLarge = true;
    if (!tooLarge) answer.append(reinterpret_cast<const char*>(piece.data()), piece.size());
  };
  try {
    response = co_await http()->Do(ctx, std::move(request), std::move(sink));
  } catch (...) {
    throw util::errorf("failed to execute request: %w", std::current_exception());
  }
  if (response.StatusCode != 200)
    throw Error(util::format("upload failed with status code %d", response.StatusCode));
  try {
    if (tooLarge) throw Error("answer longer than 1 MiB");
    const auto parsed = hublet::JSON::parse(answer);
    const auto& object = types::json::object(parsed, "upload response");
    resp.URL = types::json::string(object, "url");
    resp.DirectPath = types::json::string(object, "direct_path");
    resp.Handle = types::json::string(object, "handle");
    resp.ObjectID = types::json::string(object, "object_id");
  } catch (...) {
    throw util::errorf("failed to parse upload response: %w", std::current_exception());
  }
}

asio::awaitable<void> MediaTransfers::deleteMedia(Context ctx, MediaType appInfo,
                                                  std::string directPath, binary::Bytes encFileHash,
                                                  std::string encHandle) {
  if (directPath.empty()) co_return;
  const std::shared_ptr<const MediaConn> conn = co_await currentConn(ctx);
  if (conn->Hosts.empty()) throw Error("failed to delete media: no media hosts");
  // The query part of the path is not part of the file's name; a '?' in
  // first place is kept, as the host reads it.
  if (const auto cut = directPath.find('?'); cut != std::string::npos && cut > 0)
    directPath.resize(cut);
  const std::string token = util::base64Encode(encFileHash, util::Base64Alphabet::URL, true);
  std::map<std::string, std::string> values{
      {"token", token},
      {"d_md",
       util::base64Encode(
           std::span(reinterpret_cast<const std::uint8_t*>(directPath.data()), directPath.size()),
           util::Base64Alphabet::URL, false)},
      {"auth", conn->Auth}};
  if (!encHandle.empty()) values["e_handle"] = encHandle;
  MediaRequest request;
  request.Method = "DELETE";
  request.URL = util::format("https://%s/mms/%s/%s?%s", conn->Hosts.front().Hostname,
                             mediaTypeToMMSType(appInfo), token, encodeQuery(std::move(values)));
  request.Headers = headers(false);
  if (!client_.Store->CompanionMetaNonce.empty() && !encHandle.empty())
    request.Headers.emplace_back("Companion_User_Secret", client_.Store->CompanionMetaNonce);
  HTTPResponse response;
  try {
    response = co_await http()->Do(ctx, std::move(request), {});
  } catch (...) {
    throw util::errorf("failed to execute request: %w", std::current_exception());
  }
  if (response.StatusCode < 200 || response.StatusCode > 299)
    throw Error(util::format("media delete failed with status code %d", response.StatusCode));
}

}  // namespace velmora
