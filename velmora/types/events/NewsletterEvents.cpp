#include "HubletJSON/JSON.hpp"
#include "velmora/types/JSONFields.hpp"
#include "velmora/types/events/Events.hpp"

namespace velmora::types::events {

namespace {

hublet::JSON parsed(std::string_view text) {
  return hublet::JSON::parse(text);
}

}  // namespace

void NewsletterJoin::UnmarshalJSON(std::string_view text) {
  static_cast<NewsletterMetadata&>(*this) = newsletterMetadataFromJSON(parsed(text));
}

void NewsletterLeave::UnmarshalJSON(std::string_view text) {
  auto value = parsed(text);
  const auto& object = json::object(value, "newsletter leave");
  auto id = json::jid(object, "id");
  auto role = json::lowerString(object, "role");
  ID = std::move(id);
  Role = std::move(role);
}

void NewsletterMuteChange::UnmarshalJSON(std::string_view text) {
  auto value = parsed(text);
  const auto& object = json::object(value, "newsletter mute change");
  auto id = json::jid(object, "id");
  auto mute = json::lowerString(object, "mute");
  ID = std::move(id);
  Mute = std::move(mute);
}

void NewsletterMilestone::UnmarshalJSON(std::string_view text) {
  auto value = parsed(text);
  const auto& object = json::object(value, "newsletter milestone");
  NewsletterMilestone read;
  read.Mex = Mex;
  read.ID = json::jid(object, "newsletter_id");
  read.MessageServerID = json::integerInString(object, "message_server_id");
  read.Type = json::string(object, "type");
  read.Value = json::integer(object, "value");
  read.ReactionCode = json::string(object, "reaction_code");
  *this = std::move(read);
}

void NotifyAccountReachoutTimelock::UnmarshalJSON(std::string_view text) {
  auto value = parsed(text);
  const auto& object = json::object(value, "account reachout timelock");
  NotifyAccountReachoutTimelock read;
  read.Mex = Mex;
  read.EnforcementType = json::string(object, "enforcement_type");
  read.IsActive = json::boolean(object, "is_active");
  read.TimeEnforcementEnds = UnixTime(json::integerInString(object, "time_enforcement_ends"));
  *this = std::move(read);
}

}  // namespace velmora::types::events
