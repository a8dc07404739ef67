/*
 * Runs a small HTTPS server inside the test's own executor and supplies the media cryptography
 * that tests compare the client against. The constructor listens on a loopback port and starts
 * `acceptLoop`, which spawns a `serve` coroutine per connection; that one reads a single request,
 * records it in `requests`, lets `answer` choose a reply from `script` or `files`, and closes.
 * `sealMedia`, `openMedia` and `expectedSidecar` share one key layout, cut from a single HKDF
 * output. The remaining helpers point a fake chat server or a client at these hosts.
 */
#include "velmora/testsupport/FakeMediaHost.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <zlib.h>

#include <algorithm>
#include <stdexcept>

#include "velmora/client/MediaTransfers.hpp"

namespace velmora::testsupport {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Bytes = std::vector<std::uint8_t>;

namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("fake media host: ") + what);
}

// Without an issuer the certificate is self-signed: its own subject becomes the issuer name and
// its own key signs. The caller owns the result and must free it.
X509* makeCertificate(EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, const char* name, bool ca,
                      long serial) {
  X509* cert = X509_new();
  // The field counts from zero, so 2 means X.509 version 3, the version that allows the extensions
  // added below.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Starting an hour in the past keeps the certificate valid for a clock that runs slightly
  // behind.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24 * 365);
  X509_set_pubkey(cert, key);
  X509_NAME* subject = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : subject);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
  auto add = [&](int nid, const char* value) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    // X509_add_ext stores a copy, so the extension made here still has to be freed.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  };
  if (ca) {
    add(NID_basic_constraints, "critical,CA:TRUE");
    add(NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add(NID_basic_constraints, "critical,CA:FALSE");
    // Clients connect by IP address, and host name checks match that against an IP entry here, not
    // against a DNS name.
    add(NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    add(NID_ext_key_usage, "serverAuth");
  }
  // Signing comes last because the signature covers the fields and extensions set above.
  check(X509_sign(cert, issuerKey ? issuerKey : key, EVP_sha256()) > 0, "sign");
  return cert;
}

std::string pemOf(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  // `data` points into the BIO's own memory, so the text is copied out before BIO_free.
  std::string out(data, static_cast<std::size_t>(length));
  BIO_free(bio);
  return out;
}

std::string pemOf(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(length));
  BIO_free(bio);
  return out;
}

struct Authority {
  std::string caPEM;
  std::string leafPEM;
  std::string leafKeyPEM;
};

// Built once per process, on first use. Hosts share this one leaf certificate, so trusting
// `testMediaCA` covers however many hosts a test starts.
const Authority& authority() {
  static const Authority made = [] {
    EVP_PKEY* caKey = EVP_EC_gen("P-256");
    EVP_PKEY* leafKey = EVP_EC_gen("P-256");
    check(caKey && leafKey, "key");
    X509* ca = makeCertificate(caKey, nullptr, nullptr, "Parlorix Test Media CA", true, 1);
    X509* leaf = makeCertificate(leafKey, ca, caKey, "127.0.0.1", false, 2);
    Authority a{pemOf(ca), pemOf(leaf), pemOf(leafKey)};
    X509_free(leaf);
    X509_free(ca);
    EVP_PKEY_free(leafKey);
    EVP_PKEY_free(caKey);
    return a;
  }();
  return made;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Decodes a query component: "%2B" becomes '+', while a bare '+' becomes a space. A '%' without
// two characters after it is kept as it is.
std::string unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The fake side's own HKDF-SHA256 (RFC 5869, no salt).
Bytes expand(const Bytes& key, const std::string& info) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
  // The callers divide these 112 bytes by fixed offsets: 0 to 15 are the IV, 16 to 47 the AES key
  // and 48 to 79 the MAC key. The rest is not read here.
  Bytes out(112);
  std::size_t length = out.size();
  // An empty vector's data() may be null, so a zero-length key is passed as a real address with
  // length 0.
  static const unsigned char none = 0;
  const bool ok =
      ctx && EVP_PKEY_derive_init(ctx) > 0 && EVP_PKEY_CTX_set_hkdf_md(ctx, EVP_sha256()) > 0 &&
      EVP_PKEY_CTX_set1_hkdf_key(ctx, key.empty() ? &none : key.data(),
                                 static_cast<int>(key.size())) > 0 &&
      EVP_PKEY_CTX_add1_hkdf_info(ctx, reinterpret_cast<const unsigned char*>(info.data()),
                                  static_cast<int>(info.size())) > 0 &&
      EVP_PKEY_derive(ctx, out.data(), &length) > 0;
  EVP_PKEY_CTX_free(ctx);
  check(ok, "hkdf");
  return out;
}

