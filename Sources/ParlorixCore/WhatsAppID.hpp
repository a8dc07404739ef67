// What people and agents type (phone numbers with spaces, brackets and signs;
// bare numbers; full JIDs) turned into the identifiers the engine, the store
// and the WhatsApp service use. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace parlorix::WhatsAppID {

// The server of phone-number users and the group server, as WhatsApp's
// protocol names them, and the server of hidden user identifiers.
inline constexpr std::string_view userServer = "s.whatsapp.net";
inline constexpr std::string_view groupServer = "g.us";
inline constexpr std::string_view lidServer = "lid";
inline constexpr std::string_view personSuffix = "@s.whatsapp.net";
inline constexpr std::string_view groupSuffix = "@g.us";

// The ASCII digits 0 to 9 of the text, in order; everything else is dropped.
std::string digits(std::string_view text);
// An account id inside the engine: "+" and the digits.
std::string account(std::string_view text);
// The account form the WhatsApp service expects: the digits alone.
std::string serviceAccount(std::string_view text);
// A chat JID from what was typed: trimmed text holding "@" unchanged,
// otherwise its digits and the person suffix.
std::string chat(std::string_view text);
// "+" and the user part of a person JID on the user server (a device number
// after ":" dropped); nothing for any other JID or an empty user part.
std::optional<std::string> phone(std::string_view jid);
bool isGroup(std::string_view jid);
// On the user server or the "lid" server.
bool isPerson(std::string_view jid);
// After trimming spaces and tabs: only "+0123456789 ()-." and 7 to 15 digits.
bool looksLikePhone(std::string_view text);

}  // namespace parlorix::WhatsAppID
