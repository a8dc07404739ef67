/*
 * Builds a function that points a client at a server on this machine, with optional root key and
 * media certificates. Every setting is checked, and the certificate file read, before that
 * function is returned, so a bad value throws std::invalid_argument early and applying the setup
 * only copies ready values.
 */
#include "vozudede/DevelopmentServer.hpp"

#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>

#include "velmora/client/Client.hpp"
#include "velmora/client/MediaHTTP.hpp"
#include "velmora/socket/PlainWebSocket.hpp"

namespace vozudede {

namespace {

// A certificate bundle is a few kilobytes; anything far larger is not one.
constexpr std::size_t maxAuthorityBytes = 1 << 20;

// A setting present with an empty value counts as given, so it goes on to its check.
std::optional<std::string> setting(const std::map<std::string, std::string>& development,
                                   const std::string& name) {
  auto found = development.find(name);
  if (found == development.end()) return std::nullopt;
  return found->second;
}

// Only the loopback address: the plain websocket carries the noise
// handshake unprotected by TLS, which is fine for a server on this machine
// only.
void checkServer(const std::string& url) {
  const std::string prefix = "ws://127.0.0.1:";
  bool digits = url.size() > prefix.size();
  // Digits must run from the colon to the first slash or the end, so "80@elsewhere" cannot name
  // another host. A slash right after the colon leaves `at` unmoved and is refused below.
  std::size_t at = prefix.size();
  for (; digits && at < url.size() && url[at] != '/'; ++at)
    digits = url[at] >= '0' && url[at] <= '9';
  if (url.rfind(prefix, 0) != 0 || !digits || at == prefix.size())
    throw std::invalid_argument(
        "PARLORIX_WHATSAPP_SERVER must be ws://127.0.0.1:<port>/<path>, not \"" + url + "\"");
}

velmora::util::keys::Key32 rootKey(const std::string& hex) {
  velmora::util::keys::Key32 key{};
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // The length is settled first, which keeps both indexes below inside the text. The pair "1f"
  // gives 1 * 16 + 15 = 31.
  bool good = hex.size() == key.size() * 2;
  for (std::size_t i = 0; good && i < key.size(); ++i) {
    int high = nibble(hex[2 * i]), low = nibble(hex[2 * i + 1]);
    good = high >= 0 && low >= 0;
    if (good) key[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  if (!good) throw std::invalid_argument("PARLORIX_WHATSAPP_ROOT_KEY must be 64 hex digits");
  return key;
}

std::string authority(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::invalid_argument("PARLORIX_WHATSAPP_MEDIA_CA: cannot read \"" + path + "\"");
  std::string pem;
  char buffer[4096];
  // The last, short block makes read fail, yet gcount still reports its bytes; without that test
  // the file's tail would be lost.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    pem.append(buffer, static_cast<std::size_t>(in.gcount()));
    // Checked after each block, so an oversized file is given up early instead of being read
    // whole.
    if (pem.size() > maxAuthorityBytes)
      throw std::invalid_argument("PARLORIX_WHATSAPP_MEDIA_CA: \"" + path +
                                  "\" is larger than 1 MiB");
  }
  if (pem.find("-----BEGIN CERTIFICATE-----") == std::string::npos)
    throw std::invalid_argument("PARLORIX_WHATSAPP_MEDIA_CA: \"" + path +
                                "\" holds no PEM certificate");
  return pem;
}

}  // namespace

ClientSetup developmentClientSetup(const std::map<std::string, std::string>& development) {
  auto server = setting(development, "PARLORIX_WHATSAPP_SERVER");
  auto key = setting(development, "PARLORIX_WHATSAPP_ROOT_KEY");
  auto media = setting(development, "PARLORIX_WHATSAPP_MEDIA_CA");
  if (!server && !key && !media) return {};
  // The real servers are only ever checked against the build's own key.
  if (key && !server)
    throw std::invalid_argument("PARLORIX_WHATSAPP_ROOT_KEY needs PARLORIX_WHATSAPP_SERVER");
  std::optional<velmora::util::keys::Key32> root;
  if (server) checkServer(*server);
  if (key) root = rootKey(*key);
  std::optional<std::string> pem;
  if (media) pem = authority(*media);
  // Captured by value, so the setup outlives the settings map.
  return [server, root, pem](velmora::Client& client) {
    if (server) {
      client.URL = *server;
      // Without a key the client keeps the root key it already has.
      if (root) client.CertRootKey = *root;
      auto dialer = std::make_shared<velmora::socket::PlainWebSocketDialer>(client.executor());
      client.websocketHTTP = dialer;
      client.preLoginHTTP = dialer;
    }
    // Applies without a server too: the media certificates are independent of it.
    if (pem) {
      client.mediaHTTP = std::make_shared<velmora::MediaHTTP>(client.executor());
      client.mediaHTTP->setTrustedCertificates(*pem);
    }
  };
}

}  // namespace vozudede