Bytes hmac(const std::uint8_t* key, std::size_t keyLength, const Bytes& data) {
  Bytes out(32);
  unsigned int length = 0;
  HMAC(EVP_sha256(), key, static_cast<int>(keyLength), data.data(), data.size(), out.data(),
       &length);
  return out;
}

// Without padding the input length must be a multiple of 16, or the final step fails and this
// throws. Decryption with padding also throws when the last block does not end in valid padding.
Bytes aes(bool encrypt, const std::uint8_t* key, const std::uint8_t* iv, const Bytes& in,
          bool padded = true) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // Padding can add a whole block: 32 bytes of input become 48. The real size is set once both
  // steps have reported their lengths.
  Bytes out(in.size() + 16);
  int n = 0;
  int final = 0;
  const bool ok =
      EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv, encrypt) == 1 &&
      EVP_CIPHER_CTX_set_padding(ctx, padded ? 1 : 0) == 1 &&
      EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())) == 1 &&
      EVP_CipherFinal_ex(ctx, out.data() + n, &final) == 1;
  // Freed before the check, so a failure does not leak the context.
  EVP_CIPHER_CTX_free(ctx);
  check(ok, "aes");
  out.resize(static_cast<std::size_t>(n + final));
  return out;
}

}  // namespace

const std::string& testMediaCA() {
  return authority().caPEM;
}

// Port 0 lets the system pick a free port, so several hosts can run side by side; `host` reads the
// chosen one back. The TLS context must be in place before the accept loop is started, since
// connections use it.
FakeMediaHost::FakeMediaHost(asio::any_io_executor executor)
    : executor_(executor),
      acceptor_(executor, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
  auto tls = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
  tls->use_certificate_chain(asio::buffer(authority().leafPEM));
  tls->use_private_key(asio::buffer(authority().leafKeyPEM), asio::ssl::context::pem);
  tls_ = tls;
  asio::co_spawn(executor_, acceptLoop(), asio::detached);
}

// Coroutines may resume after the host is gone, for instance when closing the acceptor cancels a
// waiting accept. They hold their own share of the flag cleared here and test it before they touch
// a member again.
FakeMediaHost::~FakeMediaHost() {
  *alive_ = false;
  beast::error_code ignored;
  acceptor_.close(ignored);
}

std::string FakeMediaHost::host() const {
  return "127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
}

asio::awaitable<void> FakeMediaHost::acceptLoop() {
  auto alive = alive_;
  for (;;) {
    auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
    if (ec || !*alive) co_return;
    asio::co_spawn(executor_, serve(std::move(socket)), asio::detached);
  }
}

asio::awaitable<void> FakeMediaHost::serve(tcp::socket socket) {
  auto alive = alive_;
  auto tls = std::static_pointer_cast<asio::ssl::context>(tls_);
  beast::ssl_stream<beast::tcp_stream> stream(std::move(socket), *tls);
  auto once = asio::as_tuple(asio::use_awaitable);
  // Set once, this deadline covers the handshake, the read and the write together, so a stalled
  // client cannot hold the connection for longer than 10 seconds.
  beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(10));
  auto [handshakeError] = co_await stream.async_handshake(asio::ssl::stream_base::server, once);
  if (handshakeError || !*alive) co_return;
  beast::flat_buffer buffer;
  http::request_parser<http::vector_body<std::uint8_t>> parser;
  // Allows uploads up to 256 MiB; Beast's default limit for a request body is far smaller.
  parser.body_limit(256u << 20);
  auto [readError, n] = co_await http::async_read(stream, buffer, parser, once);
  (void)n;
  if (readError || !*alive) co_return;
  const auto& message = parser.get();
  Request request;
  request.method = std::string(message.method_string());
  const std::string target(message.target());
  const auto q = target.find('?');
  // With no '?' in the target, q is npos and the whole target is the path.
  request.path = target.substr(0, q);
  if (q != std::string::npos) {
    request.rawQuery = target.substr(q + 1);
    std::string_view rest = request.rawQuery;
    // Splits on '&' before decoding, so an escaped '&' stays inside its value. "a=1&b" gives a =
    // "1" and b = "", and a repeated name keeps its last value.
    while (!rest.empty()) {
      const auto amp = rest.find('&');
      const std::string_view pair = rest.substr(0, amp);
      const auto eq = pair.find('=');
      request.query[unescape(pair.substr(0, eq))] =
          eq == std::string_view::npos ? "" : unescape(pair.substr(eq + 1));
      if (amp == std::string_view::npos) break;
      rest.remove_prefix(amp + 1);
    }
  }
  for (const auto& field : message)
    request.headers[lower(std::string(field.name_string()))] = std::string(field.value());
  request.body = message.body();
  request.at = std::chrono::steady_clock::now();
  // Recorded before the answer is chosen, so requests that get a scripted error are captured as
  // well.
  requests.push_back(request);
  const Answer reply = answer(request);

  http::response<http::string_body> response{static_cast<http::status>(reply.status), 11};
  for (const auto& [name, value] : reply.headers)
    response.set(name, value);
  response.body() = reply.body;
  // Sets Content-Length from the body, so it has to follow the body assignment.
  response.prepare_payload();
  response.keep_alive(false);
  // No member is used after this wait, so `alive` need not be tested again.
  co_await http::async_write(stream, response, once);
  beast::error_code ignored;
  beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_both, ignored);
}

