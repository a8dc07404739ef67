#include "velmora/client/USync.hpp"
#include "velmora/client/UserDirectory.hpp"

#include <openssl/sha.h>

#include <algorithm>

#include "velmora/client/Client.hpp"
#include "velmora/client/PrivacyTokens.hpp"
#include "velmora/client/USyncAnswers.hpp"
#include "velmora/util/Base64.hpp"
#include "velmora/util/Format.hpp"

namespace velmora {

namespace asio = boost::asio;
using binary::AttrMap;
using binary::NodeList;
using util::format;

namespace {

// Devices are queried and cached in batches this size for Messenger users.
constexpr std::size_t FBIDDeviceChunk = 15;

JID withDevice(const JID& user, std::int64_t id) {
  JID device = user;
  device.Device = static_cast<std::uint16_t>(id);
  return device;
}

// Checked before each device is added, so a flood stops at the first past
// the bound.
void boundDevices(const JID& user, const std::vector<JID>& devices) {
  if (devices.size() == MaxDevicesPerUser)
    throw Error(
        format("device list of %s holds more than %d devices", user, int(MaxDevicesPerUser)));
}

}  // namespace

std::vector<JID> parseDeviceList(const JID& user, const Node& node) {
  std::vector<JID> devices;
  auto [list, found] = node.GetOptionalChildByTag("device-list");
  if (node.Tag != "devices" || !found) return devices;
  for (const Node& child : list.GetChildren()) {
    auto attrs = child.AttrGetter();
    auto [id, ok] = attrs.GetInt64("id", true);
    const bool hosted = attrs.GetBool("is_hosted", false).first;
    if (child.Tag != "device" || !ok) continue;
    boundDevices(user, devices);
    JID device = withDevice(user, id);
    if (hosted)
      device.Server = std::string(user.Server == types::LIDServer ? types::HostedLIDServer
                                                                  : types::HostedServer);
    devices.push_back(std::move(device));
  }
  return devices;
}

std::pair<std::vector<JID>, std::string> parseFBDeviceList(const JID& user, const Node& node) {
  std::vector<JID> devices;
  for (const Node& child : node.GetChildren()) {
    auto [id, ok] = child.AttrGetter().GetInt64("id", true);
    if (child.Tag != "device" || !ok) continue;
    boundDevices(user, devices);
    devices.push_back(withDevice(user, id));
  }
  return {std::move(devices), node.AttrGetter().OptionalString("dhash")};
}

std::string participantListHashV2(const std::vector<JID>& devices) {
  std::vector<std::string> texts;
  texts.reserve(devices.size());
  for (const JID& d : devices)
    texts.push_back(format("%s.%d:%d@%s", d.User, int(d.RawAgent), int(d.Device), d.Server));
  std::sort(texts.begin(), texts.end());
  std::string joined;
  for (const auto& t : texts)
    joined += t;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest);
  return "2:" + util::base64Encode(std::span<const std::uint8_t>(digest, 6),
                                   util::Base64Alphabet::Standard, false);
}

UserDirectory::UserDirectory(Client& client) : client_(client), devicesCache_(client.executor()) {}

asio::awaitable<Node> UserDirectory::usync(Context ctx, std::vector<JID> jids, std::string mode,
                                           std::string context, std::vector<Node> query,
                                           std::vector<usyncOptions> extra) {
  if (extra.size() > 1) throw Error("only one extra parameter may be provided to usync()");
  const usyncOptions options = extra.empty() ? usyncOptions{} : extra.front();
  NodeList users;
  users.reserve(jids.size());
  for (const JID& given : jids) {
    const JID jid = given.ToNonAD();
    if (jid.Server == types::LegacyUserServer) {
      const std::string text = jid.String();
      users.emplace_back(
          "user", AttrMap{},
          NodeList{Node("contact", AttrMap{}, binary::Bytes(text.begin(), text.end()))});
    } else if (jid.Server == types::DefaultUserServer || jid.Server == types::LIDServer) {
      Node user("user", AttrMap{{"jid", jid}});
      if (jid.IsBot()) {
        std::string persona;
        for (const auto& bot : options.bots)
          if (bot.botAccount.User == jid.User) persona = bot.personaID;
        user.Content = NodeList{
            Node("bot", AttrMap{}, NodeList{Node("profile", AttrMap{{"persona_id", persona}})})};
      } else if (options.withPrivacyTokens) {
        try {
          auto token = co_await client_.privacyTokens_->ensureTCToken(ctx, jid);
          if (!token.empty()) user.Content = NodeList{Node("tctoken", AttrMap{}, std::move(token))};
        } catch (...) {
          client_.Log->Warnf("Failed to get privacy token for usync status query to %s: %v", jid,
                             std::current_exception());
        }
      }
      users.push_back(std::move(user));
    } else {
      throw Error(format("unknown user server '%s'", jid.Server));
    }
  }
  Node request("usync",
               AttrMap{{"sid", client_.infoQueries().generateRequestID()},
                       {"mode", mode},
                       {"last", "true"},
                       {"index", "0"},
                       {"context", context}},
               NodeList{Node("query", AttrMap{}, NodeList(query.begin(), query.end())),
                        Node("list", AttrMap{}, std::move(users))});
  InfoQuery iq = serverIQ("usync", "get", NodeList{std::move(request)});
  Node answer;
  try {
    answer = co_await client_.infoQueries().sendIQ(ctx, std::move(iq));
  } catch (...) {
    throw Error::wrap("failed to send usync query");
  }
  auto [list, found] = answer.GetOptionalChildByTag("usync", "list");
  if (!found) throw ElementMissingError("list", "response to usync query");
  co_return list;
}

