// Linked accounts and address-book contacts, as the WhatsApp service reports
// them.
//
// Every service record is a plain value coded by ParlorixCore/RecordCoding:
// one JSON object, the key of a field is its name, non-optional fields are
// required (present, not null, of their type) and always written, optional
// fields read as none when absent or null and are left out when none,
// unknown keys are ignored, integers are strict, bytes are padded standard
// Base64 and times are Unix seconds. One bad field fails the whole record,
// and a bad element the whole list.
#pragma once

#include <optional>
#include <string>

#include "ParlorixCore/RecordCoding.hpp"

namespace parlorix {

struct VelmoraAccount {
  // The digits of the account's user part; every call names the account by it.
  std::string account;
  std::optional<std::string> jid = std::nullopt;
  std::optional<std::string> lid = std::nullopt;
  std::optional<std::string> pushName = std::nullopt;
  std::optional<std::string> businessName = std::nullopt;
  std::optional<std::string> platform = std::nullopt;
  bool connected = false;
  bool loggedIn = false;

  friend bool operator==(const VelmoraAccount&, const VelmoraAccount&) = default;
};
BOOST_DESCRIBE_STRUCT(VelmoraAccount, (),
                      (account, jid, lid, pushName, businessName, platform, connected, loggedIn))

struct VelmoraContact {
  std::string jid;
  // "+" and the digits, for a phone-number JID.
  std::optional<std::string> phone = std::nullopt;
  std::optional<std::string> firstName = std::nullopt;
  std::optional<std::string> fullName = std::nullopt;
  std::optional<std::string> pushName = std::nullopt;
  std::optional<std::string> businessName = std::nullopt;

  friend bool operator==(const VelmoraContact&, const VelmoraContact&) = default;
};
BOOST_DESCRIBE_STRUCT(VelmoraContact, (), (jid, phone, firstName, fullName, pushName, businessName))

}  // namespace parlorix
