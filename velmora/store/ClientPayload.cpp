#include "velmora/store/ClientPayload.hpp"

#include <charconv>

#include "velmora/proto/Codec.hpp"
#include "velmora/store/DeviceProps.hpp"
#include "velmora/util/keys/WAVersionContainer.hpp"

namespace velmora::store {

namespace wa6 = WAWebProtobufsWa6;

namespace {

wa6::ClientPayload makeBase() {
  wa6::ClientPayload payload;
  auto* agent = payload.mutable_useragent();
  agent->set_platform(wa6::ClientPayload_UserAgent_Platform_WEB);
  const auto& version = util::keys::CurrentVersion();
  auto* appVersion = agent->mutable_appversion();
  appVersion->set_primary(version.major);
  appVersion->set_secondary(version.minor);
  appVersion->set_tertiary(version.patch);
  agent->set_mcc("000");
  agent->set_mnc("000");
  agent->set_osversion("0.1");
  agent->set_manufacturer("");
  agent->set_device("Desktop");
  agent->set_osbuildnumber("0.1");
  agent->set_releasechannel(wa6::ClientPayload_UserAgent_ReleaseChannel_RELEASE);
  agent->set_localelanguageiso6391("en");
  agent->set_localecountryiso31661alpha2("US");
  payload.mutable_webinfo()->set_websubplatform(
      wa6::ClientPayload_WebInfo_WebSubPlatform_WEB_BROWSER);
  payload.set_connecttype(wa6::ClientPayload_ConnectType_WIFI_UNKNOWN);
  payload.set_connectreason(wa6::ClientPayload_ConnectReason_USER_ACTIVATED);
  return payload;
}

std::string bigEndian(std::uint32_t value, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i)
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return out;
}

std::string text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

wa6::ClientPayload& BaseClientPayload() {
  static wa6::ClientPayload payload = makeBase();
  return payload;
}

std::shared_ptr<wa6::ClientPayload> GetClientPayload(const Device& device) {
  auto payload = std::make_shared<wa6::ClientPayload>(BaseClientPayload());
  if (!device.ID) {
    auto* reg = payload->mutable_devicepairingdata();
    reg->set_eregid(bigEndian(device.RegistrationID, 4));
    reg->set_ekeytype(std::string(1, '\x05'));
    reg->set_eident(text(device.IdentityKey.Pub));
    reg->set_eskeyid(bigEndian(device.SignedPreKey.KeyID, 3));
    reg->set_eskeyval(text(device.SignedPreKey.keyPair.Pub));
    if (device.SignedPreKey.Signature) reg->set_eskeysig(text(*device.SignedPreKey.Signature));
    reg->set_buildhash(text(util::keys::CurrentVersionHash()));
    std::string props;
    try {
      props = proto::Marshal(DeviceProps());
    } catch (...) {
      props.clear();
    }
    reg->set_deviceprops(props);
    payload->set_passive(false);
    payload->set_pull(false);
    return payload;
  }
  const types::JID& id = *device.ID;
  if (id.IsEmpty()) throw Error("GetClientPayload called with empty JID");
  std::uint64_t username = 0;
  const auto* begin = id.User.data();
  const auto* end = begin + id.User.size();
  auto [ptr, ec] = std::from_chars(begin, end, username);
  if (ec != std::errc() || ptr != end) username = 0;
  payload->set_username(username);
  payload->set_device(id.Device);
  payload->set_passive(true);
  payload->set_pull(true);
  payload->set_liddbmigrated(true);
  if (!payload->has_lc()) payload->set_lc(1);
  return payload;
}

}  // namespace velmora::store