FakeMediaHost::Answer FakeMediaHost::answer(const Request& request) {
  if (!script.empty()) {
    Answer next = script.front();
    script.pop_front();
    // A scripted 200 with an empty body lets a GET through to the stored files, and its headers
    // are dropped. A script of 503 then 200 thus fails the first GET and serves the file to the
    // second. For other methods the entry is returned as it stands, so a scripted POST stores
    // nothing.
    if (next.status != 200 || request.method != "GET" || !next.body.empty()) return next;
  }
  if (request.method == "GET") {
    const auto it = files.find(request.path);
    if (it == files.end()) return {404, {}, "not found"};
    return {200, {}, std::string(it->second.begin(), it->second.end())};
  }
  if (request.method == "POST") {
    // The path is /<prefix>/<mms type>/<token>; the file is found again by
    // a direct path of its own.
    const auto token = request.query.find("token");
    const std::string direct =
        "/v/t62/" + (token == request.query.end() ? std::string() : token->second) + "?ccb=11-4";
    // The key leaves out the query: token "abc" is stored under "/v/t62/abc" and announced as
    // "/v/t62/abc?ccb=11-4", which a later GET resolves to the same entry. Uploads without a token
    // share one key, and the last one replaces the others.
    files[direct.substr(0, direct.find('?'))] = request.body;
    return {200,
            {{"Content-Type", "application/json"}},
            "{\"url\":\"https://" + host() + direct + "\",\"direct_path\":\"" + direct +
                "\",\"handle\":\"h-1\",\"object_id\":\"o-1\",\"extra\":1}"};
  }
  // A delete is acknowledged but leaves `files` unchanged; a test sees it in `requests`.
  if (request.method == "DELETE") return {204, {}, ""};
  return {405, {}, ""};
}

void answerMediaConn(FakeServer& server, std::vector<std::string> hosts, std::string auth,
                     std::int64_t ttl, int* queries) {
  // Hosts and auth are copied into the handler, but `queries` is kept as a pointer, so the counter
  // must outlive the handler.
  server.answers[{"w:m", "set"}] = [hosts, auth, ttl, queries](const WireNode& iq,
                                                               FakeServer::Connection&) {
    if (queries) ++*queries;
    std::vector<WireNode> children;
    for (const auto& host : hosts)
      children.push_back(WireNode("host", {{"hostname", host}}));
    return FakeServer::result(iq, {WireNode("media_conn",
                                            {{"auth", auth},
                                             {"ttl", std::to_string(ttl)},
                                             {"auth_ttl", "21600"},
                                             {"max_buckets", "12"}},
                                            children)});
  };
}

void useMediaHosts(ClientWorld& w, const std::vector<const FakeMediaHost*>& hosts) {
  w.client->mediaHTTP = std::make_shared<MediaHTTP>(w.executor);
  w.client->mediaHTTP->setTrustedCertificates(testMediaCA());
  auto conn = std::make_shared<MediaConn>();
  // '+', '/' and '=' all have a meaning in URLs, so this value shows whether the client escapes
  // it: a bare '+' would arrive in a request's `query` as a space.
  conn->Auth = "auth+/=";
  conn->TTL = 3600;
  // Stamped with the world's own clock, so that the age of the connection follows test time.
  conn->FetchedAt = w.clock.timing->wallNow();
  for (const auto* host : hosts)
    conn->Hosts.push_back({host->host()});
  w.client->mediaTransfers().connCache().set(conn);
}

