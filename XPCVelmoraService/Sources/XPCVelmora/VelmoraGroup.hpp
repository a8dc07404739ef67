// Groups, phone-number lookups and LID mappings (coding rules in
// VelmoraAccount.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ParlorixCore/RecordCoding.hpp"

namespace parlorix {

struct VelmoraGroup {
  struct Participant {
    std::string jid;
    std::optional<std::string> phone = std::nullopt;
    std::optional<std::string> lid = std::nullopt;
    bool isAdmin = false;
    bool isSuperAdmin = false;
    std::optional<std::string> displayName = std::nullopt;

    friend bool operator==(const Participant&, const Participant&) = default;
  };

  std::string jid;
  // Required, although it may be empty.
  std::string name;
  std::optional<std::string> topic = std::nullopt;
  // Unix seconds.
  std::optional<std::int64_t> created = std::nullopt;
  std::optional<std::string> owner = std::nullopt;
  bool isAnnounce = false;
  bool isLocked = false;
  std::int64_t participantCount = 0;
  // Only a single group's details carry them; a listing has none at all.
  std::optional<std::vector<Participant>> participants = std::nullopt;

  friend bool operator==(const VelmoraGroup&, const VelmoraGroup&) = default;
};
BOOST_DESCRIBE_STRUCT(VelmoraGroup::Participant, (),
                      (jid, phone, lid, isAdmin, isSuperAdmin, displayName))
BOOST_DESCRIBE_STRUCT(VelmoraGroup, (),
                      (jid, name, topic, created, owner, isAnnounce, isLocked, participantCount,
                       participants))

// Whether one phone number is on WhatsApp.
struct VelmoraLookup {
  // "+" and the digits, as the service asked.
  std::string query;
  std::string jid;
  bool isOnWhatsApp = false;

  friend bool operator==(const VelmoraLookup&, const VelmoraLookup&) = default;
};
BOOST_DESCRIBE_STRUCT(VelmoraLookup, (), (query, jid, isOnWhatsApp))

// The phone-number JID behind one LID. Fixed once made or read.
class VelmoraLIDMapping {
 public:
  VelmoraLIDMapping(std::string lid, std::string phone)
      : lid_(std::move(lid)), phone_(std::move(phone)) {}

  const std::string& lid() const { return lid_; }
  // A JID, not a "+" number.
  const std::string& phone() const { return phone_; }

  friend bool operator==(const VelmoraLIDMapping&, const VelmoraLIDMapping&) = default;

  // Its JSON form, both keys required.
  struct Fields {
    std::string lid;
    std::string phone;
  };

 private:
  std::string lid_;
  std::string phone_;
};
BOOST_DESCRIBE_STRUCT(VelmoraLIDMapping::Fields, (), (lid, phone))

namespace coding {
// Read-only fields cannot be filled in place, so the mapping is coded through
// its field record.
template <>
struct Coder<VelmoraLIDMapping> {
  static hublet::JSON encode(const VelmoraLIDMapping& value) {
    return Coder<VelmoraLIDMapping::Fields>::encode({value.lid(), value.phone()});
  }
  static VelmoraLIDMapping decode(const hublet::JSON& json, const Path& path) {
    auto fields = Coder<VelmoraLIDMapping::Fields>::decode(json, path);
    return VelmoraLIDMapping(std::move(fields.lid), std::move(fields.phone));
  }
};
}  // namespace coding

}  // namespace parlorix
