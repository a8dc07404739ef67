#include "velmora/client/Client.hpp"

namespace velmora {

namespace events = types::events;

namespace {

template <class E>
E withRemote(const types::BasicCallMeta& meta, const types::CallRemoteMeta& remote,
             const Node& child) {
  E event;
  static_cast<types::BasicCallMeta&>(event) = meta;
  static_cast<types::CallRemoteMeta&>(event) = remote;
  event.Data = child;
  return event;
}

template <class E>
E plain(const types::BasicCallMeta& meta, const Node& child) {
  E event;
  static_cast<types::BasicCallMeta&>(event) = meta;
  event.Data = child;
  return event;
}

}  // namespace

events::Event parseCallEvent(const Node& node) {
  const auto children = node.GetChildren();
  if (children.size() != 1) return events::UnknownCallEvent{node};
  const Node& child = children[0];
  // Missing attributes only leave their fields empty: a call is reported
  // whatever it lacks.
  auto attrs = node.AttrGetter();
  auto childAttrs = child.AttrGetter();
  types::BasicCallMeta meta;
  meta.From = attrs.OptionalJIDOrEmpty("from");
  meta.Timestamp = attrs.OptionalUnixTime("t");
  meta.CallCreator = childAttrs.OptionalJIDOrEmpty("call-creator");
  meta.CallID = childAttrs.OptionalString("call-id");
  meta.GroupJID = childAttrs.OptionalJIDOrEmpty("group-jid");
  meta.CallCreatorAlt = childAttrs.OptionalJIDOrEmpty(
      meta.CallCreator.Server == types::LIDServer ? "caller_pn" : "caller_lid");
  types::CallRemoteMeta remote{attrs.OptionalString("platform"), attrs.OptionalString("version")};
  const std::string& tag = child.Tag;
  if (tag == "offer") return withRemote<events::CallOffer>(meta, remote, child);
  if (tag == "accept") return withRemote<events::CallAccept>(meta, remote, child);
  if (tag == "preaccept") return withRemote<events::CallPreAccept>(meta, remote, child);
  if (tag == "transport") return withRemote<events::CallTransport>(meta, remote, child);
  if (tag == "offer_notice") {
    auto event = plain<events::CallOfferNotice>(meta, child);
    event.Media = childAttrs.OptionalString("media");
    event.Type = childAttrs.OptionalString("type");
    return event;
  }
  if (tag == "relaylatency") return plain<events::CallRelayLatency>(meta, child);
  if (tag == "reject") return plain<events::CallReject>(meta, child);
  if (tag == "terminate") {
    auto event = plain<events::CallTerminate>(meta, child);
    event.Reason = childAttrs.OptionalString("reason");
    return event;
  }
  return events::UnknownCallEvent{node};
}

}  // namespace velmora
