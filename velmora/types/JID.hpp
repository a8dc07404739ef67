#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace velmora::types {

// Servers fixed by the protocol.
inline constexpr std::string_view LIDServer = "lid";
inline constexpr std::string_view BroadcastServer = "broadcast";
inline constexpr std::string_view NewsletterServer = "newsletter";
inline constexpr std::string_view BotServer = "bot";
inline constexpr std::string_view HostedServer = "hosted";
inline constexpr std::string_view MessengerServer = "msgr";
inline constexpr std::string_view InteropServer = "interop";
// WhatsApp's host-like server names; they must equal the matching tokens of
// the binary node dictionaries.
inline constexpr std::string_view DefaultUserServer = "s.whatsapp.net";
inline constexpr std::string_view LegacyUserServer = "c.us";
inline constexpr std::string_view GroupServer = "g.us";
inline constexpr std::string_view HostedLIDServer = "hosted.lid";

// Domain numbers: the agent byte of the device form on the wire and the
// suffix of a Signal address.
inline constexpr std::uint8_t WhatsAppDomain = 0;
inline constexpr std::uint8_t LIDDomain = 1;
inline constexpr std::uint8_t HostedDomain = 128;
inline constexpr std::uint8_t HostedLIDDomain = 129;

// The name and device of a Signal protocol address; its text is
// "<name>:<device>", the key of the Signal stores.
struct SignalAddress {
  std::string Name;
  std::uint32_t DeviceID = 0;
  std::string String() const;
  bool operator==(const SignalAddress&) const = default;
};

// A database value as the store reads it (NULL, integer, real, text, blob).
using DBValue =
    std::variant<std::nullptr_t, std::int64_t, double, std::string, std::vector<std::uint8_t>>;

// A WhatsApp address: a person, one of their devices, a group, a broadcast
// list, a newsletter, a bot or a server. An empty Server means no JID.
struct JID {
  std::string User;
  std::uint8_t RawAgent = 0;
  std::uint16_t Device = 0;
  std::uint16_t Integrator = 0;
  std::string Server;

  // The text form: "user.agent:device@server", "user:device@server",
  // "user@server", the server alone without a user, "" without a server.
  std::string String() const;
  // Always all four parts: "user.agent:device@server".
  std::string ADString() const;
  // The server's domain number, or RawAgent on servers without one.
  std::uint8_t ActualAgent() const;
  // The user, with "_<domain>" appended on servers of another domain.
  std::string SignalAddressUser() const;
  types::SignalAddress SignalAddress() const;
  // The account JID of a device JID (agent and device 0).
  JID ToNonAD() const;
  bool IsBot() const;
  bool IsEmpty() const { return Server.empty(); }
  bool IsZero() const { return Server.empty(); }
  // The user as a decimal number: 0 when it is none, the largest value when
  // it does not fit.
  std::uint64_t UserInt() const;

  std::string MarshalText() const { return String(); }
  // Parses text into this JID; throws the parse error and leaves it unchanged.
  void UnmarshalText(std::string_view text);
  // NULL without a server, else the text form.
  std::optional<std::string> Value() const;
  // NULL leaves the JID unchanged; text and blobs are parsed; other kinds fail.
  void Scan(const DBValue& value);

  auto operator<=>(const JID&) const = default;
  bool operator==(const JID&) const = default;
};

// The text form, for streams and test failure output.
std::ostream& operator<<(std::ostream& out, const JID& jid);

JID NewJID(std::string user, std::string_view server);
// A device JID as the binary form carries it: agent 1, 128 and 129 pick the
// LID, hosted and hosted LID servers; any other agent stays on the user server.
JID NewADJID(std::string user, std::uint8_t agent, std::uint16_t device);
// Parses the text form. Throws velmora::Error with "unexpected number of dots
// in JID", "unexpected number of colons in JID" or "failed to parse device
// from JID: ...". Text without "@" is a bare server.
JID ParseJID(std::string_view text);

// The fixed JIDs. Defined here so that they are ready before any static
// value of a file that includes this header.
inline const JID EmptyJID{};
inline const JID ServerJID = NewJID("", DefaultUserServer);
inline const JID GroupServerJID = NewJID("", GroupServer);
inline const JID StatusBroadcastJID = NewJID("status", BroadcastServer);
inline const JID PSAJID = NewJID("0", DefaultUserServer);
inline const JID MuseJID = NewJID("1807055946647697", BotServer);

// Bot JIDs ("bot" server) to the phone JIDs that acknowledge their messages.
const std::unordered_map<JID, JID>& BotJIDMap();

}  // namespace velmora::types

template <>
struct std::hash<velmora::types::JID> {
  std::size_t operator()(const velmora::types::JID& jid) const noexcept;
};
