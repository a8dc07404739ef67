// Where a development build's clients find WhatsApp: a chat server, the key
// its certificate chain roots in and the authority its media hosts' TLS
// certificates come from, so that the whole application can run against a
// fake WhatsApp on this machine. A release build honours none of these
// (the environment it is given is the filtered development environment,
// empty there).
//
//   PARLORIX_WHATSAPP_SERVER    ws://127.0.0.1:<port>/<path> (plain websocket,
//                               the loopback address only)
//   PARLORIX_WHATSAPP_ROOT_KEY  64 hex digits: the chain's root public key,
//                               in place of the build's (only with a server)
//   PARLORIX_WHATSAPP_MEDIA_CA  a PEM file of the certificates media hosts
//                               are checked against instead of the system's
#pragma once

#include <map>
#include <string>

#include "vozudede/Ports.hpp"

namespace vozudede {

// None of the settings present gives an empty setup (the real servers). A
// setting that is present but unusable throws std::invalid_argument saying
// which and why. A server without a root key is checked against the build's
// own key; a root key without a server is refused.
ClientSetup developmentClientSetup(const std::map<std::string, std::string>& development);

}  // namespace vozudede
