#include <atomic>

#include "velmora/client/Client.hpp"

namespace velmora {

namespace asio = boost::asio;
namespace events = types::events;

asio::awaitable<void> Client::handlePresence(Context, Node node) {
  auto attrs = node.AttrGetter();
  events::Presence presence;
  presence.From = attrs.JID("from");
  const std::string type = attrs.OptionalString("type");
  if (type == "unavailable") {
    presence.Unavailable = true;
  } else if (!type.empty()) {
    Log->Debugf("Unrecognized presence type '%s' in presence event from %s", type, presence.From);
  }
  if (attrs.OptionalString("last") != "deny") presence.LastSeen = attrs.OptionalUnixTime("last");
  if (!attrs.OK()) {
    Log->Warnf("Error parsing presence event: %v", attrs.Error());
    co_return;
  }
  dispatchEvent(presence);
}

events::PrivacySettings Client::parsePrivacySettings(const Node& node,
                                                     types::PrivacySettings& settings) {
  events::PrivacySettings event;
  struct Category {
    std::string_view name;
    types::PrivacySetting types::PrivacySettings::*field;
    bool events::PrivacySettings::*changed;
  };
  static constexpr Category categories[] = {
      {"groupadd", &types::PrivacySettings::GroupAdd, &events::PrivacySettings::GroupAddChanged},
      {"last", &types::PrivacySettings::LastSeen, &events::PrivacySettings::LastSeenChanged},
      {"status", &types::PrivacySettings::Status, &events::PrivacySettings::StatusChanged},
      {"profile", &types::PrivacySettings::Profile, &events::PrivacySettings::ProfileChanged},
      {"readreceipts", &types::PrivacySettings::ReadReceipts,
       &events::PrivacySettings::ReadReceiptsChanged},
      {"online", &types::PrivacySettings::Online, &events::PrivacySettings::OnlineChanged},
      {"calladd", &types::PrivacySettings::CallAdd, &events::PrivacySettings::CallAddChanged},
      {"messages", &types::PrivacySettings::Messages, &events::PrivacySettings::MessagesChanged},
      {"defense", &types::PrivacySettings::Defense, &events::PrivacySettings::DefenseChanged},
      {"stickers", &types::PrivacySettings::Stickers, &events::PrivacySettings::StickersChanged},
  };
  for (const Node& child : node.GetChildren()) {
    if (child.Tag != "category") continue;
    auto attrs = child.AttrGetter();
    const std::string name = attrs.String("name");
    const std::string value = attrs.String("value");
    for (const auto& category : categories) {
      if (category.name != name) continue;
      settings.*category.field = value;
      event.*category.changed = true;
    }
  }
  return event;
}

asio::awaitable<types::PrivacySettings> Client::TryFetchPrivacySettings(Context ctx,
                                                                        bool ignoreCache) {
  if (!ignoreCache) {
    if (auto cached = std::atomic_load(&privacySettingsCache_)) co_return *cached;
  }
  InfoQuery query = serverIQ("privacy", "get", binary::NodeList{Node("privacy")});
  const Node answer = co_await sendIQ(ctx, std::move(query));
  auto [privacy, found] = answer.GetOptionalChildByTag("privacy");
  if (!found) throw ElementMissingError("privacy", "response to privacy settings query");
  auto settings = std::make_shared<types::PrivacySettings>();
  parsePrivacySettings(privacy, *settings);
  std::atomic_store(&privacySettingsCache_,
                    std::shared_ptr<const types::PrivacySettings>(settings));
  co_return *settings;
}

asio::awaitable<types::PrivacySettings> Client::GetPrivacySettings(Context ctx) {
  if (MessengerConfig) co_return types::PrivacySettings{};
  try {
    co_return co_await TryFetchPrivacySettings(ctx, false);
  } catch (...) {
    Log->Errorf("Failed to fetch privacy settings: %v", std::current_exception());
  }
  co_return types::PrivacySettings{};
}

asio::awaitable<void> Client::handlePrivacySettingsNotification(Context ctx, Node privacy) {
  Log->Debugf("Parsing privacy settings change notification");
  types::PrivacySettings settings;
  try {
    settings = co_await TryFetchPrivacySettings(ctx, false);
  } catch (...) {
    Log->Errorf("Failed to fetch privacy settings when handling change: %v",
                std::current_exception());
    co_return;
  }
  auto event = parsePrivacySettings(privacy, settings);
  std::atomic_store(&privacySettingsCache_,
                    std::make_shared<const types::PrivacySettings>(settings));
  event.NewSettings = settings;
  dispatchEvent(event);
}

}  // namespace velmora
