/*
 * Answers the chat server's user, Messenger device and group queries from plain tables that a test
 * fills in. `install` registers three handlers on a FakeServer; when a matching query arrives, its
 * handler builds the reply from the tables as they stand at that moment, so accounts, groups and
 * error codes can change between queries. User queries find accounts by JID or by phone number
 * text, while Messenger and group queries use the user part of the JID as a map key. The query
 * counters go up before a request is checked, so refused and malformed queries count too.
 */
#include "velmora/testsupport/FakeDirectory.hpp"

namespace velmora::testsupport {

namespace {

WireNode devicesNode(const FakeAccount& account) {
  std::vector<WireNode> list;
  for (const auto& d : account.devices) {
    std::map<std::string, std::string> attrs{{"id", std::to_string(d.id)}};
    if (d.hosted) attrs["is_hosted"] = "true";
    list.emplace_back("device", attrs);
  }
  return WireNode("devices", {},
                  std::vector<WireNode>{WireNode("device-list", {}, std::move(list))});
}

std::string userPart(const std::string& jid) {
  return jid.substr(0, jid.find_first_of(":@"));
}

}  // namespace

// The handlers capture a bare `this`, so the directory must stay at its address and outlive the
// server's use of them.
void FakeDirectory::install(FakeServer& server) {
  server.answers[{"usync", "get"}] = [this](const WireNode& iq, FakeServer::Connection&) {
    return answerUsync(iq);
  };
  server.answers[{"w:g2", "get"}] = [this](const WireNode& iq, FakeServer::Connection&) {
    return answerGroup(iq);
  };
  server.answers[{"fbid:devices", "get"}] = [this](const WireNode& iq, FakeServer::Connection&) {
    return answerFBID(iq);
  };
}

// The "@lid" suffix decides which field is compared, so a LID is not mistaken for a phone number
// with the same digits. The result points into `accounts` and holds until that vector changes.
const FakeAccount* FakeDirectory::byJID(const std::string& jid) const {
  const std::string user = userPart(jid);
  const bool lid = jid.ends_with("@lid");
  for (const auto& a : accounts)
    if ((lid ? a.lid : a.phone) == user) return &a;
  return nullptr;
}

const FakeAccount* FakeDirectory::byPhoneText(const std::string& text) const {
  std::string number = userPart(text);
  if (!number.empty() && number[0] == '+') number.erase(0, 1);
  for (const auto& a : accounts)
    if (a.phone == number) return &a;
  return nullptr;
}

WireNode FakeDirectory::answerUsync(const WireNode& iq) {
  ++usyncQueries;
  if (failWith) return FakeServer::error(iq, failWith, failWith == 403 ? "forbidden" : "error");
  const WireNode* usync = iq.child("usync");
  const WireNode* query = usync ? usync->child("query") : nullptr;
  const WireNode* list = usync ? usync->child("list") : nullptr;
  if (!query || !list) return FakeServer::error(iq, 400, "bad-request");
  std::vector<WireNode> users;
  // Both arms of the conditional make a temporary vector that the loop keeps alive, so a list
  // without children simply gives no users.
  for (const WireNode& user : list->children() ? *list->children() : std::vector<WireNode>{}) {
    const WireNode* contact = user.child("contact");
    // Contact text selects the phone lookup; a contact element without text falls back to the jid
    // attribute. `account` may be null from here on.
    const FakeAccount* account =
        contact && contact->bytes() ? byPhoneText(*contact->bytes()) : byJID(user.attr("jid"));
    std::map<std::string, std::string> attrs;
    if (contact && contact->bytes()) {
      // Phone lookups in LID addressing name the LID and the phone JID.
      if (!account) {
        attrs["pn_jid"] = userPart(*contact->bytes()) + "@s.whatsapp.net";
      } else {
        attrs["pn_jid"] = account->phone + "@s.whatsapp.net";
        if (!account->lid.empty()) attrs["jid"] = account->lid + "@lid";
      }
    } else {
      attrs["jid"] = user.attr("jid");
    }
    std::vector<WireNode> results;
    // Results follow the order of the protocols asked for. One that does not apply is left out, so
    // an unknown JID asked for its devices still gets a user node, but an empty one.
    for (const WireNode& protocol :
         query->children() ? *query->children() : std::vector<WireNode>{}) {
      if (protocol.tag == "contact" && contact) {
        results.emplace_back("contact",
                             std::map<std::string, std::string>{{"type", account ? "in" : "out"}},
                             contact->bytes() ? *contact->bytes() : std::string());
      } else if (protocol.tag == "devices" && account) {
        results.push_back(devicesNode(*account));
      } else if (protocol.tag == "status" && account) {
        results.emplace_back("status", std::map<std::string, std::string>{}, account->status);
      } else if (protocol.tag == "lid" && account && !account->lid.empty()) {
        results.emplace_back("lid",
                             std::map<std::string, std::string>{{"val", account->lid + "@lid"}});
      }
    }
    users.emplace_back("user", std::move(attrs), std::move(results));
  }
  return FakeServer::result(
      iq, {WireNode("usync", {{"sid", usync->attr("sid")}, {"mode", usync->attr("mode")}},
                    std::vector<WireNode>{WireNode("list", {}, std::move(users))})});
}

WireNode FakeDirectory::answerFBID(const WireNode& iq) {
  ++fbidQueries;
  const WireNode* asked = iq.child("users");
  std::vector<WireNode> users;
  if (asked && asked->children()) {
    for (const WireNode& user : *asked->children()) {
      const std::string jid = user.attr("jid");
      auto found = messenger.find(userPart(jid));
      std::vector<WireNode> devices;
      std::string hash;
      // An unknown user is still listed, with no devices and an empty dhash, and does not turn the
      // reply into an error.
      if (found != messenger.end()) {
        for (int id : found->second.devices)
          devices.emplace_back("device",
                               std::map<std::string, std::string>{{"id", std::to_string(id)}});
        hash = found->second.dhash;
      }
      users.emplace_back(
          "user", std::map<std::string, std::string>{{"jid", jid}},
          std::vector<WireNode>{WireNode("devices", {{"dhash", hash}}, std::move(devices))});
    }
  }
  return FakeServer::result(iq, {WireNode("users", {}, std::move(users))});
}

WireNode FakeDirectory::answerGroup(const WireNode& iq) {
  ++groupQueries;
  // The participating list ignores `groupErrors`: a group refused below by id still appears here
  // if it is in `groups`.
  if (iq.child("participating")) {
    std::vector<WireNode> all;
    for (const auto& [id, group] : groups)
      all.push_back(group);
    return FakeServer::result(iq, {WireNode("groups", {}, std::move(all))});
  }
  if (!iq.child("query")) return FakeServer::error(iq, 400, "bad-request");
  // Refusals come before the lookup, so an id present in both maps gets its error code.
  if (auto refused = groupErrors.find(userPart(iq.attr("to"))); refused != groupErrors.end())
    return FakeServer::error(iq, refused->second, refused->second == 403 ? "forbidden" : "error");
  auto found = groups.find(userPart(iq.attr("to")));
  if (found == groups.end()) return FakeServer::error(iq, 404, "item-not-found");
  return FakeServer::result(iq, {found->second});
}

}  // namespace velmora::testsupport
