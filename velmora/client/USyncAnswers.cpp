#include "velmora/client/USyncAnswers.hpp"

#include <set>
#include <string>

#include "velmora/binary/AttrUtility.hpp"
#include "velmora/client/Names.hpp"
#include "velmora/client/USync.hpp"
#include "velmora/util/Error.hpp"

namespace velmora {

using binary::Node;
using types::JID;

namespace {

std::string bytesText(const Node& node) {
  if (const auto* bytes = node.contentBytes()) return std::string(bytes->begin(), bytes->end());
  if (const auto* text = node.contentText()) return *text;
  return {};
}

// The server echoes a phone lookup as "<number>@<legacy server>".
std::string withoutLegacySuffix(std::string query) {
  std::string suffix = "@";
  suffix += types::LegacyUserServer;
  if (query.size() >= suffix.size() &&
      query.compare(query.size() - suffix.size(), suffix.size(), suffix) == 0)
    query.resize(query.size() - suffix.size());
  return query;
}

// A verified name that fails to parse costs the user only that field.
std::optional<types::VerifiedName> verifiedName(const Node& user, const JID& jid,
                                                std::vector<UnreadableName>& unreadable) {
  try {
    return parseVerifiedName(user.GetChildByTag("business"));
  } catch (...) {
    unreadable.push_back({jid, std::current_exception()});
    return std::nullopt;
  }
}

[[noreturn]] void tooMany(std::size_t asked) {
  throw Error("usync answer names more users than the " + std::to_string(asked) + " asked");
}

}  // namespace

std::optional<JID> jidAttr(const Node& node, std::string_view key) {
  auto it = node.Attrs.find(key);
  if (it == node.Attrs.end()) return std::nullopt;
  if (const JID* jid = it->second.jid()) return *jid;
  return std::nullopt;
}

PhoneLookupAnswer parsePhoneLookupAnswer(const Node& list, std::size_t asked) {
  PhoneLookupAnswer answer;
  for (const Node& child : list.GetChildren()) {
    auto attrs = child.AttrGetter();
    const JID jid = attrs.OptionalJIDOrEmpty("jid");
    const JID pn = attrs.OptionalJIDOrEmpty("pn_jid");
    if (child.Tag != "user" || (jid.IsEmpty() && pn.IsEmpty())) continue;
    // The same number may be asked twice and answered twice, so only the
    // count is bounded here.
    if (answer.responses.size() == asked) tooMany(asked);
    types::IsOnWhatsAppResponse response;
    response.JID = jid.IsEmpty() ? pn : jid;
    response.PhoneNumber = pn;
    if (response.JID.Server == types::LIDServer && pn.Server == types::DefaultUserServer)
      answer.pairs.push_back({response.JID, pn});
    response.VerifiedName = verifiedName(child, jid, answer.unreadableNames);
    const Node contact = child.GetChildByTag("contact");
    response.IsIn = contact.AttrGetter().OptionalString("type") == "in";
    response.Query = withoutLegacySuffix(bytesText(contact));
    answer.responses.push_back(std::move(response));
  }
  return answer;
}

UserInfoAnswers parseUserInfoAnswer(const Node& list, std::size_t asked) {
  UserInfoAnswers answer;
  std::set<JID> seen;
  for (const Node& child : list.GetChildren()) {
    const auto jid = jidAttr(child, "jid");
    if (child.Tag != "user" || !jid) continue;
    // A user named twice would give two LID pairs for one account; the
    // first answer stands.
    if (seen.count(*jid)) continue;
    if (seen.size() == asked) tooMany(asked);
    seen.insert(*jid);
    UserInfoAnswer user;
    user.user = *jid;
    user.verified = verifiedName(child, *jid, answer.unreadableNames);
    user.info.Status = bytesText(child.GetChildByTag("status"));
    const Node picture = child.GetChildByTag("picture");
    if (auto it = picture.Attrs.find("id"); it != picture.Attrs.end() && it->second.text())
      user.info.PictureID = *it->second.text();
    user.info.Devices = parseDeviceList(*jid, child.GetChildByTag("devices"));
    user.info.LID = child.GetChildByTag("lid").AttrGetter().OptionalJIDOrEmpty("val");
    if (!user.info.LID.IsEmpty()) answer.pairs.push_back({user.info.LID, *jid});
    answer.users.push_back(std::move(user));
  }
  return answer;
}

}  // namespace velmora
