/*
 * Splits websocket URLs for the dialers and holds the explicit instantiation of BeastConn for TLS
 * streams that the header's extern template declaration refers to.
 */
#include "velmora/socket/BeastConn.hpp"

#include "velmora/socket/BeastConnOps.hpp"
#include "velmora/util/Format.hpp"

namespace velmora::socket::detail {

ParsedURL parseURL(const std::string& url, std::string_view scheme, std::string_view defaultPort) {
  if (url.compare(0, scheme.size(), scheme) != 0)
    throw Error(util::format("unsupported websocket URL %q", url));
  std::string rest = url.substr(scheme.size());
  ParsedURL parsed;
  const auto slash = rest.find('/');
  // With no slash, substr(0, npos) takes all of rest and the target becomes "/". Given default
  // port 443, "h:8443/a" yields h, 8443 and /a, while "h" yields h, 443 and /.
  std::string authority = rest.substr(0, slash);
  parsed.target = slash == std::string::npos ? "/" : rest.substr(slash);
  const auto colon = authority.rfind(':');
  if (colon != std::string::npos) {
    parsed.host = authority.substr(0, colon);
    parsed.port = authority.substr(colon + 1);
  } else {
    parsed.host = authority;
    parsed.port = defaultPort;
  }
  if (parsed.host.empty()) throw Error(util::format("websocket URL %q has no host", url));
  return parsed;
}

template class BeastConn<TLSStream>;

}  // namespace velmora::socket::detail
