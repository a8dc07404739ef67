#include "velmora/types/JID.hpp"

#include <charconv>
#include <limits>
#include <ostream>

#include "velmora/util/Error.hpp"

namespace velmora::types {

namespace {

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto at = text.find(separator, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

// A signed decimal with an optional sign, like the protocol's own parser.
std::int64_t parseDeviceNumber(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  auto fail = [&](std::string_view why) {
    return Error("failed to parse device from JID: parsing \"" + std::string(text) +
                 "\": " + std::string(why));
  };
  if (digits.empty()) throw fail("invalid syntax");
  std::uint64_t magnitude = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') throw fail("invalid syntax");
  }
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  constexpr auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (ec != std::errc() || end != digits.data() + digits.size() ||
      magnitude > limit + (negative ? 1 : 0)) {
    throw fail("value out of range");
  }
  return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

bool isBotNumber(std::string_view user) {
  if (user.size() != 11) return false;
  for (char c : user) {
    if (c < '0' || c > '9') return false;
  }
  return user.starts_with("1313555") || user.starts_with("131655500");
}

}  // namespace

std::string SignalAddress::String() const {
  return Name + ":" + std::to_string(DeviceID);
}

std::string JID::String() const {
  if (Server.empty()) return {};
  if (RawAgent != 0) {
    return User + "." + std::to_string(RawAgent) + ":" + std::to_string(Device) + "@" + Server;
  }
  if (Device != 0) return User + ":" + std::to_string(Device) + "@" + Server;
  if (User.empty()) return Server;
  return User + "@" + Server;
}

std::string JID::ADString() const {
  return User + "." + std::to_string(RawAgent) + ":" + std::to_string(Device) + "@" + Server;
}

std::uint8_t JID::ActualAgent() const {
  if (Server == DefaultUserServer) return WhatsAppDomain;
  if (Server == LIDServer) return LIDDomain;
  if (Server == HostedServer) return HostedDomain;
  if (Server == HostedLIDServer) return HostedLIDDomain;
  return RawAgent;
}

std::string JID::SignalAddressUser() const {
  auto agent = ActualAgent();
  if (agent == 0) return User;
  return User + "_" + std::to_string(agent);
}

types::SignalAddress JID::SignalAddress() const {
  return {SignalAddressUser(), Device};
}

JID JID::ToNonAD() const {
  JID jid = *this;
  jid.RawAgent = 0;
  jid.Device = 0;
  return jid;
}

bool JID::IsBot() const {
  return Server == BotServer || (Server == DefaultUserServer && Device == 0 && isBotNumber(User));
}

std::uint64_t JID::UserInt() const {
  if (User.empty()) return 0;
  for (char c : User) {
    if (c < '0' || c > '9') return 0;
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(User.data(), User.data() + User.size(), value);
  if (ec == std::errc::result_out_of_range) return std::numeric_limits<std::uint64_t>::max();
  if (ec != std::errc() || end != User.data() + User.size()) return 0;
  return value;
}

void JID::UnmarshalText(std::string_view text) {
  *this = ParseJID(text);
}

std::optional<std::string> JID::Value() const {
  if (Server.empty()) return std::nullopt;
  return String();
}

void JID::Scan(const DBValue& value) {
  if (std::holds_alternative<std::nullptr_t>(value)) return;
  if (auto text = std::get_if<std::string>(&value)) {
    *this = ParseJID(*text);
    return;
  }
  if (auto bytes = std::get_if<std::vector<std::uint8_t>>(&value)) {
    *this = ParseJID(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    return;
  }
  const char* type = std::holds_alternative<std::int64_t>(value) ? "int64" : "float64";
  throw Error(std::string("unsupported type ") + type + " for scanning JID");
}

std::ostream& operator<<(std::ostream& out, const JID& jid) {
  return out << jid.String();
}

JID NewJID(std::string user, std::string_view server) {
  JID jid;
  jid.User = std::move(user);
  jid.Server = std::string(server);
  return jid;
}

JID NewADJID(std::string user, std::uint8_t agent, std::uint16_t device) {
  JID jid;
  jid.User = std::move(user);
  jid.Device = device;
  switch (agent) {
    case LIDDomain:
      jid.Server = LIDServer;
      break;
    case HostedDomain:
      jid.Server = HostedServer;
      break;
    case HostedLIDDomain:
      jid.Server = HostedLIDServer;
      break;
    default:
      jid.Server = DefaultUserServer;
      jid.RawAgent = agent;
  }
  return jid;
}

JID ParseJID(std::string_view text) {
  auto parts = split(text, '@');
  JID jid;
  if (parts.size() == 1) {
    jid.Server = std::string(parts[0]);
    return jid;
  }
  std::string_view user = parts[0];
  jid.Server = std::string(parts[1]);
  if (user.find('.') != std::string_view::npos) {
    auto dotted = split(user, '.');
    if (dotted.size() != 2) throw Error("unexpected number of dots in JID");
    jid.User = std::string(dotted[0]);
    auto pieces = split(dotted[1], ':');
    if (pieces.size() > 2) throw Error("unexpected number of colons in JID");
    jid.RawAgent = static_cast<std::uint8_t>(parseDeviceNumber(pieces[0]));
    if (pieces.size() == 2) jid.Device = static_cast<std::uint16_t>(parseDeviceNumber(pieces[1]));
  } else if (user.find(':') != std::string_view::npos) {
    auto pieces = split(user, ':');
    if (pieces.size() != 2) throw Error("unexpected number of colons in JID");
    jid.User = std::string(pieces[0]);
    jid.Device = static_cast<std::uint16_t>(parseDeviceNumber(pieces[1]));
  } else {
    jid.User = std::string(user);
  }
  return jid;
}

const std::unordered_map<JID, JID>& BotJIDMap() {
  // Only the rows confirmed for this client; a bot outside the map is still
  // acknowledged, without the mapped recipient.
  static const std::unordered_map<JID, JID> map{
      {NewJID("867051314767696", BotServer), NewJID("13135550002", DefaultUserServer)},
      {NewJID("491811473512352", BotServer), NewJID("13165550064", DefaultUserServer)},
  };
  return map;
}

}  // namespace velmora::types

std::size_t std::hash<velmora::types::JID>::operator()(
    const velmora::types::JID& jid) const noexcept {
  std::size_t seed = std::hash<std::string>{}(jid.User);
  auto mix = [&seed](std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  };
  mix(jid.RawAgent);
  mix(jid.Device);
  mix(jid.Integrator);
  mix(std::hash<std::string>{}(jid.Server));
  return seed;
}
