// The states of an account's connection, as one enumeration; their text is
// what the WhatsApp service writes on the wire between the processes and
// what the engine reports, so it is read and written only at those edges.
// Plain functions; any thread.
#pragma once

#include <optional>
#include <string_view>

namespace parlorix {

enum class ConnectionState {
  // The engine's own while it waits for the service's first word.
  connecting,
  connected,
  disconnected,
  loggedOut,
  connectFailure,
  clientOutdated,
  temporarilyBanned,
  streamReplaced,
};

// "connecting", "connected", "disconnected", "logged_out",
// "connect_failure", "client_outdated", "temporarily_banned",
// "stream_replaced".
std::string_view text(ConnectionState state);

// Nothing for a state this build does not know: the service may report new
// ones, which the engine keeps and shows as their text.
std::optional<ConnectionState> connectionState(std::string_view text);

}  // namespace parlorix
