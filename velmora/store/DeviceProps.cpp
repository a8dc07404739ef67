#include "velmora/store/DeviceProps.hpp"

#include "velmora/store/ClientPayload.hpp"
#include "velmora/util/Format.hpp"

namespace velmora::store {
namespace {

WACompanionReg::DeviceProps makeDefaults() {
  WACompanionReg::DeviceProps props;
  props.set_os("velmora");
  auto* version = props.mutable_version();
  version->set_primary(0);
  version->set_secondary(1);
  version->set_tertiary(0);
  props.set_platformtype(WACompanionReg::DeviceProps_PlatformType_UNKNOWN);
  props.set_requirefullsync(false);
  auto* sync = props.mutable_historysyncconfig();
  sync->set_storagequotamb(10240);
  sync->set_inlineinitialpayloadine2eemsg(true);
  sync->set_supportcallloghistory(true);
  sync->set_supportbotuseragentchathistory(true);
  sync->set_supportcagreactionsandpolls(true);
  sync->set_supportbizhostedmsg(true);
  sync->set_supportrecentsyncchunkmessagecounttuning(true);
  sync->set_supporthostedgroupmsg(true);
  sync->set_supportfbidbotchathistory(true);
  sync->set_supportmessageassociation(true);
  sync->set_supportgrouphistory(true);
  sync->set_thumbnailsyncdayslimit(60);
  sync->set_supportmanushistory(true);
  sync->set_supporthatchhistory(true);
  return props;
}

}  // namespace

WACompanionReg::DeviceProps& DeviceProps() {
  static WACompanionReg::DeviceProps props = makeDefaults();
  return props;
}

void SetOSInfo(const std::string& name, std::array<std::uint32_t, 3> version) {
  auto& props = DeviceProps();
  props.set_os(name);
  WACompanionReg::DeviceProps_AppVersion fresh;
  fresh.set_primary(version[0]);
  fresh.set_secondary(version[1]);
  fresh.set_tertiary(version[2]);
  *props.mutable_version() = fresh;
  const std::string text = util::format("%d.%d.%d", version[0], version[1], version[2]);
  auto* agent = BaseClientPayload().mutable_useragent();
  agent->set_osversion(text);
  agent->set_osbuildnumber(text);
}

}  // namespace velmora::store