// `mediaType` is the HKDF info text, so the same media key with another type gives different keys.
// A padded plaintext of 100 bytes becomes 112 bytes of ciphertext and, with the shortened MAC, 122
// stored bytes.
SealedMedia sealMedia(const Bytes& plaintext, const std::string& mediaType, bool padded) {
  SealedMedia sealed;
  sealed.mediaKey.resize(32);
  RAND_bytes(sealed.mediaKey.data(), 32);
  const Bytes keys = expand(sealed.mediaKey, mediaType);
  Bytes ciphertext = aes(true, keys.data() + 16, keys.data(), plaintext, padded);
  // The MAC covers the IV too, although the IV is not stored; a reader derives it again from the
  // media key.
  Bytes signedPart(keys.begin(), keys.begin() + 16);
  signedPart.insert(signedPart.end(), ciphertext.begin(), ciphertext.end());
  const Bytes mac = hmac(keys.data() + 48, 32, signedPart);
  sealed.stored = ciphertext;
  sealed.stored.insert(sealed.stored.end(), mac.begin(), mac.begin() + 10);
  sealed.fileSHA256 = fakeSHA256(plaintext);
  // Hashes the stored form, MAC included, so it must come after the MAC is appended.
  sealed.fileEncSHA256 = fakeSHA256(sealed.stored);
  return sealed;
}

// Checks the MAC before decrypting, so a wrong key, type or altered byte is reported as "mac"
// rather than as a padding failure. It expects padding, unlike `sealMedia`, which can leave it
// out.
Bytes openMedia(const Bytes& stored, const Bytes& mediaKey, const std::string& mediaType) {
  check(stored.size() > 10, "stored file too short");
  const Bytes keys = expand(mediaKey, mediaType);
  Bytes ciphertext(stored.begin(), stored.end() - 10);
  Bytes signedPart(keys.begin(), keys.begin() + 16);
  signedPart.insert(signedPart.end(), ciphertext.begin(), ciphertext.end());
  const Bytes mac = hmac(keys.data() + 48, 32, signedPart);
  check(std::equal(mac.begin(), mac.begin() + 10, stored.end() - 10), "mac");
  return aes(false, keys.data() + 16, keys.data(), ciphertext);
}

// Makes one shortened MAC per 64 KiB of stored bytes, the trailing file MAC included. 150,000
// bytes split into 65,536, 65,536 and 18,928, which gives three entries or 30 bytes. The key type
// is fixed, so the file must have been sealed with the same text.
Bytes expectedSidecar(const Bytes& stored, const Bytes& mediaKey) {
  const Bytes keys = expand(mediaKey, "WhatsApp Video Keys");
  Bytes out;
  std::size_t offset = 0;
  Bytes prefix(keys.begin(), keys.begin() + 16);
  for (;;) {
    const std::size_t take = std::min<std::size_t>(65536, stored.size() - offset);
    Bytes window = prefix;
    window.insert(window.end(), stored.begin() + offset, stored.begin() + offset + take);
    const Bytes mac = hmac(keys.data() + 48, 32, window);
    out.insert(out.end(), mac.begin(), mac.begin() + 10);
    offset += take;
    // The second test stops a file of exactly 65,536 bytes from getting an extra entry for an
    // empty window.
    if (take < 65536 || offset == stored.size()) break;
    // The last ciphertext block is what CBC needs as the IV of the next window, so a reader can
    // check and decrypt a window without the whole file before it.
    prefix.assign(window.end() - 16, window.end());
  }
  return out;
}

Bytes fakeSHA256(const Bytes& data) {
  Bytes out(32);
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &length, EVP_sha256(), nullptr);
  return out;
}

Bytes zlibCompress(const std::string& data) {
  // `length` goes in as the worst-case size and comes back as the size used, so the buffer is cut
  // down afterwards. The output carries zlib's own header, not gzip's.
  uLongf length = compressBound(data.size());
  Bytes out(length);
  check(compress2(out.data(), &length, reinterpret_cast<const Bytef*>(data.data()), data.size(),
                  6) == Z_OK,
        "compress");
  out.resize(length);
  return out;
}

}  // namespace velmora::testsupport