asio::awaitable<std::vector<types::IsOnWhatsAppResponse>> UserDirectory::isOnWhatsApp(
    Context ctx, std::vector<std::string> phones) {
  std::vector<JID> jids;
  jids.reserve(phones.size());
  for (const auto& phone : phones)
    jids.push_back(types::NewJID(phone, types::LegacyUserServer));
  std::vector<Node> query{Node("contact", AttrMap{{"addressing_mode", "lid"}}),
                          Node("business", AttrMap{}, NodeList{Node("verified_name")}),
                          Node("disappearing_mode"), Node("username")};
  const Node list = co_await usync(ctx, std::move(jids), "query", "interactive", std::move(query));
  auto answer = parsePhoneLookupAnswer(list, phones);
  for (const auto& name : answer.unreadableNames)
    client_.Log->Warnf("Failed to parse %s's verified name details: %v", name.user, name.error);
  auto& output = answer.responses;
  const auto& pairs = answer.pairs;
  if (!pairs.empty()) {
    try {
      client_.Store->LIDs->PutManyLIDMappings(ctx, pairs);
    } catch (...) {
      throw IsOnWhatsAppError(std::move(output), std::current_exception());
    }
  }
  co_return std::move(output);
}

asio::awaitable<std::map<JID, types::UserInfo>> UserDirectory::getUserInfo(Context ctx,
                                                                           std::vector<JID> jids) {
  std::vector<Node> query{Node("business", AttrMap{}, NodeList{Node("verified_name")}),
                          Node("status"), Node("picture"),
                          Node("devices", AttrMap{{"version", "2"}}), Node("lid")};
  usyncOptions options;
  options.withPrivacyTokens = true;
  const std::vector<JID> asked = jids;
  const Node list = co_await usync(ctx, std::move(jids), "full", "background", std::move(query),
                                   std::vector<usyncOptions>(1, options));
  auto answer = parseUserInfoAnswer(list, asked);
  for (const auto& name : answer.unreadableNames)
    client_.Log->Warnf("Failed to parse %s's verified name details: %v", name.user, name.error);
  const auto& pairs = answer.pairs;
  std::map<JID, types::UserInfo> result;
  for (auto& user : answer.users) {
    if (user.verified) {
      co_await updateBusinessName(ctx, user.user, user.info.LID, std::nullopt,
                                  verifiedBusinessName(*user.verified));
    }
    result[user.user] = std::move(user.info);
  }
  try {
    client_.Store->LIDs->PutManyLIDMappings(ctx, pairs);
  } catch (...) {
    client_.Log->Errorf("Failed to place LID mappings from USync call");
  }
  co_return result;
}

asio::awaitable<std::vector<JID>> UserDirectory::getUserDevices(Context ctx,
                                                                std::vector<JID> jids) {
  auto cache = co_await devicesCache_.lock();
  std::vector<JID> devices;
  std::vector<JID> toSync;
  std::vector<JID> fbToSync;
  for (const JID& jid : jids) {
    const deviceCache* cached = cache.find(jid);
    if (cached && !cached->devices.empty()) {
      devices.insert(devices.end(), cached->devices.begin(), cached->devices.end());
    } else if (jid.Server == types::MessengerServer) {
      fbToSync.push_back(jid);
    } else if (jid.IsBot()) {
      devices.push_back(jid);
    } else {
      toSync.push_back(jid);
    }
  }
  if (!toSync.empty()) {
    std::vector<Node> query(1, Node("devices", AttrMap{{"version", "2"}}));
    const std::vector<JID> asked = toSync;
    const Node list = co_await usync(ctx, std::move(toSync), "query", "message", std::move(query));
    for (auto& [jid, userDevices, hash] : parseDevicesAnswer(list, asked, false)) {
      devices.insert(devices.end(), userDevices.begin(), userDevices.end());
      std::string listHash = participantListHashV2(userDevices);
      cache.put(jid, deviceCache{std::move(userDevices), std::move(listHash)});
    }
  }
  if (!fbToSync.empty()) {
    auto fbDevices = co_await getFBIDDevices(ctx, std::move(fbToSync), cache);
    devices.insert(devices.end(), fbDevices.begin(), fbDevices.end());
  }
  co_return devices;
}

asio::awaitable<Node> UserDirectory::getFBIDDevicesInternal(Context ctx, std::vector<JID> jids) {
  NodeList users;
  users.reserve(jids.size());
  for (const JID& jid : jids)
    users.emplace_back("user", AttrMap{{"jid", jid}});
  InfoQuery iq =
      serverIQ("fbid:devices", "get", NodeList{Node("users", AttrMap{}, std::move(users))});
  Node answer;
  try {
    answer = co_await client_.infoQueries().sendIQ(ctx, std::move(iq));
  } catch (...) {
    throw Error::wrap("failed to send usync query");
  }
  auto [list, found] = answer.GetOptionalChildByTag("users");
  if (!found) throw ElementMissingError("users", "response to fbid devices query");
  co_return list;
}

asio::awaitable<std::vector<JID>> UserDirectory::getFBIDDevices(Context ctx, std::vector<JID> jids,
                                                                DeviceCache::Held& cache) {
  std::vector<JID> devices;
  for (std::size_t start = 0; start < jids.size(); start += FBIDDeviceChunk) {
    const std::size_t end = std::min(jids.size(), start + FBIDDeviceChunk);
    const std::vector<JID> asked(jids.begin() + start, jids.begin() + end);
    const Node list = co_await getFBIDDevicesInternal(ctx, asked);
    for (auto& [jid, userDevices, hash] : parseDevicesAnswer(list, asked, true)) {
      devices.insert(devices.end(), userDevices.begin(), userDevices.end());
      cache.put(jid, deviceCache{std::move(userDevices), std::move(hash)});
    }
  }
  co_return devices;
}

}  // namespace velmora
