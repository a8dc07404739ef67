#include <atomic>

#include "velmora/client/PrivacyAndPresence.hpp"

#include "velmora/client/Client.hpp"

namespace velmora {

namespace asio = boost::asio;
namespace events = types::events;

PrivacyAndPresence::PrivacyAndPresence(Client& client) : client_(client) {}

asio::awaitable<void> PrivacyAndPresence::handlePresence(Context, Node node) {
  auto attrs = node.AttrGetter();
  events::Presence presence;
  presence.From = attrs.JID("from");
  const std::string type = attrs.OptionalString("type");
  if (type == "unavailable") {
    presence.Unavailable = true;
  } else if (!type.empty()) {
    client_.Log->Debugf("Unrecognized presence type '%s' in presence event from %s", type,
                        presence.From);
  }
  if (attrs.OptionalString("last") != "deny") presence.LastSeen = attrs.OptionalUnixTime("last");
  if (!attrs.OK()) {
    client_.Log->Warnf("Error parsing presence event: %v", attrs.Error());
    co_return;
  }
  client_.dispatchEvent(presence);
}

events::PrivacySettings PrivacyAndPresence::parsePrivacySettings(const Node& node,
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

asio::awaitable<types::PrivacySettings> PrivacyAndPresence::tryFetchPrivacySettings(
    Context ctx, bool ignoreCache) {
  if (!ignoreCache) {
    if (auto cached = std::atomic_load(&settingsCache_)) co_return *cached;
  }
  InfoQuery query = serverIQ("privacy", "get", binary::NodeList{Node("privacy")});
  const Node answer = co_await client_.infoQueries().sendIQ(ctx, std::move(query));
  auto [privacy, found] = answer.GetOptionalChildByTag("privacy");
  if (!found) throw ElementMissingError("privacy", "response to privacy settings query");
  auto settings = std::make_shared<types::PrivacySettings>();
  parsePrivacySettings(privacy, *settings);
  std::atomic_store(&settingsCache_, std::shared_ptr<const types::PrivacySettings>(settings));
  co_return *settings;
}

asio::awaitable<types::PrivacySettings> PrivacyAndPresence::getPrivacySettings(Context ctx) {
  if (client_.MessengerConfig) co_return types::PrivacySettings{};
  try {
    co_return co_await tryFetchPrivacySettings(ctx, false);
  } catch (...) {
    client_.Log->Errorf("Failed to fetch privacy settings: %v", std::current_exception());
  }
  co_return types::PrivacySettings{};
}

asio::awaitable<void> PrivacyAndPresence::handlePrivacySettingsNotification(Context ctx,
                                                                            Node privacy) {
  client_.Log->Debugf("Parsing privacy settings change notification");
  types::PrivacySettings settings;
  try {
    settings = co_await tryFetchPrivacySettings(ctx, false);
  } catch (...) {
    client_.Log->Errorf("Failed to fetch privacy settings when handling change: %v",
                        std::current_exception());
    co_return;
  }
  auto event = parsePrivacySettings(privacy, settings);
  std::atomic_store(&settingsCache_, std::make_shared<const types::PrivacySettings>(settings));
  event.NewSettings = settings;
  client_.dispatchEvent(event);
}

}  // namespace velmora
