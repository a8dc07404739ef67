#include "ParlorixCore/ConnectionState.hpp"

#include <array>
#include <utility>

namespace parlorix {

namespace {

constexpr std::array<std::pair<ConnectionState, std::string_view>, 8> texts{{
    {ConnectionState::connecting, "connecting"},
    {ConnectionState::connected, "connected"},
    {ConnectionState::disconnected, "disconnected"},
    {ConnectionState::loggedOut, "logged_out"},
    {ConnectionState::connectFailure, "connect_failure"},
    {ConnectionState::clientOutdated, "client_outdated"},
    {ConnectionState::temporarilyBanned, "temporarily_banned"},
    {ConnectionState::streamReplaced, "stream_replaced"},
}};

}  // namespace

std::string_view text(ConnectionState state) {
  for (const auto& [known, written] : texts)
    if (known == state) return written;
  return {};
}

std::optional<ConnectionState> connectionState(std::string_view text) {
  for (const auto& [known, written] : texts)
    if (written == text) return known;
  return std::nullopt;
}

}  // namespace parlorix
