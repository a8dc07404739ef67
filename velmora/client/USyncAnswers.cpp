#include "velmora/client/USyncAnswers.hpp"

#include <set>
#include <string>
#include <tuple>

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

std::string_view withoutPlus(std::string_view number) {
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  return number;
}

// The users asked, as answers name them: without a device.
std::set<JID> askedUsers(const std::vector<JID>& asked) {
  std::set<JID> users;
  for (const JID& jid : asked)
    users.insert(jid.ToNonAD());
  return users;
}

// The first mention of each asked user among the usable children of list,
// in answer order.
template <class F>
void eachAskedUser(const Node& list, const std::vector<JID>& asked, F&& fn) {
  const std::set<JID> wanted = askedUsers(asked);
  std::set<JID> seen;
  for (const Node& child : list.GetChildren()) {
    const auto jid = jidAttr(child, "jid");
    if (child.Tag != "user" || !jid || !wanted.count(*jid) || !seen.insert(*jid).second) continue;
    fn(child, *jid);
  }
}

}  // namespace

std::optional<JID> jidAttr(const Node& node, std::string_view key) {
  auto it = node.Attrs.find(key);
  if (it == node.Attrs.end()) return std::nullopt;
  if (const JID* jid = it->second.jid()) return *jid;
  return std::nullopt;
}

PhoneLookupAnswer parsePhoneLookupAnswer(const Node& list, const std::vector<std::string>& asked) {
  std::set<std::string, std::less<>> numbers;
  for (const std::string& number : asked)
    numbers.emplace(withoutPlus(number));
  PhoneLookupAnswer answer;
  for (const Node& child : list.GetChildren()) {
    auto attrs = child.AttrGetter();
    const JID jid = attrs.OptionalJIDOrEmpty("jid");
    const JID pn = attrs.OptionalJIDOrEmpty("pn_jid");
    if (child.Tag != "user" || (jid.IsEmpty() && pn.IsEmpty())) continue;
    const Node contact = child.GetChildByTag("contact");
    std::string query = withoutLegacySuffix(bytesText(contact));
    auto asksFor = [&](const JID& phone) {
      return phone.Server == types::DefaultUserServer && numbers.count(withoutPlus(phone.User));
    };
    const bool forAsked = numbers.count(withoutPlus(query)) || asksFor(pn) || asksFor(jid);
    if (!forAsked) continue;
    // The same number may be asked twice and answered twice, so only the
    // count is bounded here.
    if (answer.responses.size() == asked.size()) tooMany(asked.size());
    types::IsOnWhatsAppResponse response;
    response.JID = jid.IsEmpty() ? pn : jid;
    response.PhoneNumber = pn;
    if (response.JID.Server == types::LIDServer && pn.Server == types::DefaultUserServer)
      answer.pairs.push_back({response.JID, pn});
    response.VerifiedName = verifiedName(child, jid, answer.unreadableNames);
    response.IsIn = contact.AttrGetter().OptionalString("type") == "in";
    response.Query = std::move(query);
    answer.responses.push_back(std::move(response));
  }
  return answer;
}

UserInfoAnswers parseUserInfoAnswer(const Node& list, const std::vector<JID>& asked) {
  UserInfoAnswers answer;
  // A user named twice would give two LID pairs for one account; the first
  // answer stands.
  eachAskedUser(list, asked, [&](const Node& child, const JID& jid) {
    UserInfoAnswer user;
    user.user = jid;
    user.verified = verifiedName(child, jid, answer.unreadableNames);
    user.info.Status = bytesText(child.GetChildByTag("status"));
    const Node picture = child.GetChildByTag("picture");
    if (auto it = picture.Attrs.find("id"); it != picture.Attrs.end() && it->second.text())
      user.info.PictureID = *it->second.text();
    user.info.Devices = parseDeviceList(jid, child.GetChildByTag("devices"));
    user.info.LID = child.GetChildByTag("lid").AttrGetter().OptionalJIDOrEmpty("val");
    if (!user.info.LID.IsEmpty()) answer.pairs.push_back({user.info.LID, jid});
    answer.users.push_back(std::move(user));
  });
  return answer;
}

std::vector<UserDevices> parseDevicesAnswer(const Node& list, const std::vector<JID>& asked,
                                            bool messenger) {
  std::vector<UserDevices> answer;
  eachAskedUser(list, asked, [&](const Node& child, const JID& jid) {
    UserDevices user{jid, {}, {}};
    if (messenger)
      std::tie(user.devices, user.hash) = parseFBDeviceList(jid, child.GetChildByTag("devices"));
    else
      user.devices = parseDeviceList(jid, child.GetChildByTag("devices"));
    answer.push_back(std::move(user));
  });
  return answer;
}

}  // namespace velmora
